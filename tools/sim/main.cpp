// sonaquill-sim SCENARIO.json: the whole native side on a simulated Windows machine, with a
// headless window whose page is standard input and output. See README.md.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/run.h"
#include "platform/fake/headless_window.h"
#include "platform/posix_threads.h"
#include "scenario.h"
#include "sim_machine.h"
#include "sim_protocol.h"

namespace sonaquill::sim {
namespace {

// Real threads, with the scenario's thread failures. Every detached body after the first
// (the watcher's) starts its work once the watcher listens, so that the start-up routing's
// default switches are always heard.
class SimThreads final : public Threads {
 public:
  SimThreads(const SimFaults& fail, SimMachine& machine)
      : fail_config_(fail.configuration_thread), fail_spawn_(fail.spawn_thread), machine_(machine) {}

  bool run_with_stack(std::size_t stack_bytes, std::function<void()> body) override {
    return !fail_config_ && real_.run_with_stack(stack_bytes, std::move(body));
  }
  bool spawn_detached(std::function<void()> body) override {
    std::size_t index = spawns_++;
    if (fail_spawn_ && index >= *fail_spawn_) return false;
    if (index == 0) return real_.spawn_detached(std::move(body));
    return real_.spawn_detached([this, body = std::move(body)] {
      machine_.await_listener();
      body();
    });
  }

 private:
  PosixThreads real_;
  bool fail_config_;
  std::optional<std::size_t> fail_spawn_;
  SimMachine& machine_;
  std::atomic<std::size_t> spawns_{0};
};

class RefusingPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "refusing"; }
  std::expected<void, std::string> initialize(const AppHandle&) override { return std::unexpected("refused by the scenario"); }
  bool handle(CommandCall&) override { return false; }
};

int fail_usage(const std::string& text) {
  std::cerr << "sonaquill-sim: " << text << "\n";
  return 2;
}

int sim_main(int argc, char** argv) {
  if (argc != 2) return fail_usage("usage: sonaquill-sim SCENARIO.json");
  std::ifstream file(argv[1]);
  if (!file) return fail_usage(std::string("cannot open ") + argv[1]);
  nlohmann::json document = nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return fail_usage(std::string(argv[1]) + " is not JSON");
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
  static SimThreads threads(scenario->fail, machine);

  StartupFaults faults;
  faults.register_state_twice = scenario->fail.manage_twice;
  if (scenario->fail.plugin) faults.extra_plugins.push_back(std::make_unique<RefusingPlugin>());

  std::thread([] { serve(std::cin, machine, window, out); }).detach();
  run(machine.platform(), window, threads, std::move(faults));
}

}  // namespace
}  // namespace sonaquill::sim

int main(int argc, char** argv) { return sonaquill::sim::sim_main(argc, argv); }
