/*
 * Builds the host's fixed configuration: product name and version, an identifier, and one main
 * window labelled "main" whose page is index.html.
 */
#include "lib/app_context.h"

namespace sonaquill {

AppConfig build_context() {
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
  // Also the folder name under which web views keep their data.
  config.identifier = "app.sonaquill.mix";
  config.windows.push_back(std::move(window));
  return config;
}

}  // namespace sonaquill
