// The install step of a verified update: tell the package's kind from its first bytes, write the
// installer into a new temporary folder, start it in passive mode through the platform and end
// this process once it runs.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client_state/records.hpp"
#include "platform/system.hpp"

namespace korvalen::update {

enum class PackageKind { Msi, Nsis };

struct Installer {
  PackageKind kind = PackageKind::Nsis;
  std::string bytes;
};

// A ZIP archive gives its first contained .exe (NSIS) or .msi; a Windows executable ("MZ") is an
// NSIS setup program; the compound-file signature is an MSI package. Else "invalid updater
// binary format".
std::expected<Installer, std::string> read_installer(std::string_view package);

struct InstallCommand {
  std::filesystem::path program;
  std::vector<std::string> args;  // passed on as they are, already quoted where needed
  bool operator==(const InstallCommand&) const = default;
};

// msiexec.exe of the system's program folder with "/i" and the package for MSI (never a bare
// name, which the search would first look for beside the client and in its current folder); the
// setup program itself with the NSIS update switches; both restart the client with
// `client_args` once installed. The error is the system's text when it names no program folder.
std::expected<InstallCommand, std::string> install_command(
    PackageKind kind, const std::filesystem::path& installer, const platform::System& system,
    const std::vector<std::string>& client_args);

struct InstallSettings {
  std::filesystem::path temp_root;       // a new folder is made below it for the installer
  std::vector<std::string> client_args;  // the client's own arguments, none in normal use
  // The window shell's exit clean-up, run once the installer has started, before the end.
  std::function<void()> before_exit;
};

// The system's temporary folder and no arguments.
InstallSettings default_install_settings();

// Writes and starts the installer, then runs the exit clean-up and ends the process with exit
// code 0 so that the installer can replace the client. Returns an error when the installer could
// not start (its copy is removed again); returns without one only when the process still runs
// after its end, which the caller answers with a restart.
std::expected<void, std::string> install_pending_update(const PendingUpdate& update,
                                                        platform::System& system,
                                                        const InstallSettings& settings);

}  // namespace korvalen::update
