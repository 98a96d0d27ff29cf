/*
 * Drives the get_settings and update_settings commands through CommandFixture and checks the JSON
 * replies, how many times the settings were saved, and the exact error texts. An accepted update
 * is stored, saved, and then applied to the engine's master volume, mute and tone. A tone change
 * closes or reopens the loopback capture, depending on whether playback is running. A rejected
 * record changes nothing. A failed save keeps the new record in memory but leaves the engine
 * alone. Device-level values in a record reach the device list only at its next listing.
 */
#include "commands/settings_commands.h"

#include <gtest/gtest.h>

#include "commands/command_replies.h"
#include "support/command_fixture.h"

namespace sonaquill {
namespace {

using nlohmann::json;
using test::CommandFixture;

// Compact JSON for a default AppSettings, members in record order, with buffer_size_frames as
// null.
constexpr std::string_view kDefaultReply =
    R"({"selected_device_ids":[],"device_volumes":{},"device_mutes":{},"device_delays":{},"master_volume":1.0,)"
    R"("master_mute":false,"tone_type":"system_loopback","buffer_size_frames":null,"theme":"dark","auto_reconnect":true})";

// A complete record as the page sends it back.
json full_record() {
  // Sets all ten members, most of them to values other than the defaults, so a round trip shows
  // each member surviving.
  return {{"selected_device_ids", {"id-a"}},
          {"device_volumes", {{"id-a", 0.5}}},
          {"device_mutes", {{"id-a", false}}},
          {"device_delays", {{"id-a", 20}}},
          {"master_volume", 0.75},
          {"master_mute", false},
          {"tone_type", "system_loopback"},
          {"buffer_size_frames", 512},
          {"theme", "light"},
          {"auto_reconnect", false}};
}

// Every argument error for this command starts with this fixed prefix.
std::string invalid_settings(std::string_view detail) {
  return "invalid args `newSettings` for command `update_settings`: " + std::string(detail);
}

class SettingsCommands : public testing::Test {
 protected:
  // Checks that the fixture produced a reply at all, then unwraps it. An empty CommandReply stands
  // in when there is none, so the test goes on to its own checks.
  CommandReply update(json record) {
    auto reply = f.call("update_settings", {{"newSettings", std::move(record)}});
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(CommandReply{});
  }
  // Both value() calls throw if the command gave no reply or an error, which fails the test.
  json get() { return json::parse(f.call("get_settings").value().value()); }

  CommandFixture f;
};

TEST_F(SettingsCommands, GetSettingsOnAFirstRunRepliesTheDefaults) {
  EXPECT_EQ(f.call("get_settings"), CommandReply(std::string(kDefaultReply)));
  EXPECT_EQ(f.saves(), 0u);
}

// An unknown member is accepted but dropped. The reply, the stored record and the saved record all
// equal the ten known members, and each update saves once.
TEST_F(SettingsCommands, UpdateStoresSavesAndRepliesTheRecord) {
  json record = full_record();
  record["unknown_member"] = {{"any", {1, 2, 3}}};
  auto reply = update(record);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  record.erase("unknown_member");
  EXPECT_EQ(json::parse(*reply), record);
  EXPECT_EQ(get(), record);
  EXPECT_EQ(f.saved_settings(), f.settings());
  EXPECT_EQ(f.saves(), 1u);

  // The record that get_settings gave, sent back unchanged, is saved again.
  ASSERT_TRUE(update(get()).has_value());
  EXPECT_EQ(f.saves(), 2u);
  EXPECT_EQ(get(), record);
}

// buffer_size_frames is the one member that may be missing from an object record; it is then
// stored as an empty optional and replied as null.
TEST_F(SettingsCommands, MissingBufferSizeIsStoredAsNone) {
  json record = full_record();
  record.erase("buffer_size_frames");
  auto reply = update(record);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_TRUE(json::parse(*reply)["buffer_size_frames"].is_null());
  EXPECT_FALSE(f.settings().buffer_size_frames.has_value());
}

// Only the first problem is reported. without_two names device_mutes, which comes before
// auto_reconnect. two_bad names master_volume, which is checked before theme.
TEST_F(SettingsCommands, UnreadableRecordsAreRejectedWithTheReadersTextAndChangeNothing) {
  auto with = [](std::string key, json value) {
    json r = full_record();
    r[std::move(key)] = std::move(value);
    return r;
  };
  json without_two = full_record();
  without_two.erase("device_mutes");
  without_two.erase("auto_reconnect");
  json two_bad = with("master_volume", "loud");
  two_bad["theme"] = 5;
  json nine = json::array();
  json eleven = json::array();
  // A record may also be an array of the member values in field order. eleven takes the ten values
  // from full_record and then gets an eleventh, and nine keeps the first nine.
  for (auto name : kAppSettingsFieldNames) eleven.push_back(full_record()[std::string(name)]);
  for (int i = 0; i < 9; ++i) nine.push_back(eleven[i]);
  eleven.push_back(true);

  struct Case {
    json record;
    std::string detail;
  };
  const Case cases[] = {
      {nullptr, "invalid type: null, expected struct AppSettings"},
      {json::object(), "missing field `selected_device_ids`"},
      {without_two, "missing field `device_mutes`"},
      {two_bad, R"(invalid type: string "loud", expected f32)"},
      {with("theme", 5), "invalid type: integer `5`, expected a string"},
      {with("device_delays", {{"id-a", -1}}), "invalid value: integer `-1`, expected u32"},
      {with("device_delays", {{"id-a", 12.5}}), "invalid type: floating point `12.5`, expected u32"},
      {with("tone_type", "Sine440"),
       "unknown variant `Sine440`, expected one of `system_loopback`, `melody_arpeggio`, `major_chord`, `sine440`, "
       "`sine880`, `pink_noise`, `white_noise`"},
      {nine, "invalid length 9, expected struct AppSettings with 10 elements"},
      {eleven, "invalid length 11, expected fewer elements in array"},
  };
  // SCOPED_TRACE prints the record on failure. After all ten rejections, the settings must still
  // be the defaults and nothing may have been saved.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record.dump());
    EXPECT_EQ(update(c.record), CommandReply(std::unexpected(invalid_settings(c.detail))));
  }
  EXPECT_EQ(f.settings(), AppSettings{});
  EXPECT_EQ(f.saves(), 0u);

  // Calling with no newSettings key at all gives a different detail text after the same prefix.
  EXPECT_EQ(
      f.call("update_settings"),
      CommandReply(std::unexpected(invalid_settings("command update_settings missing required key newSettings"))));
}

// Settings and the saved file keep the value as given (1.5 stays 1.5), while the engine clamps it
// into 0..1, so 1.5 becomes 1.0 and -1.0 becomes 0.0.
TEST_F(SettingsCommands, MasterVolumeIsStoredAsGivenAndClampedInTheEngine) {
  for (auto [given, engine] : {std::pair{1.5, 1.0f}, std::pair{-1.0, 0.0f}, std::pair{0.3, 0.3f}}) {
    SCOPED_TRACE(given);
    json record = full_record();
    record["master_volume"] = given;
    auto reply = update(record);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(json::parse(*reply)["master_volume"], given);
    EXPECT_EQ(f.saved_settings().value().master_volume, static_cast<float>(given));
    EXPECT_EQ(f.state->audio_manager.lock()->master_volume(), engine);
  }
}

// A virtual CABLE endpoint plus a default real endpoint, listed and playing on "id-a", give an
// open loopback capture.
TEST_F(SettingsCommands, ToneChangesCloseOrRestartTheCaptureAsPlaybackAllows) {
  f.add_endpoint("id-v", "CABLE Input (VB-Audio Virtual Cable)");
  f.add_endpoint("id-a", "Speakers (Realtek)", true);
  f.list();
  f.play({"id-a"});
  auto capture_open = [&] { return f.state->audio_manager.lock()->has_capture(); };
  ASSERT_TRUE(capture_open());

  // Switching to a tone while playing closes the capture but keeps Playing. The mute is applied
  // through to the stream's volume cell, which reads 0.
  json record = full_record();
  record["master_mute"] = true;
  record["tone_type"] = "sine440";
  ASSERT_TRUE(update(record).has_value());
  {
    auto engine = f.state->audio_manager.lock();
    EXPECT_FALSE(engine->has_capture());
    EXPECT_EQ(engine->status(), PlaybackStatus::Playing);
    EXPECT_EQ(engine->tone_type(), ToneType::Sine440);
    EXPECT_TRUE(engine->master_mute());
    EXPECT_EQ(engine->streams().at("id-a").cells->volume.load(), 0.0f);  // volumes applied
  }

  record["tone_type"] = "system_loopback";
  ASSERT_TRUE(update(record).has_value());
  EXPECT_TRUE(capture_open());

  ASSERT_TRUE(f.call("pause_playback")->has_value());
  // A tone may also be given in object form, as {"pink_noise": null}.
  record["tone_type"] = {{"pink_noise", nullptr}};
  ASSERT_TRUE(update(record).has_value());
  EXPECT_FALSE(capture_open());
  record["tone_type"] = "system_loopback";
  ASSERT_TRUE(update(record).has_value());
  EXPECT_FALSE(capture_open());  // paused: the tone changes, nothing starts
  EXPECT_EQ(f.state->audio_manager.lock()->tone_type(), ToneType::SystemLoopback);
}

// The settings folder is read-only, so the save fails with the OS error text.
TEST_F(SettingsCommands, FailedSaveIsReportedKeepsTheRecordAndLeavesTheEngine) {
  f.fake.file_system.set_read_only("/home/tester/AppData/Roaming/Sonaquill");
  json record = full_record();
  record["master_volume"] = 0.2;
  record["master_mute"] = true;
  record["tone_type"] = "white_noise";
  EXPECT_EQ(update(record),
            CommandReply(std::unexpected(
                std::string("Persistence or configuration error: Failed to write settings to "
                            "/home/tester/AppData/Roaming/Sonaquill/settings.json: Permission denied (os error 13)"))));
  // get_settings still returns the new record, yet the engine keeps its old volume, mute and tone,
  // so the engine is changed only after a successful save.
  EXPECT_EQ(get(), record);
  auto engine = f.state->audio_manager.lock();
  EXPECT_EQ(engine->master_volume(), 1.0f);
  EXPECT_FALSE(engine->master_mute());
  EXPECT_EQ(engine->tone_type(), ToneType::SystemLoopback);
}

// An update leaves the listed devices and the engine's per-device volume alone. The stored 0.5 for
// "id-a" shows up only when the devices are listed again.
TEST_F(SettingsCommands, UpdateTellsNeitherTheDeviceListNorTheEnginesDeviceValues) {
  f.add_endpoint("id-a", "Speakers (Realtek)", true);
  f.list();
  auto devices = f.devices();
  ASSERT_TRUE(update(full_record()).has_value());
  EXPECT_EQ(f.devices(), devices);
  EXPECT_EQ(f.state->audio_manager.lock()->device_volume("id-a"), std::nullopt);
  // The next listing reads the stored values.
  EXPECT_EQ(f.list()[0]["software_volume"], 0.5);
}

}  // namespace
}  // namespace sonaquill
