#pragma once

#include <windows.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sonaquill::win32 {

// The system's WebView2 runtime, as its installer registers it.
struct WebView2Runtime {
  std::filesystem::path folder;          // ...\EdgeWebView\Application\<version>
  std::string version;                   // the folder's last component
  std::filesystem::path client_library;  // folder\EBWebView\x64\EmbeddedBrowserWebView.dll
};

// Looks for the stable channel's runtime registered for the machine (HKEY_LOCAL_MACHINE), then
// for the user (HKEY_CURRENT_USER), in the 32-bit registry view where its installer writes;
// a registration whose client library is missing, or whose version is older than
// kMinimumWebView2Version, counts as none. Any thread.
std::optional<WebView2Runtime> find_webview2_runtime();

// The same search under one root key (tests point it at a key of their own).
std::optional<WebView2Runtime> find_webview2_runtime_under(HKEY root, const std::wstring& client_state_key);

// The oldest runtime the window works with: 86.0.616.0, the first that the generally available
// WebView2 interfaces (SDK 1.0.622.22) support. Every interface and slot the window calls
// (environment, controller, ICoreWebView2 with ContentLoading and the web resource events,
// MoveFocus, NotifyParentWindowPositionChanged) belongs to those first released interfaces;
// earlier runtimes had preview interfaces whose ids and slot order changed between releases.
inline constexpr std::array<unsigned, 4> kMinimumWebView2Version = {86, 0, 616, 0};

// Whether a runtime version text ("120.0.2210.91") is at least kMinimumWebView2Version; a text
// that is not four dot-separated numbers is not.
bool webview2_version_supported(std::string_view version);

// The registry key, below HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER, that names the stable
// runtime's folder in its "EBWebView" value.
inline constexpr wchar_t kWebView2ClientStateKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

}  // namespace sonaquill::win32
