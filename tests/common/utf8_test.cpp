/*
 * Checks the UTF-8 helpers: is_valid_utf8 accepts only well-formed sequences, path_to_utf8 gives a
 * path's text only when it has a Unicode form, and utf16_to_utf8 either fails on an unpaired
 * surrogate or, in lossy mode, puts U+FFFD in its place.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sonaquill {
namespace {

TEST(Utf8, AcceptsWellFormedAndRejectsEverythingElse) {
  // The length-taking constructor keeps the embedded NUL, which is valid UTF-8.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9", true},          // é
      {"\xE2\x82\xAC", true},      // €
      {"\xF0\x9F\x8E\xA7", true},  // U+1F3A7
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {std::string("a\0b", 3), true},
      {"\xFF", false},
      {"\x80", false},  // lone continuation
      {"\xC3", false},  // cut short
      {"\xE2\x82", false},
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xC3\x28", false},          // bad continuation
  };
  for (const auto& [bytes, valid] : cases) {
    // PrintToString escapes the bytes, since most failing cases are not printable.
    EXPECT_EQ(is_valid_utf8(bytes), valid) << testing::PrintToString(bytes);
  }
}

TEST(PathToUtf8, GivesTheTextOnlyWhenThePathHasAUnicodeForm) {
  EXPECT_EQ(path_to_utf8(std::filesystem::path("/home/z\xC3\xBC/settings.json")), "/home/z\xC3\xBC/settings.json");
  EXPECT_EQ(path_to_utf8(std::filesystem::path()), "");
  // A byte that is not valid UTF-8 gives nullopt rather than lossy text.
  EXPECT_EQ(path_to_utf8(std::filesystem::path("/home/\xFF/settings.json")), std::nullopt);
}

TEST(Utf16ToUtf8, PairsJoinAndUnpairedSurrogatesFailOrBecomeReplacements) {
  struct Case {
    std::u16string units;
    std::optional<std::string> strict;
    std::string lossy;
  };
  // In the last case the first high surrogate lacks a low one and becomes U+FFFD, while the second
  // pairs into U+1F3A7; U+FFFF is kept in both modes.
  const Case cases[] = {
      {u"", "", ""},
      {u"Speakers", "Speakers", "Speakers"},
      {u"Casque \u00C9couteurs",
       "Casque \xC3\x89"
       "couteurs",
       "Casque \xC3\x89"
       "couteurs"},
      {u"\u20AC\uFFFF", "\xE2\x82\xAC\xEF\xBF\xBF", "\xE2\x82\xAC\xEF\xBF\xBF"},
      {u"\U0001F3A7", "\xF0\x9F\x8E\xA7", "\xF0\x9F\x8E\xA7"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
      {{u'a', char16_t(0xD83C)}, std::nullopt, "a\xEF\xBF\xBD"},  // high at the end
      {{char16_t(0xDFA7), u'b'},
       std::nullopt,
       "\xEF\xBF\xBD"
       "b"},  // low alone
      {{char16_t(0xD83C), char16_t(0xD83C), char16_t(0xDFA7)}, std::nullopt, "\xEF\xBF\xBD\xF0\x9F\x8E\xA7"},
  };
  for (const Case& c : cases) {
    // true selects strict mode, false the lossy one.
    EXPECT_EQ(utf16_to_utf8(std::u16string_view(c.units), true), c.strict) << c.lossy;
    EXPECT_EQ(utf16_to_utf8(std::u16string_view(c.units), false), c.lossy);
  }
}

}  // namespace
}  // namespace sonaquill
