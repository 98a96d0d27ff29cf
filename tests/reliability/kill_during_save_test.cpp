// settings.json when the program is killed (SIGKILL) at random moments while it saves as
// fast as it can. Trials: SONAQUILL_KILL_TRIALS (default 20).

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "commands/app_settings.h"
#include "commands/settings_file.h"
#include "sim_process.h"
#include "support/temp_dir.h"

namespace sonaquill {
namespace {

using namespace std::chrono_literals;
using test::json;
using test::SimProcess;

// Save number n is written as the master volume n / 2^20, which a 32-bit float holds exactly.
constexpr double kSaveScale = 1 << 20;
constexpr std::size_t kLinesInFlight = 16;

double volume_of(std::int64_t save) { return static_cast<double>(save) / kSaveScale; }
std::int64_t save_of(float volume) { return std::llround(static_cast<double>(volume) * kSaveScale); }

// Save number n: a master-volume change, or every third time a whole record through
// update_settings; both rewrite settings.json before they answer.
json save_line(std::int64_t save) {
  if (save % 3 != 0) {
    return {{"invoke", "set_master_volume"}, {"args", {{"volume", volume_of(save)}}}};
  }
  json record = {{"selected_device_ids", json::array({"spk"})},
                 {"device_volumes", {{"spk", 0.5}}},
                 {"device_mutes", {{"spk", save % 2 == 0}}},
                 {"device_delays", {{"spk", save % 500}}},
                 {"master_volume", volume_of(save)},
                 {"master_mute", false},
                 {"tone_type", "system_loopback"},
                 {"buffer_size_frames", nullptr},
                 {"theme", "save " + std::to_string(save)},
                 {"auto_reconnect", true}};
  return {{"invoke", "update_settings"}, {"args", {{"newSettings", std::move(record)}}}};
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(KillDuringSave, SettingsFileStaysWholeAndNeverOlderThanTheLastAnsweredSave) {
  const long trials = test::env_count("SONAQUILL_KILL_TRIALS", 20);
  const auto seed = static_cast<std::uint32_t>(test::env_count("SONAQUILL_KILL_SEED", std::random_device{}()));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> kill_after_ms(0, 300);

  test::TempDir dir;
  const json scenario = {{"endpoints", json::array({{{"id", "spk"}, {"name", "Speakers"}}})}, {"default", "spk"}};
  const std::filesystem::path file = dir.path() / "app" / "Sonaquill" / "settings.json";
  std::filesystem::path temporary = file;
  temporary += ".tmp";

  std::int64_t sent = 0;                     // saves sent (numbered from 1), over all trials
  std::int64_t answered = 0;                 // saves answered
  std::int64_t last_answered = 0;            // the number of the last save answered
  std::int64_t start_reads = save_of(1.0f);  // what the next start must read: the defaults without a file
  long read_back = 0, cut_short = 0;

  for (long trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial) + ", seed " + std::to_string(seed));
    SimProcess sim(dir.path(), scenario);
    const auto kill_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(kill_after_ms(random));

    // A fresh start first reads back what the last kill left (save 0 stands for that line).
    ASSERT_TRUE(sim.send({{"invoke", "get_settings"}}));
    std::deque<std::int64_t> in_flight = {0};
    while (std::chrono::steady_clock::now() < kill_at) {
      while (in_flight.size() < kLinesInFlight) {
        ASSERT_TRUE(sim.send(save_line(++sent)));
        in_flight.push_back(sent);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kill_at - std::chrono::steady_clock::now());
      std::optional<json> answer = sim.next_answer(std::max(left, 1ms));
      if (!answer) continue;  // the moment came first
      const std::int64_t save = in_flight.front();
      in_flight.pop_front();
      ASSERT_TRUE(answer->contains("reply")) << answer->dump();
      if (save == 0) {
        ++read_back;
        const float volume = (*answer)["reply"]["master_volume"].get<float>();
        EXPECT_EQ(start_reads, save_of(volume)) << "the start read what the last kill left";
      } else {
        ++answered;
        last_answered = save;
      }
    }
    sim.kill();

    cut_short += std::filesystem::exists(temporary) ? 1 : 0;
    std::optional<std::string> text = read_text(file);
    if (!text) {
      ASSERT_EQ(last_answered, 0) << "settings.json is gone after a save was answered";
      start_reads = save_of(1.0f);
      continue;
    }
    std::optional<AppSettings> record = app_settings_from_file_text(*text);
    ASSERT_TRUE(record) << "settings.json is not whole:\n" << *text;
    const std::int64_t save = save_of(record->master_volume);
    ASSERT_GE(save, last_answered) << "settings.json is older than the last answered save";
    ASSERT_LE(save, sent);
    start_reads = save;
  }

  std::cout << trials << " kills (seed " << seed << "): " << answered << " saves answered of " << sent << " sent; "
            << read_back << " starts read the file back; " << cut_short << " kills left a temporary file behind\n";
}

}  // namespace
}  // namespace sonaquill
