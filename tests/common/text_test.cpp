/*
 * Checks the text helpers: lowercase_text lower-cases with full Unicode rules, while contains_any
 * and names_overlap compare bytes exactly without folding case.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace sonaquill {
namespace {

TEST(LowercaseText, FullUnicodeLowerCasing) {
  const std::pair<const char*, const char*> cases[] = {
      {"Speakers (USB Audio)", "speakers (usb audio)"},
      {"SONAQUILL", "sonaquill"},
      {"\xc3\x89"
       "COUTEURS",
       "\xc3\xa9"
       "couteurs"},                                                              // ÉCOUTEURS
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},  // ΟΔΟΣ: final sigma
      {"\xc4\xb0", "i\xcc\x87"},                                                 // İ -> i + combining dot
      {"", ""},
  };
  // The final sigma depends on its place in the word, and İ lowers to two code points, so the
  // output can be longer than the input.
  for (auto [in, out] : cases) EXPECT_EQ(lowercase_text(in), out) << in;
}

TEST(LowercaseText, ContainsLowercase) {
  // The first text is lower-cased before the search, so HDMI matches hdmi.
  EXPECT_TRUE(contains_lowercase("Realtek HDMI Output", "hdmi"));
  EXPECT_FALSE(contains_lowercase("Realtek Speakers", "hdmi"));
}

TEST(NameTests, ContainsAnyAndNamesOverlapCompareByteForByte) {
  constexpr std::string_view words[] = {"cable", "16ch"};
  EXPECT_TRUE(contains_any("vb cable input", words));
  EXPECT_TRUE(contains_any("line (16ch)", words));
  EXPECT_FALSE(contains_any("CABLE Input", words)) << "lower-case first for a case-insensitive test";
  EXPECT_FALSE(contains_any("speakers", {}));

  // Either name may contain the other.
  EXPECT_TRUE(names_overlap("Speakers (Realtek)", "Speakers"));
  EXPECT_TRUE(names_overlap("Speakers", "Speakers (Realtek)"));
  EXPECT_TRUE(names_overlap("Speakers", "Speakers"));
  EXPECT_TRUE(names_overlap("Speakers", "")) << "an empty name is contained in every name";
  EXPECT_FALSE(names_overlap("Speakers", "speakers"));
}

}  // namespace
}  // namespace sonaquill
