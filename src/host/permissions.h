#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sonaquill {

// The host's own commands that a page may call beside the application's.
inline constexpr std::string_view kEventListenCommand = "host:event.listen";
inline constexpr std::string_view kEventUnlistenCommand = "host:event.unlisten";
inline constexpr std::string_view kOpenUrlCommand = "host:opener.open_url";
inline constexpr std::string_view kRevealItemCommand = "host:opener.reveal_item_in_dir";
inline constexpr std::string_view kOpenPathCommand = "host:opener.open_path";

// Host commands carry this prefix; every other name is the application's and is never
// checked against the tables.
inline constexpr std::string_view kHostCommandPrefix = "host:";

// One grant: which windows (label patterns, '*' matches any run of characters), whether
// only pages of the application's own origin get it, which host commands it allows, and
// which addresses the URL opener may open for it (patterns as for labels).
struct PermissionGrant {
  std::vector<std::string> windows;
  bool local_pages_only = true;
  std::vector<std::string> commands;
  std::vector<std::string> url_scope;
};

struct Permissions {
  std::vector<PermissionGrant> grants;  // nothing is denied that no grant allows
};

// The frame a call comes from, as its window backend knows it.
struct CallerPage {
  std::string window_label;
  std::string origin;  // scheme://host[:port] of the calling frame; its address when it has no origin
  bool local = false;  // the origin is the application's own (its assets or its dev server)
};

// The refusal of `command` for `page`: "COMMAND not allowed on window "LABEL" for ...".
std::string not_allowed_text(std::string_view command, const CallerPage& page);

// '*' matches any run of characters (also none); everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether `page` may make the host call `command` with `args`. For the URL opener the
// address must also lie in the scope of a grant that allows the command; its scheme is
// compared in lower case. The error is the page's rejection text.
std::expected<void, std::string> authorize_host_call(const Permissions& permissions, const CallerPage& page,
                                                     std::string_view command, const nlohmann::json& args);

}  // namespace sonaquill
