// Profile recognition, address checks and the signature search; see resolve.hpp.
#include "profile/resolve.hpp"

#include <algorithm>
#include <array>

#include "lib/files.hpp"
#include "profile/byte_pattern.hpp"
#include "profile/pe_image.hpp"
#include "profile/signature_search.hpp"
#include "profile/x86_decoder.hpp"

namespace korvalen::plugin::profile {
namespace {

// The word at `offset` of the image, minus the load address; none when it cannot be read, lies
// beyond the image or points below the load address.
std::optional<std::uint64_t> pointer_offset(Process& process, const ExecutableImage& image,
                                            std::uint64_t offset) {
  if (offset > image.size || image.size - offset < 8) return std::nullopt;
  auto word = read_value<std::uint64_t>(process, image.base + offset);
  if (!word || *word < image.base) return std::nullopt;
  return *word - image.base;
}

bool check_one(Process& process, const ExecutableImage& image, const Addresses& a,
               const AddressInfo& info, const ImageSection& section) {
  std::uint64_t offset = a[info.name];
  switch (info.kind) {
    case AddressKind::Global:
      return section.writable && !section.executable;
    case AddressKind::ClassTable: {
      if (section.executable) return false;
      auto first = pointer_offset(process, image, offset);
      const ImageSection* target = first ? section_at(image, *first) : nullptr;
      return target && target->executable;
    }
    case AddressKind::CallbackObject: {
      if (section.executable || section.writable) return false;
      auto byte = read_value<std::uint8_t>(process, image.base + offset);
      return byte && *byte == 0;
    }
    case AddressKind::Method: {
      if (!section.executable) return false;
      auto slot = pointer_offset(process, image, a[AddressName::place_table] + info.table_slot);
      return slot && *slot == offset;
    }
    case AddressKind::Function:
      return section.executable;
  }
  return false;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

std::optional<TakeStart> take_start_of(const Profile& p) {
  return parse_take_start(p.take_debut);
}

}  // namespace

std::string_view outcome_text(Outcome outcome) {
  switch (outcome) {
    case Outcome::Recognised:
      return "reconnu";
    case Outcome::Checked:
      return "adresses contrôlées";
    case Outcome::Refound:
      return "adresses retrouvées par signatures";
  }
  return "";
}

std::optional<std::string> check_addresses(Process& process, const ExecutableImage& image,
                                           const Addresses& addresses,
                                           const std::optional<TakeStart>& expected_take) {
  for (const auto& info : kAddressTable) {
    std::uint64_t offset = addresses[info.name];
    const ImageSection* section = section_at(image, offset);
    if (!section) return std::string(info.text) + " : hors de l'exécutable";
    if (!check_one(process, image, addresses, info, *section)) {
      return std::string(info.text) + " : ne désigne pas ce qu'on attend à " + hex(offset);
    }
  }
  if (expected_take) {
    std::uint64_t take = addresses[AddressName::take];
    TakeStart actual{};
    bool inside = take <= image.size && image.size - take >= actual.size();
    if (!inside || !process.read(image.base + take, actual.data(), actual.size()) ||
        actual != *expected_take) {
      return std::string("take : le début de la fonction n'est pas celui attendu");
    }
  }
  return std::nullopt;
}

std::expected<Addresses, std::vector<std::string>> find_signature(Process& process,
                                                                  const ExecutableImage& image,
                                                                  const Profile& profile) {
  std::vector<std::string> failures;
  auto fail = [&](std::string_view name, std::string_view text) {
    failures.push_back(std::string(name) + " : " + std::string(text));
  };

  // Parse every searched name's pattern first, so one pass over the image serves them all.
  struct Wanted {
    const AddressInfo* info;
    const Signature* signature;
  };
  std::vector<Wanted> wanted;
  std::vector<BytePattern> patterns;
  std::vector<std::optional<std::string>> early(kAddressCount);
  for (const auto& info : kAddressTable) {
    if (info.kind == AddressKind::Method) continue;
    auto it = profile.signatures.find(std::string(info.text));
    if (it == profile.signatures.end()) {
      early[static_cast<std::size_t>(info.name)] = "pas de signature";
      continue;
    }
    auto pattern = parse_byte_pattern(it->second.pattern);
    if (!pattern) {
      early[static_cast<std::size_t>(info.name)] = "signature illisible";
      continue;
    }
    wanted.push_back({&info, &it->second});
    patterns.push_back(std::move(*pattern));
  }
  auto hits = search_executable_sections(process, image, patterns, 2);

  Addresses found;
  std::array<bool, kAddressCount> have{};
  std::size_t next = 0;
  for (const auto& info : kAddressTable) {
    if (info.kind == AddressKind::Method) continue;
    auto index = static_cast<std::size_t>(info.name);
    if (early[index]) {
      fail(info.text, *early[index]);
      continue;
    }
    const Wanted& w = wanted[next];
    const PatternHits& h = hits[next];
    ++next;
    if (h.count == 0) {
      fail(info.text, "signature absente");
      continue;
    }
    if (h.count > 1) {
      fail(info.text, "signature ambiguë");
      continue;
    }
    if (w.signature->kind == "reference") {
      std::array<std::uint8_t, 15> code{};
      std::size_t available =
          static_cast<std::size_t>(std::min<std::uint64_t>(code.size(), image.size - h.first));
      std::optional<DecodedInstruction> decoded;
      if (process.read(image.base + h.first, code.data(), available)) {
        decoded = decode_instruction({code.data(), available}, image.base + h.first);
      }
      if (!decoded || !decoded->rip_target || *decoded->rip_target < image.base) {
        fail(info.text, "l'instruction trouvée ne désigne rien");
        continue;
      }
      found[info.name] = *decoded->rip_target - image.base;
    } else {
      found[info.name] = h.first;
    }
    have[index] = true;
  }

  bool table = have[static_cast<std::size_t>(AddressName::place_table)];
  for (const auto& info : kAddressTable) {
    if (info.kind != AddressKind::Method) continue;
    std::optional<std::uint64_t> method;
    if (table)
      method = pointer_offset(process, image, found[AddressName::place_table] + info.table_slot);
    if (!method) {
      fail(info.text, "table de l'emplacement introuvable");
      continue;
    }
    found[info.name] = *method;
  }
  if (!failures.empty()) return std::unexpected(std::move(failures));
  return found;
}

Profile build_profile(Process& process, const ExecutableImage& image, const Profile& candidate,
                      const Addresses& addresses, std::string version) {
  Profile p;
  p.jeu = candidate.jeu;
  p.version = std::move(version);
  p.exe = Exe{image.time_stamp, static_cast<std::uint32_t>(image.size)};
  for (const auto& info : kAddressTable)
    p.adresses[std::string(info.text)] = hex(addresses[info.name]);
  std::uint64_t take = addresses[AddressName::take];
  TakeStart bytes{};
  if (take <= image.size && image.size - take >= bytes.size() &&
      process.read(image.base + take, bytes.data(), bytes.size())) {
    for (std::uint8_t b : bytes) {
      if (!p.take_debut.empty()) p.take_debut += ' ';
      p.take_debut += hex(b, false, 2);
    }
  }
  p.signatures = candidate.signatures;
  return p;
}

std::expected<Resolved, std::string> resolve_profile(Process& process, const ExecutableImage& image,
                                                     const std::vector<Profile>& candidates) {
  for (const auto& c : candidates) {
    if (!c.exe || c.exe->timestamp != image.time_stamp || c.exe->size != image.size) continue;
    auto addresses = parse_addresses(c);
    if (addresses && !check_addresses(process, image, *addresses, take_start_of(c))) {
      return Resolved{c, Outcome::Recognised};
    }
  }
  for (const auto& c : candidates) {
    auto addresses = parse_addresses(c);
    if (addresses && !check_addresses(process, image, *addresses, take_start_of(c))) {
      return Resolved{build_profile(process, image, c, *addresses, c.version), Outcome::Checked};
    }
  }
  std::vector<std::string> failures;
  for (const auto& c : candidates) {
    if (c.signatures.empty()) continue;
    auto found = find_signature(process, image, c);
    std::string failure;
    if (found) {
      auto problem = check_addresses(process, image, *found, std::nullopt);
      if (!problem) {
        return Resolved{build_profile(process, image, c, *found, "retrouvée depuis " + c.version),
                        Outcome::Refound};
      }
      failure = *problem;
    } else {
      failure = join(found.error(), ", ");
    }
    failures.push_back("depuis " + c.version + " : " + failure);
  }
  std::string list;
  if (candidates.empty()) {
    list = "aucun profil pour ce jeu";
  } else if (failures.empty()) {
    list = "aucun profil connu n'a de signatures pour retrouver les adresses (probe --signer)";
  } else {
    list = join(failures, " ; ");
  }
  return std::unexpected("version du jeu non prise en charge (exécutable du " +
                         hex(image.time_stamp) + ", " + std::to_string(image.size) +
                         " octets) : " + list);
}

}  // namespace korvalen::plugin::profile
