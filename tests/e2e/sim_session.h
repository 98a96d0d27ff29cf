#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace sonaquill::test {

using nlohmann::json;
using namespace std::chrono_literals;

// One sonaquill-sim process on a scenario, in a fresh folder that holds its app_data
// ("app") and is its working directory. Every line it prints must be one JSON object;
// event lines are collected apart from the answers.
class SimSession {
 public:
  // `scenario` without app_data and working_dir; `settings_json`, when given, is written
  // as the settings file before the start.
  explicit SimSession(json scenario, std::optional<std::string> settings_json = std::nullopt) {
    scenario["app_data"] = (dir_.path() / "app").string();
    scenario["working_dir"] = dir_.path().string();
    if (settings_json) {
      std::filesystem::create_directories(settings_folder());
      std::ofstream(settings_file()) << *settings_json;
    }
    std::ofstream(dir_.path() / "scenario.json") << scenario.dump();
    auto started = Subprocess::start({SONAQUILL_SIM_PATH, (dir_.path() / "scenario.json").string()});
    if (!started) {
      ADD_FAILURE() << started.error();
      return;
    }
    process_ = *std::move(started);
  }

  std::filesystem::path settings_folder() const { return dir_.path() / "app" / "Sonaquill"; }
  std::filesystem::path settings_file() const { return settings_folder() / "settings.json"; }

  // Sends one line and returns its answer (the first line that is not an event).
  json request(const json& line) { return request_text(line.dump()); }

  // The same for a line given as raw text, which need not be JSON.
  json request_text(const std::string& line) {
    if (!process_ || !process_->write_line(line)) return json();
    for (;;) {
      std::optional<json> next = next_line(10s);
      if (!next) return json();
      if (!next->contains("event")) return *next;
      events_.push_back(*std::move(next));
    }
  }

  json invoke(const std::string& name, json args = json::object()) {
    return request({{"invoke", name}, {"args", std::move(args)}});
  }
  json state() { return request({{"sim", "state"}})["state"]; }

  // Waits until `count` events of this name have come in all, reading further lines.
  bool wait_for_events(const std::string& name, std::size_t count = 1, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (event_count(name) < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      std::optional<json> next = next_line(left);
      if (!next) return false;
      if (!next->contains("event")) {
        ADD_FAILURE() << "unexpected answer " << next->dump();
        continue;
      }
      events_.push_back(*std::move(next));
    }
    return true;
  }

  std::size_t event_count(const std::string& name) const {
    std::size_t n = 0;
    for (const json& e : events_) n += e["event"] == name ? 1 : 0;
    return n;
  }
  const std::vector<json>& events() const { return events_; }
  void forget_events() { events_.clear(); }

  // The start-up routing pass ends with this event.
  bool wait_for_startup() { return wait_for_events("device-state-changed"); }

  std::optional<ExitStatus> wait_exit() { return process_ ? process_->wait(10s) : std::nullopt; }
  std::string error_output() { return process_->error_output(); }
  // Whatever the process printed after its last answer, up to its end.
  std::vector<std::string> remaining_output() {
    std::vector<std::string> lines;
    while (auto line = process_->read_line(5s)) lines.push_back(*line);
    return lines;
  }

 private:
  std::optional<json> next_line(std::chrono::milliseconds timeout) {
    std::optional<std::string> text = process_->read_line(timeout);
    if (!text) return std::nullopt;
    json line = json::parse(*text, nullptr, false);
    EXPECT_TRUE(line.is_object()) << "not one JSON object: " << *text;
    return line;
  }

  TempDir dir_;
  std::unique_ptr<Subprocess> process_;
  std::vector<json> events_;
};

}  // namespace sonaquill::test
