# Writes the built-in root certificate set into a C++ source file, so the client trusts exactly
# the certificates it was built with and never reads the system's store at run time.
#   cmake -DINPUT=<pem bundle> -DOUTPUT=<file.cpp> -P embed_roots.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# CMake's regular expressions have no {n}: sixteen bytes a line, spelled out.
set(byte "0x[0-9a-f][0-9a-f],")
string(REGEX REPLACE "(${byte}${byte}${byte}${byte}${byte}${byte}${byte}${byte}${byte}${byte}${byte}${byte}${byte}${byte}${byte}${byte})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated at build time from ${INPUT}; do not edit.
#include \"server/root_certificates.hpp\"

namespace korvalen::server {
namespace {
const unsigned char kRoots[${size}] = {
${bytes}
};
}  // namespace

std::string_view builtin_root_certificates() { return std::string_view(reinterpret_cast<const char*>(kRoots), sizeof kRoots); }

}  // namespace korvalen::server
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
