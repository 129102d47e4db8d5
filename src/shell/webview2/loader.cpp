// The WebView2 loader, taken from the program's own folder, and what the player is told when the
// window cannot start because the loader or the WebView2 runtime is missing.
#include <fmt/format.h>
#include <fmt/xchar.h>

#include "platform/win32/text.hpp"
#include "shell/webview2/webview2_shell.hpp"
#include "shell/webview2/webview2_start.hpp"

namespace korvalen::shell::webview2 {

std::expected<CreateEnvironment, std::string> load_loader() {
  // Only the program's folder: a WebView2Loader.dll elsewhere on the search path (the working
  // folder, PATH) is never the one loaded.
  HMODULE module =
      LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (module == nullptr)
    return std::unexpected(
        fmt::format("WebView2Loader.dll cannot be loaded from the program's folder: {}",
                    platform::win32::last_error_text()));
  FARPROC entry = GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions");
  if (entry == nullptr) {
    std::string why = platform::win32::last_error_text();
    FreeLibrary(module);
    return std::unexpected(
        fmt::format("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions: {}", why));
  }
  return reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(entry));
}

std::wstring loader_missing_notice(std::string_view product) {
  const std::wstring name = platform::win32::wide(product);
  return fmt::format(
      L"{0} ne peut pas s'ouvrir : le fichier WebView2Loader.dll manque dans son dossier, ou il "
      L"est endommagé.\n\nRéinstallez {0} avec son programme d'installation.",
      name);
}

std::wstring runtime_missing_notice(std::string_view product) {
  const std::wstring name = platform::win32::wide(product);
  return fmt::format(
      L"{0} ne peut pas s'ouvrir : le runtime WebView2 de Microsoft Edge, qui affiche sa "
      L"fenêtre, est absent de cet ordinateur ou ne démarre pas.\n\nInstallez le « runtime "
      L"WebView2 Evergreen » depuis le site de Microsoft "
      L"(https://developer.microsoft.com/microsoft-edge/webview2/), puis relancez {0}.",
      name);
}

void show_notice(std::string_view title, const std::wstring& text) {
  const std::wstring caption = platform::win32::wide(title);
  MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace korvalen::shell::webview2

namespace korvalen::shell {

std::expected<std::unique_ptr<App>, std::string> Builder::build(Context context) {
  const std::string product =
      context.windows.empty() ? std::string() : context.windows.front().title;
  auto create = webview2::load_loader();
  if (!create) {
    tell_user_ = [product] {
      webview2::show_notice(product, webview2::loader_missing_notice(product));
    };
    return std::unexpected(create.error());
  }
  return webview2::build(*this, std::move(context), *create);
}

}  // namespace korvalen::shell
