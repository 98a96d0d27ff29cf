// The `sonaquill` program on a Linux desktop: the real platform, the GTK window and the page
// built into the program.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "adapters/linux/platform.h"
#include "adapters/linux/system/clock.h"
#include "adapters/linux/system/instance_gate.h"
#include "adapters/linux/system/system_opener.h"
#include "adapters/linux/window/web_window.h"
#include "app/page_assets.h"
#include "app/run.h"
#include "app/single_instance.h"
#include "common/fatal.h"

namespace {

std::optional<std::string> runtime_dir_variable() {
  // Read before any thread exists.
  const char* value = std::getenv("XDG_RUNTIME_DIR");  // NOLINT(concurrency-mt-unsafe)
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

int main() {
  // All three live until the process ends: run() never returns, and the gate's thread shows
  // the window whenever a later start asks.
  static sonaquill::GtkWebWindow window;
  static sonaquill::UnixInstanceGate gate(sonaquill::user_runtime_folder(runtime_dir_variable(), ::getuid()));
  sonaquill::SystemClock clock;
  // Before the sound server is reached: a later start touches no stream and no settings.
  sonaquill::InstanceDecision decision = sonaquill::settle_instance(gate, clock, [] { window.present(); });
  if (!decision.note.empty()) std::fprintf(stderr, "%s\n", decision.note.c_str());
  if (decision.exit_code) return *decision.exit_code;

  auto linux_platform = sonaquill::make_linux_platform();
  if (!linux_platform) sonaquill::fatal_stop("cannot start Sonaquill: " + linux_platform.error());
  static std::unique_ptr<sonaquill::LinuxPlatform> platform = std::move(*linux_platform);
  sonaquill::run(platform->platform(), window, sonaquill::page_assets(),
                 sonaquill::xdg_opener(platform->platform().processes));
}
