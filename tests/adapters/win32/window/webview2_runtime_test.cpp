/*
 * Tests that the WebView2 runtime is located through a registry value naming its folder, and is
 * accepted only when the folder holds the x64 client library and its name is a supported version.
 * Each test builds a scratch registry key under HKEY_CURRENT_USER and a temporary folder tree,
 * points the key at that folder with set_runtime_folder, then checks find_webview2_runtime_under.
 * Deleting the scratch tree at the start and end of each test keeps runs from seeing each other's
 * registrations.
 */
#include "adapters/win32/window/webview2_runtime.h"

#include <gtest/gtest.h>

#include <fstream>

#include "adapters/win32/wine_support.h"

namespace sonaquill::win32::test {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kTestKey[] = L"SOFTWARE\\Sonaquill Tests\\WebView2 ClientState";

void set_runtime_folder(const std::wstring& folder) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  // The byte count includes the terminating null, e.g. a 4-character folder gives (4 + 1) * 2 = 10
  // bytes.
  RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

TEST(WebView2Runtime, FoundThroughItsRegistrationAndClientLibrary) {
  // Clears anything left by an earlier run, so the first lookup sees no registration at all.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\Sonaquill Tests");
  EXPECT_FALSE(find_webview2_runtime_under(HKEY_CURRENT_USER, kTestKey).has_value()) << "no registration";

  TempFolder folder;
  const fs::path runtime = folder.path() / "EdgeWebView" / "Application" / "120.0.2210.91";
  fs::create_directories(runtime / "EBWebView" / "x64");
  // Registered with a trailing backslash, yet the found folder compares equal to the path without
  // it.
  set_runtime_folder(runtime.wstring() + L"\\");
  EXPECT_FALSE(find_webview2_runtime_under(HKEY_CURRENT_USER, kTestKey).has_value()) << "no client library";

  // A two-byte file is enough for the lookup to find the client library.
  std::ofstream(runtime / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll") << "MZ";
  auto found = find_webview2_runtime_under(HKEY_CURRENT_USER, kTestKey);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->folder, runtime);
  EXPECT_EQ(found->version, "120.0.2210.91");
  EXPECT_EQ(found->client_library, runtime / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
  RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\Sonaquill Tests");
}

// A runtime older than the interfaces the window calls is no runtime; the version is the
// registered folder's name.
TEST(WebView2Runtime, OlderThanTheMinimumCountsAsNone) {
  struct Case {
    const char* version;
    bool supported;
  };
  const Case cases[] = {
      {"86.0.616.0", true},
      {"86.0.705.50", true},
      {"120.0.2210.91", true},
      {"100.0.0.0", true},
      {"86.0.615.99", false},
      {"85.0.564.70", false},
      {"9.0.616.0", false},
      {"86.0.616", false},
      {"86.0.616.0.1", false},
      {"86.0.616.x", false},
      {"", false},
      {"latest", false},
      {"86..616.0", false},
      {"-86.0.616.0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(webview2_version_supported(c.version), c.supported) << c.version;

  RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\Sonaquill Tests");
  TempFolder folder;
  for (const Case& c : {cases[0], cases[5]}) {
    const fs::path runtime = folder.path() / "EdgeWebView" / "Application" / c.version;
    fs::create_directories(runtime / "EBWebView" / "x64");
    std::ofstream(runtime / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll") << "MZ";
    set_runtime_folder(runtime.wstring());
    EXPECT_EQ(find_webview2_runtime_under(HKEY_CURRENT_USER, kTestKey).has_value(), c.supported) << c.version;
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\Sonaquill Tests");
}

TEST(WebView2Runtime, WineHasNone) {
  // Runs only under Wine.
  if (!running_under_wine()) GTEST_SKIP() << "a real Windows machine may have the runtime";
  EXPECT_FALSE(find_webview2_runtime().has_value());
}

}  // namespace
}  // namespace sonaquill::win32::test
