#include "common/text.h"

#include <gtest/gtest.h>

namespace sonaquill {
namespace {

// The Windows build lower-cases through the system; it must agree with the ICU build (Linux)
// on full lower-casing, the two rules that are not one character for one included.
TEST(LowercaseTextOnWindows, AgreesWithFullUnicodeLowerCasing) {
  const std::pair<const char*, const char*> cases[] = {
      {"Speakers (USB Audio)", "speakers (usb audio)"},
      {"SONAQUILL Virtual CABLE", "sonaquill virtual cable"},
      {"\xc3\x89"
       "COUTEURS",
       "\xc3\xa9"
       "couteurs"},                                                              // ÉCOUTEURS
      {"\xd0\x9f\xd0\xa0\xd0\x98", "\xd0\xbf\xd1\x80\xd0\xb8"},                  // ПРИ
      {"\xef\xbc\xa1\xef\xbc\xa2", "\xef\xbd\x81\xef\xbd\x82"},                  // fullwidth ＡＢ
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},  // ΟΔΟΣ: final sigma
      {"\xce\xa3\xce\x91\xce\xa3 X", "\xcf\x83\xce\xb1\xcf\x82 x"},              // ΣΑΣ X: first not final
      {"\xce\x91\xce\xa3\xce\x91", "\xce\xb1\xcf\x83\xce\xb1"},                  // ΑΣΑ: inside a word
      {"\xce\xa3", "\xcf\x83"},                                                  // Σ alone
      {"\xc4\xb0stanbul", "i\xcc\x87stanbul"},                                   // İ -> i + combining dot
      {"Stra\xc3\x9f"
       "e",
       "stra\xc3\x9f"
       "e"},                                     // ß stays
      {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},  // Deseret, outside the BMP
      {"A\xffZ", "a\xef\xbf\xbdz"},              // ill-formed: U+FFFD
      {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(lowercase_text(in), out) << in;
}

}  // namespace
}  // namespace sonaquill
