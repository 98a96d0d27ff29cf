// The whole program under a storm: bursts of pipelined lines of every kind (the 27 commands,
// devices unplugged and plugged, default changes, sound fed in) against a virtual speaker and
// four playing devices. Every line is answered, and the program ends cleanly with nothing on
// standard error, so a sanitizer build of the simulation host (tsan in scripts/test) reports
// nothing. Duration: SONAQUILL_SOAK_SECONDS (default 5).

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "commands/app_settings.h"
#include "commands/app_settings_reader.h"
#include "commands/settings_file.h"
#include "sim_process.h"
#include "support/temp_dir.h"

namespace sonaquill {
namespace {

using namespace std::chrono_literals;
using test::json;
using test::SimProcess;

constexpr const char* kSpeakerId = "{0.0.0.00000000}.{5e1d0c3b-7a1f-4c2e-9d3a-0b1c2d3e4f50}";
constexpr std::size_t kBurst = 40;
// Under ThreadSanitizer the program runs several times slower.
constexpr auto kAnswerTimeout = 60s;

json endpoint(const std::string& id, const std::string& name, const json& format = json::object()) {
  json e = {{"id", id}, {"name", name}, {"volume", 0.5}, {"mute", false}};
  e.update(format);
  return e;
}

const std::vector<json>& devices() {
  static const std::vector<json> all = {
      endpoint("spk", "Speakers"),
      endpoint("usb", "USB DAC", {{"sample_format", "I16"}, {"sample_rate", 44100}, {"channels", 1}}),
      endpoint("hdmi", "LG TV (HDMI)", {{"channels", 6}}),
      endpoint("bt", "Headset (Bluetooth)", {{"sample_rate", 96000}, {"enumerator", "BTHENUM"}}),
  };
  return all;
}

// The lines a burst draws from, given the random source and the ids plugged in now.
class LineMaker {
 public:
  explicit LineMaker(std::uint32_t seed) : random_(seed) {
    for (const json& d : devices()) present_.insert(d["id"].get<std::string>());
  }

  json next() {
    static const std::array<std::string, 14> kNoArgs = {"get_audio_devices",
                                                        "refresh_audio_devices",
                                                        "select_all_devices",
                                                        "deselect_all_devices",
                                                        "start_playback",
                                                        "pause_playback",
                                                        "resume_playback",
                                                        "stop_playback",
                                                        "get_playback_state",
                                                        "get_settings",
                                                        "activate_sonaquill_routing",
                                                        "open_windows_sound_settings",
                                                        "configure_virtual_speaker_name",
                                                        "install_virtual_speaker_driver"};
    switch (pick(16)) {
      case 0: return invoke(kNoArgs[pick(14)]);
      case 1: return invoke("select_output_device", {{"deviceId", any_id()}});
      case 2: return invoke("deselect_output_device", {{"deviceId", any_id()}});
      case 3: return invoke("set_device_volume", {{"deviceId", any_id()}, {"volume", pick(120) / 100.0}});
      case 4: return invoke("set_device_mute", {{"deviceId", any_id()}, {"mute", pick(2) == 0}});
      case 5: return invoke("set_device_delay", {{"deviceId", any_id()}, {"delayMs", pick(600)}});
      case 6: {
        static const std::array<std::string, 5> kEffects = {"none", "spatial_3d", "bass", "concert_hall", "vocal"};
        return invoke("set_device_audio_effect", {{"deviceId", any_id()}, {"effect", kEffects[pick(5)]}});
      }
      case 7: return invoke("set_master_volume", {{"volume", pick(110) / 100.0}});
      case 8: return invoke("set_master_mute", {{"mute", pick(4) == 0}});
      case 9: {
        static const std::array<std::string, 3> kTones = {"system_loopback", "sine440", "pink_noise"};
        return invoke("set_tone_type", {{"toneType", kTones[pick(3) == 0 ? 1 + pick(2) : 0]}});
      }
      case 10: return invoke("set_capture_device", {{"deviceName", pick(2) == 0 ? json(nullptr) : json("Sonaquill")}});
      case 11: return invoke("test_output_device", {{"deviceId", any_id()}});
      case 12: return invoke("set_default_output_device", {{"deviceId", any_id()}});
      case 13: return invoke("update_settings", {{"newSettings", record()}});
      case 14: return device_change();
      default: return {{"sim", "feed"}, {"level", pick(50) / 100.0}, {"ms", pick(20)}};
    }
  }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  static json invoke(const std::string& name, json args = json::object()) {
    return {{"invoke", name}, {"args", std::move(args)}};
  }

  std::string any_id() {
    if (pick(8) == 0) return pick(2) == 0 ? kSpeakerId : "nowhere";
    return devices()[pick(devices().size())]["id"];
  }

  json record() {
    json selected = json::array();
    for (const json& d : devices()) {
      if (pick(2) == 0) selected.push_back(d["id"]);
    }
    return {{"selected_device_ids", selected},          {"device_volumes", {{"usb", pick(100) / 100.0}}},
            {"device_mutes", json::object()},           {"device_delays", {{"hdmi", pick(500)}}},
            {"master_volume", pick(100) / 100.0},       {"master_mute", false},
            {"tone_type", "system_loopback"},           {"buffer_size_frames", nullptr},
            {"theme", pick(2) == 0 ? "dark" : "light"}, {"auto_reconnect", true}};
  }

  // A device goes or comes back, or the user picks a default; always one that the machine
  // can do, so the answer is ok.
  json device_change() {
    const json& d = devices()[pick(devices().size())];
    const std::string id = d["id"];
    if (pick(3) == 0 && present_.contains(id)) return {{"sim", "set_default"}, {"id", id}};
    if (present_.erase(id) > 0) return {{"sim", "unplug"}, {"id", id}};
    present_.insert(id);
    return {{"sim", "plug"}, {"endpoint", d}};
  }

  std::mt19937 random_;
  std::set<std::string> present_;
};

// What an answer to `line` may be.
bool answers(const json& line, const json& answer) {
  if (line.contains("invoke")) return answer.contains("reply") || answer.contains("reject");
  return answer == json{{"ok", true}};
}

TEST(Soak, BurstsOfEveryKindAreAllAnsweredAndTheProgramEndsCleanly) {
  const long seconds = test::env_count("SONAQUILL_SOAK_SECONDS", 5);
  const auto seed = static_cast<std::uint32_t>(test::env_count("SONAQUILL_SOAK_SEED", std::random_device{}()));
  SCOPED_TRACE("seed " + std::to_string(seed));

  json endpoints = json::array({endpoint(kSpeakerId, "Sonaquill Virtual Speaker")});
  json selected = json::array();
  for (const json& d : devices()) {
    endpoints.push_back(d);
    selected.push_back(d["id"]);
  }
  test::TempDir dir;
  const std::filesystem::path file = dir.path() / "app" / "Sonaquill" / "settings.json";
  std::filesystem::create_directories(file.parent_path());
  AppSettings saved;
  saved.selected_device_ids = selected.get<std::vector<std::string>>();
  std::ofstream(file) << settings_json(saved, JsonStyle::Pretty);

  SimProcess sim(dir.path(), {{"endpoints", endpoints}, {"default", "spk"}, {"default_comm", "spk"}});
  // Start-up routing plays the four saved devices.
  json playback;
  for (auto until = std::chrono::steady_clock::now() + kAnswerTimeout;
       playback["active_stream_count"] != 4 && std::chrono::steady_clock::now() < until;) {
    ASSERT_TRUE(sim.send({{"invoke", "get_playback_state"}}));
    std::optional<json> answer = sim.next_answer(kAnswerTimeout);
    ASSERT_TRUE(answer && answer->contains("reply")) << sim.error_output();
    playback = (*answer)["reply"];
  }
  ASSERT_EQ(playback["active_stream_count"], 4) << playback.dump();

  LineMaker maker(seed);
  std::size_t lines = 0, bursts = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    std::vector<json> burst;
    for (std::size_t i = 0; i < kBurst; ++i) {
      burst.push_back(maker.next());
      ASSERT_TRUE(sim.send(burst.back())) << "the program stopped reading:\n" << sim.error_output();
    }
    for (const json& line : burst) {
      std::optional<json> answer = sim.next_answer(kAnswerTimeout);
      ASSERT_TRUE(answer) << "no answer to " << line.dump() << "\n" << sim.error_output();
      ASSERT_TRUE(answers(line, *answer)) << line.dump() << " was answered " << answer->dump();
    }
    lines += burst.size();
    ++bursts;
  }

  // What the page reads and what the next start would load agree.
  ASSERT_TRUE(sim.send({{"invoke", "get_settings"}}));
  std::optional<json> settings = sim.next_answer(kAnswerTimeout);
  ASSERT_TRUE(settings && settings->contains("reply"));
  std::ifstream in(file);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::optional<AppSettings> stored = app_settings_from_file_text(text);
  const std::expected<AppSettings, std::string> replied = app_settings_from_value((*settings)["reply"]);
  ASSERT_TRUE(stored) << text;
  ASSERT_TRUE(replied) << replied.error();
  EXPECT_EQ(*stored, *replied);

  std::optional<test::ExitStatus> status = sim.quit(kAnswerTimeout);
  ASSERT_TRUE(status) << "no clean quit:\n" << sim.error_output();
  EXPECT_TRUE(status->clean_exit(0)) << "signaled " << status->signaled << " value " << status->value;
  EXPECT_EQ(sim.error_output(), "");
  std::cout << seconds << " s (seed " << seed << "): " << bursts << " bursts, " << lines << " lines answered, "
            << sim.events() << " events\n";
}

}  // namespace
}  // namespace sonaquill
