/*
 * Tests that Win32Registry, when renaming the virtual speaker, writes three REG_SZ property values
 * under the endpoint's Properties key in HKEY_LOCAL_MACHINE, and that a key which cannot be opened
 * reports its Win32 status. read_value fetches a value's type and raw bytes, and utf16_with_nul
 * builds the bytes each value should hold. RestoredValues snapshots the values before the rename
 * and writes them back when it is destroyed, so tests that run later still see the endpoint's
 * original names.
 */
#include "adapters/win32/system/registry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "adapters/win32/system/wide_text.h"
#include "adapters/win32/wine_machine.h"
#include "adapters/win32/wine_support.h"
#include "commands/routing.h"
#include "endpoints/virtual_speaker.h"

namespace sonaquill::win32::test {
namespace {

constexpr std::string_view kRenderKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\";

struct StoredValue {
  DWORD type = 0;
  std::vector<BYTE> bytes;
};

StoredValue read_value(const std::string& key_path, std::string_view name) {
  StoredValue value;
  DWORD size = 0;
  std::wstring key = to_wide(key_path);
  std::wstring wide_name = to_wide(name);
  // The first call passes no buffer and only asks for the size. If the value is missing, the
  // function returns type 0 and no bytes, which RestoredValues takes to mean the value should be
  // deleted.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), wide_name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &value.type, nullptr,
                   &size) != ERROR_SUCCESS) {
    return value;
  }
  value.bytes.resize(size);
  RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), wide_name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &value.type,
               value.bytes.data(), &size);
  // The second call sets size to the number of bytes it actually wrote, so the vector is trimmed
  // to that length.
  value.bytes.resize(size);
  return value;
}

// Each ASCII character becomes one UTF-16LE unit (the byte, then a zero), followed by a two-byte
// terminator. For example, "Sonaquill Virtual Speaker" has 25 characters, giving 50 + 2 = 52
// bytes, and "Sonaquill Virtual Audio" has 23 characters, giving 48 bytes.
std::vector<BYTE> utf16_with_nul(std::string_view ascii) {
  std::vector<BYTE> bytes;
  for (char c : ascii) bytes.insert(bytes.end(), {static_cast<BYTE>(c), 0});
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// Puts the values back as they were, so that the endpoint keeps its own name for the tests that
// run after this one (wine reads the names from these values).
class RestoredValues {
 public:
  RestoredValues(std::string key_path, std::vector<std::string> names) : key_(std::move(key_path)) {
    // Both arguments are evaluated before emplace_back moves from name, so read_value still sees
    // the intact name.
    for (std::string& name : names) saved_.emplace_back(std::move(name), read_value(key_, name));
  }
  // The key is opened with KEY_SET_VALUE only. If it cannot be opened, nothing is restored.
  ~RestoredValues() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, to_wide(key_).c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    for (const auto& [name, value] : saved_) {
      std::wstring wide_name = to_wide(name);
      if (value.bytes.empty()) {
        RegDeleteValueW(key, wide_name.c_str());
      } else {
        RegSetValueExW(key, wide_name.c_str(), 0, value.type, value.bytes.data(),
                       static_cast<DWORD>(value.bytes.size()));
      }
    }
    RegCloseKey(key);
  }
  RestoredValues(const RestoredValues&) = delete;
  RestoredValues& operator=(const RestoredValues&) = delete;

 private:
  std::string key_;
  std::vector<std::pair<std::string, StoredValue>> saved_;
};

// The names go into the endpoint's own key, the one wine (like Windows) keeps its properties in.
TEST(Win32Registry, VirtualSpeakerNamesAreWrittenWithTheirExactBytes) {
  auto id = endpoint_id_named(0, kCableSink);
  ASSERT_TRUE(id.has_value());
  auto key_name = endpoint_registry_subkey(*id);
  ASSERT_TRUE(key_name.has_value()) << *id;
  const std::string properties = std::string(kRenderKey) + *key_name + "\\Properties";
  // This is built before the rename, so it captures the values as they were beforehand.
  RestoredValues restore(properties,
                         {"{a45c254e-df1c-4efd-8020-67d146a850e0},14", "{a45c254e-df1c-4efd-8020-67d146a850e0},2",
                          "{b3f8fa53-0004-438e-9003-51a46e139bfc},6"});

  Win32Registry registry;
  ASSERT_TRUE(rename_virtual_speaker(registry, *key_name).has_value());

  struct Expected {
    std::string_view name;
    std::string_view text;
    std::size_t size;
  };
  const Expected expected[] = {
      {"{a45c254e-df1c-4efd-8020-67d146a850e0},14", "Sonaquill Virtual Speaker", 52},
      {"{a45c254e-df1c-4efd-8020-67d146a850e0},2", "Sonaquill Virtual Speaker", 52},
      {"{b3f8fa53-0004-438e-9003-51a46e139bfc},6", "Sonaquill Virtual Audio", 48},
  };
  for (const Expected& e : expected) {
    StoredValue value = read_value(properties, e.name);
    EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ)) << e.name;
    EXPECT_EQ(value.bytes.size(), e.size) << e.name;
    EXPECT_EQ(value.bytes, utf16_with_nul(e.text)) << e.name;
  }
}

TEST(Win32Registry, AKeyThatCannotBeOpenedGivesItsStatus) {
  Win32Registry registry;
  auto missing = rename_virtual_speaker(registry, "{00000000-0000-0000-0000-00000000dead}");
  ASSERT_FALSE(missing.has_value());
  // Code 2 is ERROR_FILE_NOT_FOUND, the same status the direct open below must return.
  EXPECT_EQ(missing.error().detail, "RegOpenKeyExW failed with code 2");
  EXPECT_EQ(registry.open_local_machine_key_for_writing("SOFTWARE\\no such key").error(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace sonaquill::win32::test
