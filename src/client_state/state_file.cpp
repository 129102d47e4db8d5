// Saving and loading state.json: written whole through state.json.tmp and a move, so a crash or
// a kill at any moment leaves either the old or the new file; read once at start, and any fault
// gives the empty state without touching the file.
#include <sodium.h>

#include <fmt/format.h>

#include <utility>

#include "client_state/client_state.hpp"
#include "platform/files.hpp"
#include "platform/libraries.hpp"
#include "platform/protect.hpp"
#include "platform/replace_written.hpp"
#include "text/base64.hpp"

namespace korvalen {
namespace {

enum class Opening { opened, lost, not_now };

// A stored token is the base64 of the protected bytes; anything else (an older file that held
// it in plain text) is the token itself and gets protected by the next save. Lost when it was
// sealed under a key that is gone (a damaged key file, a profile moved to another machine): taking
// its sealed form as the token would only send the server a token it never issued. Not now when
// the system could not open it for a reason that may pass; the account keeps its sealed token.
Opening open_token(Account& account, const std::filesystem::path& key) {
  auto bytes = text::decode_base64(account.token);
  if (!bytes) return Opening::opened;
  auto plain = platform::unprotect(*bytes, key);
  if (plain) {
    account.token = std::move(*plain);
    return Opening::opened;
  }
  switch (plain.error().failure) {
    case platform::UnprotectFailure::not_sealed:
      return Opening::opened;
    case platform::UnprotectFailure::lost:
      return Opening::lost;
    case platform::UnprotectFailure::not_now:
      break;
  }
  return Opening::not_now;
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
    switch (open_token(*persisted->account, protection_key_path(state_path))) {
      case Opening::opened:
        break;
      case Opening::lost:
        // Signed out, and nothing else lost: the queue and the job stay, and the next sign-in's
        // save makes a new key.
        persisted->account.reset();
        break;
      case Opening::not_now:
        persisted->sealed_account = std::exchange(persisted->account, std::nullopt);
        break;
    }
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
    // A sign-in since the load replaces the account whose token did not open.
    data.persisted.sealed_account.reset();
    auto sealed = platform::protect(data.persisted.account->token, protection_key_path(state_path));
    if (!sealed) return fail(sealed.error());
    copy_for_disk = data.persisted;
    copy_for_disk.account->token = text::encode_base64(*sealed);
    to_write = &copy_for_disk;
  } else if (data.persisted.sealed_account) {
    // Written back as it was read, so the account is still there once its token opens.
    copy_for_disk = data.persisted;
    copy_for_disk.account = std::exchange(copy_for_disk.sealed_account, std::nullopt);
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

bool Locked::reopen_sealed_account() {
  auto& persisted = data_->persisted;
  if (!persisted.sealed_account) return false;
  if (persisted.account) {
    persisted.sealed_account.reset();  // a sign-in since replaced it
    return false;
  }
  switch (open_token(*persisted.sealed_account, protection_key_path(*state_path_))) {
    case Opening::opened:
      persisted.account = std::exchange(persisted.sealed_account, std::nullopt);
      return true;
    case Opening::lost:
      persisted.sealed_account.reset();  // the next save writes the signed-out state
      return false;
    case Opening::not_now:
      return false;
  }
  return false;
}

}  // namespace korvalen
