/*
 * Builds the application's fixed configuration: one main window, its permission grant, the product
 * details, and the window icon taken from the asset table. Invalid built-in values, namely the
 * version and the development server address, stop the program through fatal_stop instead of
 * producing a partial config.
 */
#include "app/app_context.h"

#include <string_view>

#include "common/fatal.h"

namespace sonaquill {
namespace {

// "http://HOST:PORT" with a port from 1 to 65535 and nothing after it.
bool valid_dev_url(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) return false;
  std::string_view rest = url.substr(scheme.size());
  std::size_t colon = rest.rfind(':');
  // More than five port digits fail the size check here, so the loop below cannot overflow.
  if (colon == 0 || colon == std::string_view::npos || colon + 1 == rest.size() || rest.size() - colon > 6)
    return false;
  unsigned port = 0;
  for (char c : rest.substr(colon + 1)) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + unsigned(c - '0');
  }
  // The host must be non-empty and free of path, query, fragment and user-info characters.
  return port >= 1 && port <= 65535 && rest.substr(0, colon).find_first_of("/?#@") == std::string_view::npos;
}

PermissionGrant main_window_grant() {
  PermissionGrant grant;
  grant.windows = {"main"};
  grant.local_pages_only = true;
  // The host's core default set as far as it has page commands, and the opener's default
  // set; opening a local path is not granted.
  grant.commands = {std::string(kEventListenCommand), std::string(kEventUnlistenCommand), std::string(kOpenUrlCommand),
                    std::string(kRevealItemCommand)};
  grant.url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return grant;
}

}  // namespace

AppConfig generate_context(const AssetTable& assets) {
  MainWindowConfig window;
  window.label = "main";
  window.title = "Sonaquill \u2014 Multi-Device Audio Mixer";
  window.url = "index.html";
  window.width = 1180;
  window.height = 780;
  window.min_width = 900;
  window.min_height = 620;

  AppConfig config;
  config.product_name = kProductName;
  config.version = kProductVersion;
  auto semver = parse_semver(config.version);
  if (!semver) fatal_stop("invalid version " + config.version);
  config.semver = *semver;
  config.identifier = "app.sonaquill.mix";
  config.description = "Sonaquill \u2014 Windows Multi-Device Audio Mixer";
  config.package_name = "sonaquill";
  config.author = "The Sonaquill developers";
  config.windows.push_back(std::move(window));
  config.permissions.grants.push_back(main_window_grant());
  // The config keeps only a pointer, so assets must outlive it.
  config.assets = &assets;
  if (auto logo = assets.get("/logo.png")) config.window_icon = EncodedImage{std::move(*logo)};
  // The address is checked in every build, even one without SONAQUILL_DEV_SERVER, where it goes
  // unused.
  if (!valid_dev_url(kDevServerUrl)) fatal_stop(std::string("invalid development server address ") + kDevServerUrl);
#ifdef SONAQUILL_DEV_SERVER
  config.dev_url = kDevServerUrl;
#endif
  return config;
}

AppConfig build_context(const AssetTable& assets) { return generate_context(assets); }

}  // namespace sonaquill
