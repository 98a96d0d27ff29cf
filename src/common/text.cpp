/*
 * Substring tests on names. Only contains_lowercase lower-cases anything, and only its haystack.
 */
#include "common/text.h"

namespace sonaquill {

bool contains_lowercase(std::string_view haystack, std::string_view needle) {
  return lowercase_text(haystack).find(needle) != std::string::npos;
}

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// An empty text is found at position 0 of any text, so it overlaps every name.
bool names_overlap(std::string_view a, std::string_view b) {
  return a.find(b) != std::string_view::npos || b.find(a) != std::string_view::npos;
}

}  // namespace sonaquill
