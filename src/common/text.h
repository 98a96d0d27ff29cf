#pragma once

#include <string>
#include <string_view>

namespace sonaquill {

// Full Unicode lower-casing (root locale, final sigma included) of UTF-8 text into a new
// text. Every case-insensitive name test lower-cases first, then tests containment or
// equality. Device ids are never passed through here: they compare byte for byte.
std::string lowercase_text(std::string_view text);

// Plain containment after lower-casing `haystack`; `needle` must already be lower case.
bool contains_lowercase(std::string_view haystack, std::string_view needle);

}  // namespace sonaquill
