/*
 * Tests check authorize_host_call, which decides from the caller page, the host command and its
 * arguments whether the call may run under the product's permissions. They also check glob_match,
 * the anchored pattern match with * used by those tables. Host commands are granted only to the
 * main window's own pages, and open_url only for http, https, mailto and tel URLs.
 */
#include "host/permissions.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_context.h"

namespace sonaquill {
namespace {

const Permissions& product_permissions() {
  // Built once on first use and shared by the tests.
  static const Permissions permissions = build_context(empty_asset_table()).permissions;
  return permissions;
}

// Window "main", the application's own origin, and the flag marking the page as its own.
const CallerPage kMainPage{"main", "sonaquill://localhost", true};

TEST(Permissions, OpenUrlScopeAllowsExactlyTheFourPatterns) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // The scheme must be one of the four, compared without case, and http and https must be followed
  // by "//". A leading space, a relative URL or an empty one fails, and each refusal quotes the
  // URL.
  const Case cases[] = {
      {"https://example.com/path?q=1", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+441234567", true},
      {"HTTPS://EXAMPLE.COM", true},  // schemes compare without case
      {"file:///etc/passwd", false},
      {"file://host/share", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"data:text/html,hi", false},
      {"https:example.com", false},  // not "https://"
      {"sms:123", false},
      {" https://example.com", false},
      {"//example.com", false},
      {"example.com", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto result = authorize_host_call(product_permissions(), kMainPage, kOpenUrlCommand, {{"url", c.url}});
    EXPECT_EQ(result.has_value(), c.allowed) << c.url;
    if (!c.allowed) {
      EXPECT_EQ(result.error(), std::string("Not allowed to open url ") + c.url);
    }
  }
  // A non-string url is refused with an error naming the argument.
  auto no_url = authorize_host_call(product_permissions(), kMainPage, kOpenUrlCommand, {{"url", 5}});
  ASSERT_FALSE(no_url);
  EXPECT_NE(no_url.error().find("`url`"), std::string::npos);
}

TEST(Permissions, HostCommandsAreGrantedOnlyToTheMainWindowsOwnPages) {
  struct Case {
    const char* label;
    CallerPage page;
    std::string_view command;
    bool allowed;
  };
  // A second window of the application, and a remote page in the main window.
  const CallerPage other_window{"settings", "sonaquill://localhost", true};
  const CallerPage remote{"main", "https://evil.example", false};
  // Window labels match exactly, so "main2" is not "main". open_path and unknown host commands are
  // refused even for the main page.
  const Case cases[] = {
      {"listen", kMainPage, kEventListenCommand, true},
      {"unlisten", kMainPage, kEventUnlistenCommand, true},
      {"reveal", kMainPage, kRevealItemCommand, true},
      {"open path is not granted", kMainPage, kOpenPathCommand, false},
      {"an unknown host command", kMainPage, "host:window.close", false},
      {"another window", other_window, kEventListenCommand, false},
      {"another window, open url", other_window, kOpenUrlCommand, false},
      {"a remote page", remote, kEventListenCommand, false},
      {"a remote page, open url", remote, kOpenUrlCommand, false},
      {"a window label that only starts like main",
       {"main2", "sonaquill://localhost", true},
       kEventListenCommand,
       false},
  };
  for (const Case& c : cases) {
    // Every argument a command could need is supplied with an allowed value, so only the page and
    // the command decide the outcome.
    auto result = authorize_host_call(product_permissions(), c.page, c.command,
                                      {{"url", "https://example.com"}, {"event", "x"}, {"path", "/tmp"}});
    EXPECT_EQ(result.has_value(), c.allowed) << c.label;
    if (!c.allowed) {
      EXPECT_NE(result.error().find(std::string(c.command) + " not allowed"), std::string::npos) << c.label;
    }
  }
}

TEST(Permissions, GlobPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // * matches any run of characters, the empty one included. Patterns are anchored at both ends
  // and are case-sensitive, so "main" does not match "main ".
  const Case cases[] = {
      {"main", "main", true}, {"main", "Main", false},  {"main", "main ", false}, {"http://*", "http://", true},
      {"*", "", true},        {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false}, {"*.png", "x.png.txt", false},
      {"**x", "yyx", true},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace sonaquill
