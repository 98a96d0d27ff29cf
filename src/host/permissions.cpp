/*
 * Decides which host calls a page may make. authorize_host_call collects every grant that lists
 * the command, matches the caller's window label and, when it is limited to local pages, the
 * caller is local. With no such grant the call is refused. For the URL opener, the address with
 * its scheme lower-cased must also match a url_scope pattern of one of those grants. glob_match
 * does the '*' matching for labels and scopes.
 */
#include "host/permissions.h"

#include <algorithm>
#include <optional>

#include "host/command_call.h"

namespace sonaquill {
namespace {

bool any_match(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return glob_match(p, text); });
}

bool applies(const PermissionGrant& grant, const CallerPage& page, std::string_view command) {
  // A grant with local_pages_only set never applies to a non-local page. The command must be
  // listed exactly, since commands are not patterns.
  return (page.local || !grant.local_pages_only) && any_match(grant.windows, page.window_label) &&
         std::find(grant.commands.begin(), grant.commands.end(), command) != grant.commands.end();
}

// The address with its scheme in lower case; nullopt without a valid scheme.
std::optional<std::string> normalized_url(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  std::string out(url);
  for (std::size_t i = 0; i < colon; ++i) {
    char c = out[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && (i == 0 || !other)) return std::nullopt;
    if (c >= 'A' && c <= 'Z') out[i] = char(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string not_allowed_text(std::string_view command, const CallerPage& page) {
  return std::string(command) + " not allowed on window \"" + page.window_label + "\" for " +
         (page.local ? "the application's page" : "the page at " + page.origin);
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match: on a mismatch, back up to the last '*' and let it take one
  // more character.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::expected<void, std::string> authorize_host_call(const Permissions& permissions, const CallerPage& page,
                                                     std::string_view command, const nlohmann::json& args) {
  std::vector<const PermissionGrant*> grants;
  for (const PermissionGrant& grant : permissions.grants) {
    if (applies(grant, page, command)) grants.push_back(&grant);
  }
  if (grants.empty()) return std::unexpected(not_allowed_text(command, page));
  // Every other host command needs only a grant; its arguments are not looked at here.
  if (command != kOpenUrlCommand) return {};

  const nlohmann::json* url = args.is_object() && args.contains("url") ? &args["url"] : nullptr;
  if (!url || !url->is_string()) return std::unexpected(invalid_args_text("url", command, "expected a string"));
  const std::string& text = url->get_ref<const std::string&>();
  auto normalized = normalized_url(text);
  // The scope of any one grant that allows this command is enough. Grants for other windows or
  // commands do not count.
  bool allowed = normalized && std::any_of(grants.begin(), grants.end(), [&](const PermissionGrant* grant) {
                   return any_match(grant->url_scope, *normalized);
                 });
  if (!allowed) return std::unexpected("Not allowed to open url " + text);
  return {};
}

}  // namespace sonaquill
