// The C libraries of the Windows client, as built from Debian's sources for mingw-w64, running
// under Wine: libsodium's hash, libzip over an archive it wrote (deflate through zlib), and curl
// with Schannel and zlib against the host's servers on 127.0.0.1.
#include <curl/curl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/windows/test_servers.hpp"

namespace korvalen::windows_test {
namespace {

std::string from_environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string error;
};

// One GET, roots given as PEM text when `roots` is set, gzip accepted when `gzip` is set.
Fetched fetch(const std::string& url, const std::string* roots, bool gzip) {
  Fetched out;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    out.code = CURLE_FAILED_INIT;
    return out;
  }
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* sink) {
        static_cast<std::string*>(sink)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  if (gzip) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_blob blob{};
  if (roots != nullptr) {
    blob.data = const_cast<char*>(roots->data());
    blob.len = roots->size();
    blob.flags = CURL_BLOB_COPY;
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  }
  out.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  out.error = error;
  curl_easy_cleanup(curl);
  return out;
}

TEST(WindowsLibraries, SodiumGivesTheKnownSha256) {
  ASSERT_GE(sodium_init(), 0);
  const std::string_view input = "abc";
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  char hex[2 * sizeof hash + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  EXPECT_STREQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(WindowsLibraries, ZipReadsBackWhatItWroteAndRefusesACutArchive) {
  auto folder = std::filesystem::temp_directory_path() /
                fmt::format("korvalen-zip-{}", static_cast<unsigned>(randombytes_random()));
  std::filesystem::create_directories(folder);
  auto archive = folder / "update.zip";
  const std::string text(5000, 'k');  // compresses well: stored deflated through zlib

  int error = 0;
  zip_t* zip = zip_open(archive.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr) << error;
  zip_source_t* source = zip_source_buffer(zip, text.data(), text.size(), 0);
  ASSERT_GE(zip_file_add(zip, "korvalen/notes.txt", source, ZIP_FL_ENC_UTF_8), 0);
  ASSERT_EQ(zip_set_file_compression(zip, 0, ZIP_CM_DEFLATE, 9), 0);
  ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);

  zip = zip_open(archive.string().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(zip, nullptr) << error;
  ASSERT_EQ(zip_get_num_entries(zip, 0), 1);
  zip_stat_t stat;
  ASSERT_EQ(zip_stat_index(zip, 0, 0, &stat), 0);
  EXPECT_STREQ(stat.name, "korvalen/notes.txt");
  EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);
  EXPECT_LT(stat.comp_size, 200u);
  zip_file_t* file = zip_fopen_index(zip, 0, 0);
  ASSERT_NE(file, nullptr);
  std::string read(stat.size, '\0');
  EXPECT_EQ(zip_fread(file, read.data(), read.size()), static_cast<zip_int64_t>(text.size()));
  zip_fclose(file);
  zip_close(zip);
  EXPECT_EQ(read, text);

  // The same archive without its last bytes (the central directory's end) is no archive.
  auto size = std::filesystem::file_size(archive);
  std::filesystem::resize_file(archive, size - 10);
  zip = zip_open(archive.string().c_str(), ZIP_RDONLY, &error);
  EXPECT_EQ(zip, nullptr);
  if (zip != nullptr) zip_close(zip);
  std::filesystem::remove_all(folder);
}

TEST(WindowsLibraries, CurlDecodesAGzipAnswer) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info->ssl_version, nullptr);
  EXPECT_NE(std::string_view(info->ssl_version).find("Schannel"), std::string_view::npos)
      << info->ssl_version;
  EXPECT_TRUE(info->features & CURL_VERSION_LIBZ);

  auto base = from_environment(kHttpUrl);
  ASSERT_FALSE(base.empty()) << "run under korvalen_windows_test_servers";
  auto got = fetch(base + std::string(kGzipPath), nullptr, true);
  ASSERT_EQ(got.code, CURLE_OK) << got.error;
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, kGzipText);
}

// Wine's Schannel accepts any certificate when it is given no roots, so every case gives some:
// the authority that signed the server's certificate is accepted, another one refused.
TEST(WindowsLibraries, CurlTrustsOnlyTheRootsItIsGiven) {
  auto base = from_environment(kHttpsUrl);
  ASSERT_FALSE(base.empty()) << "run under korvalen_windows_test_servers";
  // curl's Schannel code matches the host against the certificate's DNS names only, never its
  // IP addresses: the server is reached by the name its certificate also carries.
  auto host = base.find("127.0.0.1");
  ASSERT_NE(host, std::string::npos) << base;
  base.replace(host, 9, "localhost");
  struct Case {
    const char* roots;
    CURLcode code;
  };
  for (const Case& c :
       {Case{kTrustedRoots, CURLE_OK}, Case{kOtherRoots, CURLE_PEER_FAILED_VERIFICATION}}) {
    auto roots = from_environment(c.roots);
    ASSERT_NE(roots.find("BEGIN CERTIFICATE"), std::string::npos) << c.roots;
    auto got = fetch(base + std::string(kHelloPath), &roots, false);
    EXPECT_EQ(got.code, c.code) << c.roots << ": " << got.error;
    if (c.code == CURLE_OK) {
      EXPECT_EQ(got.status, 200);
      EXPECT_EQ(got.body, kHelloText);
    } else {
      EXPECT_TRUE(got.body.empty()) << c.roots;
    }
  }
}

}  // namespace
}  // namespace korvalen::windows_test
