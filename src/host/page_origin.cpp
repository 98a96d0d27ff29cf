/*
 * Splits an address into a browser-style origin and the text after its authority, and prints an
 * origin back. parse_origin reads the scheme up to "://" and ends the authority at the first of
 * "/?#\". It rejects '@' and control characters, then takes a bracketed host or the last colon's
 * port. Scheme and host are lower-cased and a default port is dropped, so PageOrigin's == compares
 * origins as browsers do.
 */
#include "host/page_origin.h"

namespace sonaquill {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return alpha || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

// A port of digits only into `port`; empty text means none given ("http://host:/" is the
// default port). False when the text is no port.
bool parse_port(std::string_view text, std::optional<std::uint16_t>& port) {
  port.reset();
  if (text.empty()) return true;
  unsigned long value = 0;
  for (char c : text) {
    // Checking after each digit keeps the value small: "65536" fails at its last digit, and a long
    // run of digits stops before it can overflow.
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return false;
  }
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

std::optional<OriginAndRest> parse_origin(std::string_view uri) {
  std::size_t colon = 0;
  while (colon < uri.size() && scheme_char(uri[colon], colon == 0)) ++colon;
  // Example: "about:blank" has a colon but no "//", so it gives nullopt. A text of scheme
  // characters only runs to the end without a colon and fails too.
  if (colon == 0 || colon >= uri.size() || uri[colon] != ':' || uri.substr(colon + 1, 2) != "//") return std::nullopt;

  // Browsers end an authority at "/", "?", "#" and, for web addresses, at a backslash.
  const std::size_t start = colon + 3;
  std::size_t end = uri.find_first_of("/?#\\", start);
  if (end == std::string_view::npos) end = uri.size();
  const std::string_view authority = uri.substr(start, end - start);
  for (char c : authority) {
    // A '@' anywhere in the authority refuses user information outright instead of skipping past
    // it.
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f' || c == '@') return std::nullopt;
  }

  std::string_view host = authority;
  std::string_view port_text;
  // A bracketed host keeps its brackets and inner colons, and only a ':' right after ']' may start
  // a port. Example: "[::1]:8080" gives host "[::1]" and port 8080.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else if (const std::size_t port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
  }
  OriginAndRest parsed;
  if (host.empty() || !parse_port(port_text, parsed.origin.port)) return std::nullopt;
  for (char c : uri.substr(0, colon)) parsed.origin.scheme += lower(c);
  for (char c : host) parsed.origin.host += lower(c);
  if (parsed.origin.port && parsed.origin.port == default_port(parsed.origin.scheme)) parsed.origin.port.reset();
  parsed.rest = uri.substr(end);
  return parsed;
}

std::string origin_text(const PageOrigin& origin) {
  std::string text = origin.scheme;
  text += "://";
  text += origin.host;
  if (origin.port) {
    text += ':';
    text += std::to_string(*origin.port);
  }
  return text;
}

}  // namespace sonaquill
