/*
 * Tests the per-device tuning commands, called by name with JSON arguments through CommandFixture.
 * Volume, mute and delay are checked wherever they land: the listed device record, the engine's
 * per-device values, the live stream cells, and the settings both in memory and in the saved file.
 * The audio effect must touch the engine alone. parse_audio_effect is checked against a table of
 * names. Clamping, signed zero, unknown ids, streams built after values are set, and a failed save
 * are covered.
 */
#include "commands/device_tuning_commands.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/command_fixture.h"

namespace sonaquill {
namespace {

using nlohmann::json;
using test::CommandFixture;

// One input name and the effect it must parse to.
struct EffectCase {
  std::string name;
  AudioEffect effect;
};

class ParseAudioEffect : public testing::TestWithParam<EffectCase> {};

TEST_P(ParseAudioEffect, LowerCasesAndMatchesWholeNames) {
  EXPECT_EQ(parse_audio_effect(GetParam().name), GetParam().effect) << '"' << GetParam().name << '"';
}

// Letter case does not matter and several aliases share an effect, but the whole name must match.
// Padding spaces, the joined "bassboost" and the empty string all give None.
INSTANTIATE_TEST_SUITE_P(
    Names, ParseAudioEffect,
    testing::Values(EffectCase{"spatial_3d", AudioEffect::Spatial3d}, EffectCase{"3D", AudioEffect::Spatial3d},
                    EffectCase{"Spatial", AudioEffect::Spatial3d}, EffectCase{"BASS", AudioEffect::BassBoost},
                    EffectCase{"bass_boost", AudioEffect::BassBoost}, EffectCase{"Reverb", AudioEffect::ConcertHall},
                    EffectCase{"concert", AudioEffect::ConcertHall},
                    EffectCase{"concert_hall", AudioEffect::ConcertHall},
                    EffectCase{"Voice", AudioEffect::VocalClarity}, EffectCase{"vocal", AudioEffect::VocalClarity},
                    EffectCase{"vocal_clarity", AudioEffect::VocalClarity}, EffectCase{"none", AudioEffect::None},
                    EffectCase{"", AudioEffect::None}, EffectCase{" bass", AudioEffect::None},
                    EffectCase{"bass ", AudioEffect::None}, EffectCase{"bassboost", AudioEffect::None}));

// Two devices listed, "id-a" playing; "id-b" listed but without a stream.
class DeviceTuning : public testing::Test {
 protected:
  // Both endpoints are listed as records 0 and 1, and only id-a gets a stream from play.
  void SetUp() override {
    f.add_endpoint("id-a", "Speakers (Realtek)", true);
    f.add_endpoint("id-b", "USB Headset");
    f.list();
    f.play({"id-a"});
  }

  // The outer has_value means the command was taken; the reply must then be exactly the null
  // reply. A failed ASSERT returns only from this helper.
  void must_be_null(const std::string& name, json args) {
    auto reply = f.call(name, std::move(args));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, reply_null()) << name;
  }

  // at() throws std::out_of_range for an id without a stream. So this is used for id-a, or for
  // id-b only after it is selected.
  StreamCells& cells(const std::string& id) { return *f.state->audio_manager.lock()->streams().at(id).cells; }
  // Returns a copy of the i-th listed record; record 0 is id-a.
  AudioDevice record(std::size_t i) { return f.devices().at(i); }

  CommandFixture f;
};

TEST_F(DeviceTuning, VolumeIsClampedAndLandsInRecordEngineStreamAndSettings) {
  struct Case {
    json volume;
    float stored;
  };
  // Values are clamped into [0, 1]: 1.5 gives 1, -0.2 gives 0, 1e39 (beyond float range) gives 1,
  // and integer 0 decodes as a volume of 0. Each case overwrites the last, and all five places
  // must agree.
  for (const Case& c : {Case{0.8, 0.8f}, Case{1.5, 1.0f}, Case{-0.2, 0.0f}, Case{1e39, 1.0f}, Case{0, 0.0f}}) {
    SCOPED_TRACE(c.volume.dump());
    must_be_null("set_device_volume", {{"deviceId", "id-a"}, {"volume", c.volume}});
    EXPECT_EQ(record(0).software_volume, c.stored);
    EXPECT_EQ(f.state->audio_manager.lock()->device_volume("id-a"), c.stored);
    EXPECT_EQ(cells("id-a").volume.load(), c.stored);  // master volume 1
    EXPECT_EQ(f.settings().device_volumes.at("id-a"), c.stored);
    EXPECT_EQ(f.saved_settings().value().device_volumes.at("id-a"), c.stored);
  }
}

// -0.0 is a volume of 0: stored, shown and saved as 0.0 by both volume commands alike.
TEST_F(DeviceTuning, NegativeZeroVolumeIsStoredAsZero) {
  // Both volume commands get -0.0. No stored value keeps the sign bit, and the saved text never
  // spells -0.0.
  must_be_null("set_device_volume", {{"deviceId", "id-a"}, {"volume", -0.0}});
  ASSERT_TRUE(f.call("set_master_volume", {{"volume", -0.0}})->has_value());
  EXPECT_FALSE(std::signbit(record(0).software_volume));
  EXPECT_FALSE(std::signbit(f.state->audio_manager.lock()->device_volume("id-a").value()));
  EXPECT_FALSE(std::signbit(f.settings().device_volumes.at("id-a")));
  EXPECT_FALSE(std::signbit(f.settings().master_volume));
  const std::string file = f.fake.file_system.file(test::kSettingsFile).value();
  EXPECT_EQ(file.find("-0.0"), std::string::npos) << file;
}

TEST_F(DeviceTuning, MasterMuteKeepsTheStreamSilentWhileTheVolumeIsStored) {
  // Master mute is turned on before the device volume is set.
  ASSERT_TRUE(f.call("set_master_mute", {{"mute", true}})->has_value());
  must_be_null("set_device_volume", {{"deviceId", "id-a"}, {"volume", 0.8}});
  // The settings keep the requested 0.8, while the cell, which holds the effective value, reads 0
  // and muted.
  EXPECT_EQ(f.settings().device_volumes.at("id-a"), 0.8f);
  EXPECT_EQ(cells("id-a").volume.load(), 0.0f);
  EXPECT_TRUE(cells("id-a").muted.load());
}

TEST_F(DeviceTuning, MuteLandsEverywhere) {
  // Each change must reach the record, engine, cell and saved file; turning mute off must clear
  // the cell too.
  must_be_null("set_device_mute", {{"deviceId", "id-a"}, {"mute", true}});
  EXPECT_TRUE(record(0).software_mute);
  EXPECT_EQ(f.state->audio_manager.lock()->device_mute("id-a"), true);
  EXPECT_TRUE(cells("id-a").muted.load());
  EXPECT_TRUE(f.saved_settings().value().device_mutes.at("id-a"));

  must_be_null("set_device_mute", {{"deviceId", "id-a"}, {"mute", false}});
  EXPECT_FALSE(cells("id-a").muted.load());
  EXPECT_FALSE(f.saved_settings().value().device_mutes.at("id-a"));
}

TEST_F(DeviceTuning, DelayIsLimitedTo500AndLandsEverywhere) {
  // Delays above 500 ms are cut to 500, including the largest u32; 120 passes unchanged.
  for (auto [given, stored] :
       {std::pair{750u, 500u}, std::pair{500u, 500u}, std::pair{4294967295u, 500u}, std::pair{120u, 120u}}) {
    SCOPED_TRACE(given);
    must_be_null("set_device_delay", {{"deviceId", "id-a"}, {"delayMs", given}});
    EXPECT_EQ(record(0).sync_delay_ms, stored);
    EXPECT_EQ(f.state->audio_manager.lock()->device_delay("id-a"), stored);
    EXPECT_EQ(cells("id-a").delay_ms.load(), stored);
    EXPECT_EQ(f.saved_settings().value().device_delays.at("id-a"), stored);
  }
}

TEST_F(DeviceTuning, EffectLivesInTheEngineAlone) {
  // Save count, settings and records are snapshotted before the effect commands and compared after
  // them.
  auto saves = f.saves();
  auto settings = f.settings();
  auto devices = f.devices();
  must_be_null("set_device_audio_effect", {{"deviceId", "id-a"}, {"effect", "Reverb"}});
  must_be_null("set_device_audio_effect", {{"deviceId", "id-b"}, {"effect", "bass"}});
  // An unknown id with an unknown effect name is still answered with null.
  must_be_null("set_device_audio_effect", {{"deviceId", "nobody"}, {"effect", "whatever"}});

  // The playing stream gets the ConcertHall code at once. id-b, which has no stream, holds
  // BassBoost in the engine only, and the unknown id reads as None.
  EXPECT_EQ(cells("id-a").effect.load(), audio_effect_code(AudioEffect::ConcertHall));
  {
    auto engine = f.state->audio_manager.lock();
    EXPECT_EQ(engine->device_effect("id-b"), AudioEffect::BassBoost);
    EXPECT_EQ(engine->device_effect("nobody"), AudioEffect::None);
  }
  // No save, settings change or record change: the effect is never persisted.
  EXPECT_EQ(f.saves(), saves);
  EXPECT_EQ(f.settings(), settings);
  EXPECT_EQ(f.devices(), devices);
}

TEST_F(DeviceTuning, EngineValuesReachStreamsBuiltLater) {
  // id-b has no stream yet, so these values can only be held in the engine until selection builds
  // one.
  must_be_null("set_device_volume", {{"deviceId", "id-b"}, {"volume", 0.25}});
  must_be_null("set_device_delay", {{"deviceId", "id-b"}, {"delayMs", 40}});
  must_be_null("set_device_audio_effect", {{"deviceId", "id-b"}, {"effect", "vocal"}});
  ASSERT_TRUE(f.call("select_output_device", {{"deviceId", "id-b"}})->has_value());  // builds the stream
  EXPECT_EQ(cells("id-b").volume.load(), 0.25f);
  EXPECT_EQ(cells("id-b").delay_ms.load(), 40u);
  EXPECT_EQ(cells("id-b").effect.load(), audio_effect_code(AudioEffect::VocalClarity));
}

TEST_F(DeviceTuning, UnknownIdStillReachesEngineMapAndSettings) {
  auto devices = f.devices();
  // The device list is unchanged, yet the engine and the saved settings both hold the unlisted
  // id's volume.
  must_be_null("set_device_volume", {{"deviceId", "unlisted"}, {"volume", 0.5}});
  EXPECT_EQ(f.devices(), devices);
  EXPECT_EQ(f.state->audio_manager.lock()->device_volume("unlisted"), 0.5f);
  EXPECT_EQ(f.saved_settings().value().device_volumes.at("unlisted"), 0.5f);
}

TEST_F(DeviceTuning, FailedSaveIsDroppedAndTheValueStaysInMemory) {
  // The settings directory is made read-only so this command's save fails; the command still
  // replies null.
  f.fake.file_system.set_read_only("/home/tester/AppData/Roaming/Sonaquill");
  must_be_null("set_device_delay", {{"deviceId", "id-a"}, {"delayMs", 30}});
  EXPECT_EQ(f.settings().device_delays.at("id-a"), 30u);
  // The saved file is still the one written before this command, so id-a has no delay entry there.
  EXPECT_EQ(f.saved_settings().value().device_delays.count("id-a"), 0u);  // the file before the change

  // The next successful save of any command writes it.
  f.fake.file_system.set_read_only("/home/tester/AppData/Roaming/Sonaquill", false);
  // This mute command's save writes the whole in-memory settings, so the earlier delay reaches the
  // file as well.
  must_be_null("set_device_mute", {{"deviceId", "id-b"}, {"mute", true}});
  EXPECT_EQ(f.saved_settings().value().device_delays.at("id-a"), 30u);
}

}  // namespace
}  // namespace sonaquill
