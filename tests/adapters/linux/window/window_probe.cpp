// sonaquill-window-probe: the `sonaquill` program (real platform, GTK window, embedded page)
// with a test-only script hook, for the window's system tests and benchmark.
//
// Standard output, one JSON object per line:
//   {"drawn": MS}        once: the first page has loaded and drawn two frames, MS after the
//                        process started (kernel start time, 10 ms resolution)
//   {"result": JSON} / {"error": TEXT}   one per input line, as each completes (send the
//                        next line after the answer to keep them in order)
// Standard input, one command per line:
//   emit NAME            emits the event NAME with payload null from the reader thread
//   close                closes the window; the process ends with the loop's exit code
//   anything else        the body of an async function run in the page

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "adapters/linux/platform.h"
#include "adapters/linux/system/system_opener.h"
#include "adapters/linux/window/web_window.h"
#include "app/page_assets.h"
#include "app/run.h"
#include "common/fatal.h"

namespace {

std::mutex out_mutex;

void print(const nlohmann::json& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

// Milliseconds since the kernel started this process.
double ms_since_process_start() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: start time in clock ticks after boot
  double started = std::stod(field) / double(sysconf(_SC_CLK_TCK));
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return (double(now.tv_sec) + double(now.tv_nsec) / 1e9 - started) * 1000.0;
}

void report(std::expected<std::string, std::string> result) {
  if (result) {
    print({{"result", nlohmann::json::parse(*result, nullptr, false)}});
  } else {
    print({{"error", result.error()}});
  }
}

}  // namespace

int main() {
  using sonaquill::GtkWebWindow;
  auto linux_platform = sonaquill::make_linux_platform();
  if (!linux_platform) sonaquill::fatal_stop("cannot start: " + linux_platform.error());
  static std::unique_ptr<sonaquill::LinuxPlatform> platform = std::move(*linux_platform);

  static bool drawn = false;
  sonaquill::GtkWindowProbe probe;
  probe.page_loaded = [](GtkWebWindow& window) {
    if (drawn) return;
    drawn = true;
    window.evaluate("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));",
                    [](std::expected<std::string, std::string>) { print({{"drawn", ms_since_process_start()}}); });
  };
  static GtkWebWindow window(std::move(probe));

  std::thread([] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.starts_with("emit ")) {
        auto emitted = window.emit(line.substr(5), "null");
        print(emitted ? nlohmann::json{{"result", nullptr}} : nlohmann::json{{"error", emitted.error()}});
      } else if (line == "close") {
        window.post([] { window.close(); });
        return;
      } else {
        window.post([line] { window.evaluate(line, report); });
      }
    }
    window.post([] { window.close(); });
  }).detach();
  sonaquill::run(platform->platform(), window, sonaquill::page_assets(),
                 sonaquill::xdg_opener(platform->platform().processes));
}
