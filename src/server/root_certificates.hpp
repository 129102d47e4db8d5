// The public root certificates that the tracker's TLS certificate is verified against: the
// Mozilla set as Debian ships it, copied into the program when it is built.
#pragma once

#include <string_view>

namespace korvalen::server {

// PEM text of every built-in root certificate.
std::string_view builtin_root_certificates();

}  // namespace korvalen::server
