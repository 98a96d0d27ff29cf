/*
 * Checks the application configuration that build_context derives from an asset table: identity
 * strings, the single main window, its permission grant and its icon. It also checks that
 * parse_semver accepts strict semantic versions and rejects malformed ones.
 */
#include "app/app_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/semver.h"

namespace sonaquill::test {
// The shared table of test assets. Its address is compared against the configuration's, so the
// configuration is expected to refer to the table rather than copy it.
const AssetTable& fixture_assets();
}

namespace sonaquill {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;

TEST(AppContext, IdentityAndTheOneMainWindow) {
  AppConfig config = build_context(test::fixture_assets());
  EXPECT_EQ(config.product_name, "Sonaquill");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.semver, (SemVer{0, 1, 0, "", ""}));
  EXPECT_THAT(config.identifier, SizeIs(17));
  EXPECT_EQ(config.description, "Sonaquill \u2014 Windows Multi-Device Audio Mixer");
  // Sizes are in bytes of UTF-8. The description has 44 characters, and the em dash takes three
  // bytes instead of one, giving 46.
  EXPECT_THAT(config.description, SizeIs(46));
  EXPECT_EQ(config.package_name, "sonaquill");
  EXPECT_FALSE(config.author.empty());
  EXPECT_FALSE(config.content_security_policy);
  EXPECT_FALSE(config.global_api_object);
  EXPECT_EQ(config.assets, &test::fixture_assets());
  EXPECT_FALSE(config.dev_url) << "the distributed build serves the asset table";

  ASSERT_THAT(config.windows, SizeIs(1));
  const MainWindowConfig& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Sonaquill \u2014 Multi-Device Audio Mixer");
  // 36 characters, with the three-byte em dash, make 38 bytes.
  EXPECT_THAT(w.title, SizeIs(38));
  EXPECT_EQ(w.url, "index.html");
  EXPECT_TRUE(w.create_at_start);
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1180.0, 780.0));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(900.0, 620.0));
  EXPECT_EQ(std::make_pair(w.max_width, w.max_height), std::make_pair(0.0, 0.0));
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.resizable && w.decorated && w.visible && w.focused && w.shadow && w.drag_drop);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.skip_taskbar);
  EXPECT_FALSE(w.theme);
}

TEST(AppContext, OneGrantForTheMainWindowsOwnPages) {
  // The grant does not depend on the assets, so an empty table is enough.
  AppConfig config = build_context(empty_asset_table());
  ASSERT_THAT(config.permissions.grants, SizeIs(1));
  const PermissionGrant& grant = config.permissions.grants[0];
  EXPECT_THAT(grant.windows, ElementsAre("main"));
  EXPECT_TRUE(grant.local_pages_only);
  EXPECT_THAT(grant.commands, ElementsAre("host:event.listen", "host:event.unlisten", "host:opener.open_url",
                                          "host:opener.reveal_item_in_dir"));
  EXPECT_THAT(grant.url_scope, ElementsAre("mailto:*", "tel:*", "http://*", "https://*"));
}

TEST(AppContext, TheWindowIconIsTheLogoWhenThePageHasOne) {
  // The icon holds the bytes stored under "/logo.png". A table without that entry gives no icon at
  // all.
  EXPECT_EQ(build_context(test::fixture_assets()).window_icon->bytes, *test::fixture_assets().get("/logo.png"));
  EXPECT_FALSE(build_context(empty_asset_table()).window_icon);
}

TEST(SemVer, ParsesStrictSemanticVersions) {
  EXPECT_EQ(parse_semver("0.1.0"), (SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(parse_semver("10.20.30-rc.1+build.5"), (SemVer{10, 20, 30, "rc.1", "build.5"}));
  // A hyphen inside a pre-release identifier is allowed, so "alpha-1" is one identifier.
  EXPECT_EQ(parse_semver("1.0.0-alpha-1"), (SemVer{1, 0, 0, "alpha-1", ""}));
  // The rejected forms are: missing or extra parts, leading zeros (including in the numeric
  // pre-release "01"), a trailing "-" or "+" with nothing after it, an empty identifier ("a..b"),
  // a prefix or leading space, an underscore, and a major number too large to hold.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b",
                          "v1.2.3", " 1.2.3", "1.2.3-a_b", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

}  // namespace
}  // namespace sonaquill
