#include "common/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

// lowercase_text on Linux, through ICU. The Windows build uses lowercase_win32.cpp instead.

namespace sonaquill {

std::string lowercase_text(std::string_view text) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace sonaquill
