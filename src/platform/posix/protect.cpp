// Host protection of secrets: libsodium's secretbox under a random per-user key kept in a file
// only the user can read. The sealed form is the nonce followed by the box.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <sodium.h>

#include "platform/files.hpp"
#include "platform/libraries.hpp"
#include "platform/protect.hpp"

namespace korvalen::platform {
namespace {

std::expected<std::string, std::string> user_key(const std::filesystem::path& key_file) {
  start_sodium();
  if (auto existing = read_file(key_file)) {
    if (existing->size() != crypto_secretbox_KEYBYTES)
      return std::unexpected(std::string("protection key file is damaged"));
    return *existing;
  }
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(key.data(), key.size());
  // O_EXCL: when two writers race, the loser reads the winner's key instead of replacing it.
  int fd = ::open(key_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    int code = errno;
    if (code == EEXIST) {
      auto again = read_file(key_file);
      if (again && again->size() == crypto_secretbox_KEYBYTES) return *again;
    }
    return std::unexpected(errno_text(code));
  }
  ssize_t n = ::write(fd, key.data(), key.size());
  int code = errno;
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (n != static_cast<ssize_t>(key.size()) || !synced) {
    ::unlink(key_file.c_str());
    return std::unexpected(errno_text(code ? code : EIO));
  }
  return key;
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

std::expected<std::string, std::string> unprotect(std::string_view sealed,
                                                  const std::filesystem::path& key_file) {
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return std::unexpected(std::string("not a protected value"));
  auto key = read_file(key_file);
  if (!key || key->size() != crypto_secretbox_KEYBYTES)
    return std::unexpected(std::string("no protection key"));
  start_sodium();
  std::string plain(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                      nonce + crypto_secretbox_NONCEBYTES,
                                      sealed.size() - crypto_secretbox_NONCEBYTES, nonce,
                                      reinterpret_cast<const unsigned char*>(key->data()));
  sodium_memzero(key->data(), key->size());
  if (rc != 0) return std::unexpected(std::string("protected value does not open"));
  return plain;
}

}  // namespace korvalen::platform
