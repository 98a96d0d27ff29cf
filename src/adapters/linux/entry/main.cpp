// The `sonaquill` program on a Linux desktop: the real platform, the GTK window and the page
// built into the program.

#include <memory>
#include <string>

#include "adapters/linux/platform.h"
#include "adapters/linux/system/system_opener.h"
#include "adapters/linux/window/web_window.h"
#include "app/page_assets.h"
#include "app/run.h"
#include "common/fatal.h"

int main() {
  auto linux_platform = sonaquill::make_linux_platform();
  if (!linux_platform) sonaquill::fatal_stop("cannot start Sonaquill: " + linux_platform.error());
  // Both live until the process ends: run() never returns.
  static std::unique_ptr<sonaquill::LinuxPlatform> platform = std::move(*linux_platform);
  static sonaquill::GtkWebWindow window;
  sonaquill::run(platform->platform(), window, sonaquill::page_assets(),
                 sonaquill::xdg_opener(platform->platform().processes));
}
