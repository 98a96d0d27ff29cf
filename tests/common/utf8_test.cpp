#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace sonaquill {
namespace {

TEST(Utf8, AcceptsWellFormedAndRejectsEverythingElse) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9", true},          // é
      {"\xE2\x82\xAC", true},      // €
      {"\xF0\x9F\x8E\xA7", true},  // U+1F3A7
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {std::string("a\0b", 3), true},
      {"\xFF", false},
      {"\x80", false},             // lone continuation
      {"\xC3", false},             // cut short
      {"\xE2\x82", false},
      {"\xC0\xAF", false},         // overlong '/'
      {"\xE0\x80\xAF", false},     // overlong
      {"\xED\xA0\x80", false},     // surrogate U+D800
      {"\xF4\x90\x80\x80", false}, // above U+10FFFF
      {"\xC3\x28", false},         // bad continuation
  };
  for (const auto& [bytes, valid] : cases) {
    EXPECT_EQ(is_valid_utf8(bytes), valid) << testing::PrintToString(bytes);
  }
}

TEST(PathToUtf8, GivesTheTextOnlyWhenThePathHasAUnicodeForm) {
  EXPECT_EQ(path_to_utf8(std::filesystem::path("/home/z\xC3\xBC/settings.json")), "/home/z\xC3\xBC/settings.json");
  EXPECT_EQ(path_to_utf8(std::filesystem::path()), "");
  EXPECT_EQ(path_to_utf8(std::filesystem::path("/home/\xFF/settings.json")), std::nullopt);
}

}  // namespace
}  // namespace sonaquill
