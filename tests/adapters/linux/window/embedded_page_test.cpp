/*
 * Checks the page assets compiled into the program. Serving "/" must give the start page as
 * text/html, and every root-relative file it names must be served with content. The logo, when
 * present, must be the same under both of its names.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app/page_assets.h"
#include "host/asset_table.h"

namespace sonaquill {
namespace {

// What the built page's start page loads from its own origin must be in the table, whole.
TEST(EmbeddedPage, EveryFileTheStartPageLoadsIsServed) {
  auto index = serve_asset(page_assets(), "/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->mime_type, "text/html");
  const std::string html(index->bytes.begin(), index->bytes.end());
  const std::regex reference(R"re((?:src|href)="(/[^"]*)")re");
  int found = 0;
  for (std::sregex_iterator it(html.begin(), html.end(), reference), end; it != end; ++it) {
    const std::string path = (*it)[1].str();
    auto served = serve_asset(page_assets(), path);
    EXPECT_TRUE(served && !served->bytes.empty()) << path << " is named by index.html but not served";
    ++found;
  }
  // At least one match is required, so a start page with no matching references cannot pass.
  EXPECT_GT(found, 0) << "index.html names no script or style sheet";
}

TEST(EmbeddedPage, TheLogoIsStoredOnceUnderBothNames) {
  // Builds without a logo skip the test, since there is nothing to compare.
  if (!page_assets().get("/logo.png")) GTEST_SKIP() << "this build of the page has no logo";
  EXPECT_EQ(page_assets().get("/logo.png"), page_assets().get("/images/sonaquill_logo.png"));
}

}  // namespace
}  // namespace sonaquill
