#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/asset_table.h"
#include "host/permissions.h"
#include "host/semver.h"

namespace sonaquill {

// One window the application shows. Sizes are logical pixels; the defaults are the host's.
struct MainWindowConfig {
  std::string label = "main";
  std::string title;
  std::string url = "index.html";  // relative to the application's local origin
  bool create_at_start = true;
  double width = 800;
  double height = 600;
  double min_width = 0;  // 0: no minimum
  double min_height = 0;
  double max_width = 0;  // 0: no maximum
  double max_height = 0;
  bool center = false;  // false: the system places the window
  bool resizable = true;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool drag_drop = true;             // files dropped on the web view are the host's
  std::optional<std::string> theme;  // none: follow the system
};

// An image in encoded form (PNG); the backend decodes it for the window.
struct EncodedImage {
  std::vector<std::uint8_t> bytes;
};

// The fixed description of the application that the host needs before it shows anything.
// Built once before the loop starts; immutable afterwards and readable from any thread.
struct AppConfig {
  std::string product_name;
  std::string version;
  SemVer semver;
  std::string identifier;
  std::string description;
  std::string package_name;
  std::string author;
  std::vector<MainWindowConfig> windows;
  std::optional<std::string> content_security_policy;  // none: no policy header, no hashes
  bool global_api_object = false;                      // only the bridge objects on the page
  std::optional<EncodedImage> window_icon;
  Permissions permissions;
  const AssetTable* assets = &empty_asset_table();  // static lifetime
  std::optional<std::string> dev_url;               // development builds: the page comes from this server
};

}  // namespace sonaquill
