/*
 * Finds an installed WebView2 runtime by reading the folder named in its registry registration,
 * taking the folder's last component as the version, and requiring both a minimum version and an
 * x64 client library on disk. find_webview2_runtime tries the machine root before the user root
 * and returns the first match.
 */
#include "adapters/win32/window/webview2_runtime.h"

#include <charconv>

#include "adapters/win32/system/wide_text.h"

namespace sonaquill::win32 {

bool webview2_version_supported(std::string_view version) {
  std::array<unsigned, 4> parts{};
  const char* at = version.data();
  const char* end = version.data() + version.size();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return false;
      ++at;
    }
    // from_chars rejects a missing number, a sign, or a value too large for unsigned, so
    // "86..616.0" fails here. A missing dot fails above, so "86.0.616" fails there.
    auto [next, error] = std::from_chars(at, end, parts[i]);
    if (error != std::errc() || next == at) return false;
    at = next;
  }
  return at == end && parts >= kMinimumWebView2Version;
}

std::optional<WebView2Runtime> find_webview2_runtime_under(HKEY root, const std::wstring& client_state_key) {
  DWORD size = 0;
  constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY;
  if (RegGetValueW(root, client_state_key.c_str(), L"EBWebView", kFlags, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring folder(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, client_state_key.c_str(), L"EBWebView", kFlags, nullptr, folder.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The byte count includes the terminator, so the text is cut at the first NUL. Trailing slashes
  // are stripped so filename() returns the version folder rather than an empty name.
  folder.resize(wcsnlen(folder.c_str(), folder.size()));
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  if (folder.empty()) return std::nullopt;

  WebView2Runtime runtime;
  runtime.folder = folder;
  runtime.version = to_utf8_lossy(runtime.folder.filename().wstring());
  // An older runtime lacks interfaces the window calls: to the user it is as good as none.
  if (!webview2_version_supported(runtime.version)) return std::nullopt;
  runtime.client_library = runtime.folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
  if (GetFileAttributesW(runtime.client_library.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return runtime;
}

std::optional<WebView2Runtime> find_webview2_runtime() {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    if (auto runtime = find_webview2_runtime_under(root, kWebView2ClientStateKey)) return runtime;
  }
  return std::nullopt;
}

}  // namespace sonaquill::win32
