#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/subprocess.h"

namespace sonaquill::test {

using nlohmann::json;

// A count from the environment (the longer modes), or `fallback` when unset or not a number.
inline long env_count(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return (end != text && *end == '\0' && value > 0) ? value : fallback;
}

// One sonaquill-sim process on a folder that outlives it: `folder`/app is its app_data and
// `folder` its working directory. Lines may be sent ahead of their answers (the pipe holds
// them); answers come back in order, with event lines counted and passed over.
class SimProcess {
 public:
  SimProcess(const std::filesystem::path& folder, json scenario) {
    scenario["app_data"] = (folder / "app").string();
    scenario["working_dir"] = folder.string();
    const std::filesystem::path file = folder / "scenario.json";
    std::ofstream(file) << scenario.dump();
    auto started = Subprocess::start({SONAQUILL_SIM_PATH, file.string()});
    if (!started) {
      ADD_FAILURE() << started.error();
      return;
    }
    process_ = *std::move(started);
  }

  bool send(const json& line) { return process_ && process_->write_line(line.dump()); }

  // The next line that is not an event; nullopt at the end of output or after `timeout`.
  std::optional<json> next_answer(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (process_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      std::optional<std::string> text = process_->read_line(std::max(left, std::chrono::milliseconds(0)));
      if (!text) return std::nullopt;
      json line = json::parse(*text, nullptr, /*allow_exceptions=*/false);
      if (!line.is_object()) {
        ADD_FAILURE() << "not one JSON object: " << text->substr(0, 200);
        return std::nullopt;
      }
      if (!line.contains("event")) return line;
      ++events_;
    }
    return std::nullopt;
  }

  // SIGKILL, and the child reaped.
  void kill() { process_.reset(); }

  // Ends the session with a quit line; the exit status, or nullopt when the process did not
  // answer and end in time.
  std::optional<ExitStatus> quit(std::chrono::milliseconds timeout) {
    if (!send({{"sim", "quit"}})) return std::nullopt;
    std::optional<json> answer = next_answer(timeout);
    if (answer != json{{"ok", true}}) return std::nullopt;
    return process_->wait(timeout);
  }

  // Standard error, once the process has ended.
  std::string error_output() { return process_ ? process_->error_output() : std::string(); }
  std::size_t events() const { return events_; }

 private:
  std::unique_ptr<Subprocess> process_;
  std::size_t events_ = 0;
};

}  // namespace sonaquill::test
