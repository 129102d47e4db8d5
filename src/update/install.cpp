// Package kinds, the installer's temporary copy and its command line.
#include "update/install.hpp"

#include <zip.h>

#include <memory>

#include <fmt/format.h>
#include <sodium.h>

#include "platform/files.hpp"
#include "platform/libraries.hpp"
#include "platform/path_text.hpp"

namespace korvalen::update {
namespace {

constexpr std::string_view kZipMagic("PK\x03\x04", 4);
constexpr std::string_view kMsiMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
// A contained installer bigger than this is not one of ours.
constexpr zip_uint64_t kMaxContained = zip_uint64_t{1} << 30;

std::string invalid_format() {
  return "invalid updater binary format";
}

bool ends_with_ci(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  auto tail = name.substr(name.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(tail[i])) != suffix[i]) return false;
  return true;
}

std::expected<Installer, std::string> read_zip(std::string_view package) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  if (source == nullptr) return std::unexpected(invalid_format());
  zip_t* opened = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (opened == nullptr) {
    zip_source_free(source);
    return std::unexpected(invalid_format());
  }
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(opened, &zip_discard);
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
        !(stat.valid & ZIP_STAT_SIZE))
      continue;
    std::string_view name(stat.name);
    PackageKind kind;
    if (ends_with_ci(name, ".exe"))
      kind = PackageKind::Nsis;
    else if (ends_with_ci(name, ".msi"))
      kind = PackageKind::Msi;
    else
      continue;
    if (stat.size > kMaxContained) return std::unexpected(invalid_format());
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(archive.get(), i, 0),
                                                            &zip_fclose);
    if (!file) return std::unexpected(invalid_format());
    Installer installer{.kind = kind, .bytes = std::string(stat.size, '\0')};
    zip_int64_t read = zip_fread(file.get(), installer.bytes.data(), stat.size);
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size)
      return std::unexpected(invalid_format());
    return installer;
  }
  return std::unexpected(invalid_format());
}

std::string random_hex() {
  unsigned char bytes[8];
  randombytes_buf(bytes, sizeof bytes);
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Removes the installer, then its folder, which this step made; removing a folder that something
// else has filled meanwhile fails, and it stays.
void remove_ours(const std::filesystem::path& folder, const std::filesystem::path& installer) {
  std::error_code ignored;
  std::filesystem::remove(installer, ignored);
  std::filesystem::remove(folder, ignored);
}

}  // namespace

std::expected<Installer, std::string> read_installer(std::string_view package) {
  if (package.substr(0, 4) == kZipMagic) return read_zip(package);
  if (package.substr(0, 2) == "MZ") return Installer{PackageKind::Nsis, std::string(package)};
  if (package.substr(0, 8) == kMsiMagic) return Installer{PackageKind::Msi, std::string(package)};
  return std::unexpected(invalid_format());
}

std::expected<InstallCommand, std::string> install_command(
    PackageKind kind, const std::filesystem::path& installer, const platform::System& system,
    const std::vector<std::string>& client_args) {
  if (kind == PackageKind::Msi) {
    auto folder = system.system_folder();
    if (!folder) return std::unexpected(folder.error());
    std::string launch_args;
    for (const auto& arg : client_args) launch_args += (launch_args.empty() ? "" : " ") + arg;
    return InstallCommand{
        *folder / "msiexec.exe",
        {"/i", "\"" + platform::utf8_of(installer) + "\"", "/passive", "/promptrestart",
         "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"" + launch_args + "\""}};
  }
  InstallCommand command{installer, {"/P", "/UPDATE", "/R", "/ARGS"}};
  command.args.insert(command.args.end(), client_args.begin(), client_args.end());
  return command;
}

InstallSettings default_install_settings() {
  std::error_code error;
  auto temp = std::filesystem::temp_directory_path(error);
  return InstallSettings{.temp_root = error ? std::filesystem::path(".") : temp};
}

std::expected<void, std::string> install_pending_update(const PendingUpdate& update,
                                                        platform::System& system,
                                                        const InstallSettings& settings) {
  auto installer = read_installer(update.package);
  if (!installer) return std::unexpected(installer.error());
  platform::start_sodium();
  auto folder = settings.temp_root / ("korvalen-update-" + random_hex());
  std::error_code error;
  if (!std::filesystem::create_directory(folder, error))
    return std::unexpected(error ? error.message() : "temporary folder already exists");
  // The version is a checked semantic version, so it is safe inside a file name.
  auto path = folder / (installer->kind == PackageKind::Msi
                            ? fmt::format("korvalen-{}.msi", update.version)
                            : fmt::format("korvalen-{}-setup.exe", update.version));
  if (auto written = platform::write_file(path, installer->bytes); !written) {
    remove_ours(folder, path);
    return std::unexpected(written.error());
  }
  auto command = install_command(installer->kind, path, system, settings.client_args);
  if (!command) {
    remove_ours(folder, path);
    return std::unexpected(command.error());
  }
  auto launched = system.launch_installer(command->program, command->args);
  if (!launched) {
    // An installer that never started would only take up the player's disk.
    remove_ours(folder, path);
    return launched;
  }
  if (settings.before_exit) settings.before_exit();
  system.end_process(0);
  return {};
}

}  // namespace korvalen::update
