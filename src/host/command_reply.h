#pragma once

#include <expected>
#include <string>

namespace sonaquill {

// One command call's answer: the result as compact JSON text (null when the command has no
// result), or the rejection text that the page's call is rejected with.
using CommandReply = std::expected<std::string, std::string>;

inline CommandReply reply_null() { return std::string("null"); }

}  // namespace sonaquill
