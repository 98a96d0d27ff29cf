#pragma once

#include <span>
#include <string>
#include <string_view>

namespace sonaquill {

// Full Unicode lower-casing (root locale, final sigma included) of UTF-8 text into a new
// text. Every case-insensitive name test lower-cases first, then tests containment or
// equality. Device ids are never passed through here: they compare byte for byte.
std::string lowercase_text(std::string_view text);

// Plain containment after lower-casing `haystack`; `needle` must already be lower case.
bool contains_lowercase(std::string_view haystack, std::string_view needle);

// Whether `text` contains any of `words`, byte for byte (lower-case both sides first for a
// case-insensitive test).
bool contains_any(std::string_view text, std::span<const std::string_view> words);

// Whether one text contains the other (equal texts included), byte for byte: how a device
// asked for by name matches a listed device's name.
bool names_overlap(std::string_view a, std::string_view b);

}  // namespace sonaquill
