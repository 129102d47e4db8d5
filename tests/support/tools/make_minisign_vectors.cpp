// Makes the update tests' minisign vectors at build time: two key pairs made by the real minisign
// tool and its signature of every request in signing_requests.hpp, written as a C++ header of
// string constants that the Linux and the Windows test programs both compile in. The secret keys
// live only in a temporary folder removed at the end.
//
//   make_minisign_vectors MINISIGN_PROGRAM OUTPUT_HEADER
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/signing_requests.hpp"

namespace fs = std::filesystem;
using korvalen::update::test_support::kSigningKeyCount;
using korvalen::update::test_support::kSigningRequests;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "make_minisign_vectors: %s\n", what.c_str());
  std::exit(1);
}

// Runs the tool with these arguments, no shell between (the trusted comments hold tabs), its
// input closed and its chatter on standard output dropped; its errors stay visible.
void run(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) fail("fork failed");
  if (child == 0) {
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    execv(program.c_str(), argv.data());
    std::perror(program.c_str());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) fail("waitpid failed");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command = program;
    for (const auto& a : arguments) command += " '" + a + "'";
    fail("the minisign tool failed: " + command);
  }
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out.flush()) fail("cannot write " + path.string());
}

// A C++ string literal of any bytes: octal escapes have at most three digits, so no following
// character is ever taken into one.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n\"\n    \"";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  return out + "\"";
}

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "korvalen-minisign-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a temporary folder");
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: make_minisign_vectors MINISIGN_PROGRAM OUTPUT_HEADER");
  const std::string minisign = argv[1];
  const fs::path output = argv[2];
  TempFolder dir;

  std::vector<std::string> public_keys;
  for (int key = 0; key < kSigningKeyCount; ++key) {
    auto base = dir.path / ("key" + std::to_string(key));
    run(minisign, {"-G", "-W", "-p", base.string() + ".pub", "-s", base.string() + ".sec"});
    public_keys.push_back(read_all(base.string() + ".pub"));
  }

  std::vector<std::string> signatures;
  auto package = dir.path / "package";
  auto signature = dir.path / "package.minisig";
  for (const auto& request : kSigningRequests) {
    write_all(package, request.data);
    fs::remove(signature);
    auto secret = dir.path / ("key" + std::to_string(static_cast<int>(request.key)) + ".sec");
    std::vector<std::string> arguments{"-S", "-s", secret.string()};
    if (request.legacy) arguments.push_back("-l");
    for (const auto& a :
         {std::string("-m"), package.string(), std::string("-x"), signature.string(),
          std::string("-t"), std::string(request.trusted_comment)})
      arguments.push_back(a);
    run(minisign, arguments);
    signatures.push_back(read_all(signature));
  }

  std::ostringstream out;
  out << "// Made at build time by make_minisign_vectors with the minisign tool: the public-key\n"
         "// files of the test keys and one signature file per entry of kSigningRequests, in\n"
         "// its order.\n"
         "#pragma once\n\n#include <string_view>\n\n"
         "namespace korvalen::update::test_support {\n\n"
         "inline constexpr std::string_view kPublicKeyFiles[] = {\n";
  for (const auto& key : public_keys) out << "    " << literal(key) << ",\n";
  out << "};\n\ninline constexpr std::string_view kSignatureFiles[] = {\n";
  for (const auto& file : signatures) out << "    " << literal(file) << ",\n";
  out << "};\n\n}  // namespace korvalen::update::test_support\n";

  // Written beside and renamed into place, so a stopped run never leaves half a header.
  fs::create_directories(output.parent_path());
  auto partial = output;
  partial += ".partial";
  write_all(partial, out.str());
  fs::rename(partial, output);
  return 0;
}
