#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sonaquill {

// The origin of a page address as browsers compare origins: scheme and host in lower case, and
// the port, none when it is the scheme's default (80 for http, 443 for https).
struct PageOrigin {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;

  friend bool operator==(const PageOrigin&, const PageOrigin&) = default;
};

// An address split after its authority: "HTTP://Host:80/a?b#c" gives the origin http://host
// and the rest "/a?b#c" (empty when nothing follows the authority).
struct OriginAndRest {
  PageOrigin origin;
  std::string_view rest;
};

// The origin of `uri`, or nullopt when it has none that can be one of the application's:
// no "scheme://host" form (about:srcdoc, about:blank, data:, blob:, javascript:, "null" and
// every other opaque origin), an empty host, user information before the host
// ("http://name@host/"), a port that is not a number up to 65535, or a control character or
// blank in the authority. Never throws, whatever the text.
std::optional<OriginAndRest> parse_origin(std::string_view uri);

// "scheme://host" with ":port" when there is one.
std::string origin_text(const PageOrigin& origin);

}  // namespace sonaquill
