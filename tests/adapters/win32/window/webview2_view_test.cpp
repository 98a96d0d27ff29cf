#include "adapters/win32/window/webview2_view.h"

#include <gtest/gtest.h>

namespace sonaquill::win32::test {
namespace {

// Only the application's own origin is served by the view, may post messages to the host and
// may be navigated to; a look-alike must not pass.
TEST(WebView2Origin, OnlyTheApplicationsOwnOrigin) {
  struct Case {
    const char* uri;
    std::optional<const char*> path;  // nullopt: foreign
  };
  const Case cases[] = {
      {"http://sonaquill.localhost", "/"},
      {"http://sonaquill.localhost/", "/"},
      {"http://sonaquill.localhost/index.html", "/index.html"},
      {"http://sonaquill.localhost/assets/index.js?v=2#top", "/assets/index.js?v=2#top"},
      {"http://sonaquill.localhost?x=1", "/?x=1"},
      {"http://sonaquill.localhost.example.com/", std::nullopt},
      {"http://sonaquill.localhost:8080/", std::nullopt},
      {"http://sonaquill.localhost@example.com/", std::nullopt},
      {"https://sonaquill.localhost/", std::nullopt},
      {"http://example.com/http://sonaquill.localhost/", std::nullopt},
      {"file:///C:/index.html", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_application_uri(c.uri), c.path.has_value()) << c.uri;
    if (c.path) {
      EXPECT_EQ(application_path(c.uri), *c.path) << c.uri;
    }
  }
}

}  // namespace
}  // namespace sonaquill::win32::test
