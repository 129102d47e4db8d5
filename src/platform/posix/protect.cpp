// Host protection of secrets: libsodium's secretbox under a random per-user key kept in a file
// only the user can read. The sealed form is the nonce followed by the box.
//
// The key file appears whole or not at all: the key is written and synced under a temporary
// name and then linked to the key's name, which never replaces a key that is already there. A
// key file that is there but holds no key (left by an older client killed while creating it, or
// damaged since) is moved aside and a new key made, so that saving works again; what the old
// key sealed can no longer be opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <sodium.h>

#include "platform/error_text.hpp"
#include "platform/files.hpp"
#include "platform/libraries.hpp"
#include "platform/protect.hpp"
#include "platform/protect_testing.hpp"

namespace korvalen::platform {
namespace {

std::atomic<int> key_read_failures_to_make{0};
std::atomic<int> key_read_failure_code{0};

bool holds_a_key(const std::expected<std::string, FileError>& content) {
  return content && content->size() == crypto_secretbox_KEYBYTES;
}

// The key file's read, which the tests can make fail as the system would. Read up to the key's
// own size: a longer file holds no key however long it is (a damaged disk), and counts as damaged
// like any other file that is there and holds none.
std::expected<std::string, FileError> read_key_file(const std::filesystem::path& key_file) {
  for (int left = key_read_failures_to_make.load(); left > 0;) {
    if (key_read_failures_to_make.compare_exchange_weak(left, left - 1)) {
      int code = key_read_failure_code.load();
      return std::unexpected(FileError{code, code == ENOENT, false, errno_text(code)});
    }
  }
  auto content = read_file(key_file, crypto_secretbox_KEYBYTES);
  if (!content && content.error().too_large) return std::string();
  return content;
}

std::expected<void, std::string> write_all_and_sync(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return std::unexpected(errno_text(errno));
  return {};
}

// Puts the finished temporary file in place under the key's name without ever replacing one:
// a hard link, or, where the file system has none, a rename that refuses an existing target.
int place_without_replacing(const std::string& temporary, const std::filesystem::path& key_file) {
  if (::link(temporary.c_str(), key_file.c_str()) == 0) return 0;
  int code = errno;
  if (code != EPERM && code != EOPNOTSUPP && code != ENOSYS) return code;
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, key_file.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  return errno;
}

std::expected<std::string, std::string> create_key(const std::filesystem::path& key_file) {
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(key.data(), key.size());
  std::string temporary = key_file.string() + ".tmp-XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    sodium_memzero(key.data(), key.size());
    return std::unexpected(errno_text(errno));
  }
  auto written = write_all_and_sync(fd, key);
  ::close(fd);
  int placed = written ? place_without_replacing(temporary, key_file) : 0;
  ::unlink(temporary.c_str());  // gone already after a rename; harmless then
  if (!written) {
    sodium_memzero(key.data(), key.size());
    return std::unexpected(written.error());
  }
  if (placed == 0) return key;
  sodium_memzero(key.data(), key.size());
  // Another writer was first: its key is the one.
  if (placed == EEXIST) {
    auto winner = read_key_file(key_file);
    if (holds_a_key(winner)) return *winner;
    return std::unexpected(std::string("protection key file is damaged"));
  }
  return std::unexpected(errno_text(placed));
}

std::expected<std::string, std::string> user_key(const std::filesystem::path& key_file) {
  start_sodium();
  auto existing = read_key_file(key_file);
  if (holds_a_key(existing)) return *existing;
  if (existing) {
    // Kept aside rather than deleted: whoever looks into it later still finds it.
    std::filesystem::path aside = key_file.string() + ".damaged";
    if (std::rename(key_file.c_str(), aside.c_str()) != 0)
      return std::unexpected("protection key file is damaged: " + errno_text(errno));
  }
  return create_key(key_file);
}

}  // namespace

std::expected<std::string, std::string> protect(std::string_view plain,
                                                const std::filesystem::path& key_file) {
  auto key = user_key(key_file);
  if (!key) return std::unexpected(key.error());
  std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        reinterpret_cast<const unsigned char*>(key->data()));
  sodium_memzero(key->data(), key->size());
  return sealed;
}

std::expected<std::string, UnprotectError> unprotect(std::string_view sealed,
                                                     const std::filesystem::path& key_file) {
  auto fail = [](UnprotectFailure failure, std::string text) {
    return std::unexpected(UnprotectError{failure, std::move(text)});
  };
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return fail(UnprotectFailure::not_sealed, "not a protected value");
  auto key = read_key_file(key_file);
  // No key was ever made here, so nothing was sealed with one: the value is taken for what it is.
  if (!key && key.error().missing) return fail(UnprotectFailure::not_sealed, "no protection key");
  // The key may be there and not readable for now (a home folder on a share not yet mounted).
  if (!key) return fail(UnprotectFailure::not_now, key.error().text);
  if (!holds_a_key(key)) return fail(UnprotectFailure::lost, "protection key file is damaged");
  start_sodium();
  std::string plain(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                      nonce + crypto_secretbox_NONCEBYTES,
                                      sealed.size() - crypto_secretbox_NONCEBYTES, nonce,
                                      reinterpret_cast<const unsigned char*>(key->data()));
  sodium_memzero(key->data(), key->size());
  if (rc != 0) return fail(UnprotectFailure::not_sealed, "protected value does not open");
  return plain;
}

bool protection_key_damaged(const std::filesystem::path& key_file) {
  auto content = read_key_file(key_file);
  return content && !holds_a_key(content);
}

namespace testing {

void fail_unprotect(std::uint32_t code, int times) {
  key_read_failure_code = static_cast<int>(code);
  key_read_failures_to_make = times;
}

}  // namespace testing
}  // namespace korvalen::platform
