// Settings fixed when the program is built (CMake cache variables), read by every folder that
// needs one. Their values live in one generated source file (from build_settings.cpp.in), so a
// program built with other settings compiles only that file again and links it in place of the
// default one.
#pragma once

#include <string_view>

namespace korvalen::settings {

// The running client's semantic version.
extern const std::string_view kVersion;
// The user agents of the tracker requests and of the update facility.
extern const std::string_view kTrackerUserAgent;
extern const std::string_view kUpdaterUserAgent;
// The tracker site's base address.
extern const std::string_view kSiteUrl;
// The minisign public key that update packages must verify against (put into the configuration
// record, where the update facility takes it from).
extern const std::string_view kUpdatePublicKey;
// The Discord application whose rich presence the client sets.
extern const std::string_view kDiscordAppId;

}  // namespace korvalen::settings
