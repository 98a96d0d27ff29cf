// sonaquill-sim [--serve PORT] SCENARIO.json: the whole native side on a simulated Windows
// machine, with a headless window whose page is standard input and output, and in browser
// mode also the real page over HTTP. See README.md.

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "adapters/fake/window/headless_window.h"
#include "adapters/linux/system/system_opener.h"
#include "adapters/linux/system/threads.h"
#include "app/page_assets.h"
#include "app/run.h"
#include "scenario.h"
#include "serve_window.h"
#include "sim_machine.h"
#include "sim_protocol.h"

namespace sonaquill::sim {
namespace {

class RefusingPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "refusing"; }
  std::expected<void, std::string> initialize(const AppHandle&) override {
    return std::unexpected("refused by the scenario");
  }
  bool handle(CommandCall&) override { return false; }
};

int fail_usage(const std::string& text) {
  std::cerr << "sonaquill-sim: " << text << "\n";
  return 2;
}

int sim_main(int argc, char** argv) {
  std::optional<std::uint16_t> serve_port;
  if (argc == 4 && std::string_view(argv[1]) == "--serve") {
    unsigned port = 0;
    auto [end, error] = std::from_chars(argv[2], argv[2] + std::strlen(argv[2]), port);
    if (error != std::errc() || *end != '\0' || port > 65535) return fail_usage(std::string("bad port ") + argv[2]);
    serve_port = static_cast<std::uint16_t>(port);
    if (page_assets().empty()) {
      return fail_usage(
          "built without the page, so there is nothing to serve: build the page with "
          "`cd web && npm ci && npm run build`, then configure and build again");
    }
    argv += 2;
  } else if (argc != 2) {
    return fail_usage("usage: sonaquill-sim [--serve PORT] SCENARIO.json");
  }
  const char* scenario_path = argv[1];
  std::ifstream file(scenario_path);
  if (!file) return fail_usage(std::string("cannot open ") + scenario_path);
  nlohmann::json document = nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return fail_usage(std::string(scenario_path) + " is not JSON");
  auto scenario = parse_scenario(document);
  if (!scenario) return fail_usage(scenario.error());
  if (scenario->working_dir && ::chdir(scenario->working_dir->c_str()) != 0) {
    return fail_usage("cannot enter working_dir " + scenario->working_dir->string());
  }

  // Everything below lives until the process ends: run() never returns.
  static SimMachine machine(*scenario);
  static LineWriter out;
  static fake::HeadlessWindow window([](std::string_view name, std::string_view payload) { out.event(name, payload); });
  if (scenario->fail.emit) window.fail_emit("no page is listening");

  StartupFaults faults;
  faults.register_state_twice = scenario->fail.manage_twice;
  if (scenario->fail.plugin) faults.extra_plugins.push_back(std::make_unique<RefusingPlugin>());

  // The page's side reads standard input on a thread of its own, outside the scenario's
  // thread failures.
  PosixThreads reader;
  if (!reader.spawn_detached([] { serve(std::cin, machine, window, out); }))
    return fail_usage("cannot start the reader");
  // The simulated machine opens addresses the freedesktop way, through its process launcher.
  Platform& platform = machine.platform();
  if (!serve_port) run(platform, window, page_assets(), xdg_opener(platform.processes), std::move(faults));
  static ServeWindow served(window, page_assets(), *serve_port, [](const std::string& url) {
    nlohmann::json line = {{"serving", url}};
    out.write(line.dump());
  });
  run(platform, served, page_assets(), xdg_opener(platform.processes), std::move(faults));
}

}  // namespace
}  // namespace sonaquill::sim

int main(int argc, char** argv) { return sonaquill::sim::sim_main(argc, argv); }
