// Saving and loading state.json: written whole through state.json.tmp and a move, so a crash or
// a kill at any moment leaves either the old or the new file; read once at start, and any fault
// gives the empty state without touching the file.
#include <sodium.h>

#include <fmt/format.h>

#include "client_state/client_state.hpp"
#include "platform/files.hpp"
#include "platform/libraries.hpp"
#include "platform/protect.hpp"
#include "platform/replace_written.hpp"
#include "text/base64.hpp"

namespace korvalen {
namespace {

// A stored token is the base64 of the protected bytes; anything else (an older file that held
// it in plain text) is the token itself and gets protected by the next save. None when it was
// sealed under a key that is lost (a damaged key file, a profile moved to another machine): the
// token is gone, and taking its sealed form as the token would only send the server a token it
// never issued.
std::optional<std::string> stored_token_to_plain(const std::string& stored,
                                                 const std::filesystem::path& key) {
  auto bytes = text::decode_base64(stored);
  if (!bytes) return stored;
  if (auto plain = platform::unprotect(*bytes, key)) return *plain;
  if (platform::sealed_value_lost(*bytes, key)) return std::nullopt;
  return stored;
}

}  // namespace

std::filesystem::path protection_key_path(const std::filesystem::path& state_path) {
  auto folder = state_path.parent_path();
  auto name = folder.filename();
  name += ".key";
  return folder.parent_path() / name;
}

Persisted load_state(const std::filesystem::path& state_path) {
  auto text = platform::read_file(state_path, kMostStateFileBytes);
  if (!text) return {};
  return load_state_text(*text, state_path);
}

Persisted load_state_text(std::string_view text, const std::filesystem::path& state_path) {
  platform::start_sodium();
  auto persisted = parse_persisted(text);
  if (!persisted) return {};
  if (persisted->account) {
    auto token = stored_token_to_plain(persisted->account->token, protection_key_path(state_path));
    // Signed out, and nothing else lost: the queue and the job stay, and the next sign-in's save
    // makes a new key.
    if (token)
      persisted->account->token = std::move(*token);
    else
      persisted->account.reset();
  }
  return std::move(*persisted);
}

void save_state(const std::filesystem::path& state_path, ClientData& data) {
  auto fail = [&](const std::string& text) {
    data.last_error = fmt::format("Sauvegarde locale impossible : {}", text);
  };
  platform::start_sodium();
  Persisted copy_for_disk;
  const Persisted* to_write = &data.persisted;
  if (data.persisted.account) {
    auto sealed = platform::protect(data.persisted.account->token, protection_key_path(state_path));
    if (!sealed) return fail(sealed.error());
    copy_for_disk = data.persisted;
    copy_for_disk.account->token = text::encode_base64(*sealed);
    to_write = &copy_for_disk;
  }
  std::string text = persisted_json(*to_write);
  auto tmp = state_path;
  tmp.replace_extension("json.tmp");
  // The file could not be read at start and may still hold the player's account and queue: this
  // run never replaces it, and its newest state waits beside it.
  if (data.state_file_held) {
    if (auto written = platform::write_file(tmp, text); !written) return fail(written.error());
    return;
  }
  // A move refused leaves the newest state beside the old one rather than nowhere on disk.
  if (auto written = platform::replace_with_written(state_path, text, tmp, {},
                                                    platform::TemporaryOnFailure::kept);
      !written)
    return fail(written.error());
}

Locked::Locked(ClientState& state)
    : guard_(state.mutex_), data_(&state.data_), state_path_(&state.state_path_) {}

void Locked::save() {
  save_state(*state_path_, *data_);
}

}  // namespace korvalen
