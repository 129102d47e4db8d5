// Inside the WebView2 shell: what the player is told when the window cannot start.
#pragma once

#include <string>
#include <string_view>

namespace korvalen::shell::webview2 {

// The French messages for a missing or broken loader file and for a missing WebView2 runtime,
// naming the product (the window's title).
std::wstring loader_missing_notice(std::string_view product);
std::wstring runtime_missing_notice(std::string_view product);

// A message box of the system, with the product as its title; returns once the user closed it.
void show_notice(std::string_view title, const std::wstring& text);

}  // namespace korvalen::shell::webview2
