/*
 * Tests the routing commands against a fake platform. find_virtual_speaker must return the first
 * virtual output that is not a sixteen-channel device. endpoint_registry_subkey must take the
 * trailing braced part of an endpoint id. activate_sonaquill_routing makes the virtual speaker the
 * default endpoint and the capture source, makes sure at least one real device is selected, and
 * plays to that device. When no speaker exists, it starts the installer script instead. The
 * ActivateRouting fixture sets up the fake endpoints and the stored device list separately, and
 * then reads back the selection flags and the engine's stream ids.
 */
#include "commands/routing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "adapters/fake/platform.h"

namespace sonaquill {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Builds a device with only id, name and type set; is_selected and is_default keep their default
// values, and tests set them afterwards where a case needs them.
AudioDevice device(std::string id, std::string name, DeviceType type = DeviceType::Usb) {
  AudioDevice d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.device_type = type;
  return d;
}

// One parameter row. The label becomes the test name, so each label must be a unique identifier,
// and a nullopt expected_id means no device may match.
struct SpeakerCase {
  std::string label;
  std::vector<AudioDevice> devices;
  std::optional<std::string> expected_id;
};

class FindVirtualSpeaker : public ::testing::TestWithParam<SpeakerCase> {};

// ASSERT_NE stops the test before found is dereferenced when the function returns nullptr.
TEST_P(FindVirtualSpeaker, PicksFirstVirtualThatIsNotSixteenChannel) {
  const SpeakerCase& c = GetParam();
  const AudioDevice* found = find_virtual_speaker(c.devices);
  if (!c.expected_id) {
    EXPECT_EQ(found, nullptr);
  } else {
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, *c.expected_id);
  }
}

// Name matching ignores case ("CABLE", "AUDIORELAY") and type Virtual is enough on its own. Both
// "16ch" and "16 CH" are skipped even for a Virtual device. The first row of the last case starts
// with a full-width letter and is not matched, while the upper-case name with a non-ASCII letter
// is.
INSTANTIATE_TEST_SUITE_P(
    Lists, FindVirtualSpeaker,
    ::testing::Values(
        SpeakerCase{"Empty", {}, std::nullopt},
        SpeakerCase{"OnlyRealDevices", {device("a", "Speakers"), device("b", "Headphones")}, std::nullopt},
        SpeakerCase{"ByTypeWithPlainName", {device("a", "Speakers"), device("b", "Line 1", DeviceType::Virtual)}, "b"},
        SpeakerCase{"UpperCaseCableByName", {device("a", "Speakers"), device("b", "CABLE Input (VB-Audio)")}, "b"},
        SpeakerCase{"FirstInListOrder",
                    {device("a", "Speakers"), device("b", "Sonaquill Virtual Speaker"), device("c", "BlackHole 2ch")},
                    "b"},
        SpeakerCase{"SixteenChannelNeverPickedEvenIfVirtualType",
                    {device("a", "BlackHole 16ch", DeviceType::Virtual), device("b", "Cable 16 CH"),
                     device("c", "Soundflower (2ch)")},
                    "c"},
        SpeakerCase{"UnicodeLowerCasing", {device("a", "ＡudioRelay"), device("b", "AUDIORELAY Ä")}, "b"}),
    [](const auto& info) { return info.param.label; });

// The subkey runs from the last ".{" to the end of the id, so "{a}.{b}.{c}" gives "{c}". An id
// that is itself one braced part comes back whole, and an id with neither form gives nullopt.
TEST(EndpointRegistrySubkey, TakesTheBracedGuidAtTheEnd) {
  struct Case {
    std::string_view id;
    std::optional<std::string> subkey;
  };
  const Case cases[] = {
      {"{0.0.0.00000000}.{8f3b2c1a-0000-4000-8000-123456789abc}", "{8f3b2c1a-0000-4000-8000-123456789abc}"},
      {"{8f3b2c1a-0000-4000-8000-123456789abc}", "{8f3b2c1a-0000-4000-8000-123456789abc}"},
      {"{a}.{b}.{c}", "{c}"},  // the last ".{" decides
      {"sink.{x", "{x"},       // taken as is, not validated
      {"plain-sink-name", std::nullopt},
      {"", std::nullopt},
  };
  // Streaming the id into the failure message names the row that failed.
  for (const Case& c : cases) EXPECT_EQ(endpoint_registry_subkey(c.id), c.subkey) << c.id;
}

constexpr const char* kSpeakerId = "{0.0.0.00000000}.{5e1d0c3b-7a1f-4c2e-9d3a-0b1c2d3e4f50}";
constexpr const char* kSpeakerName = "Sonaquill Virtual Speaker";
// The exact display text of the error returned when no output device is left selected.
constexpr const char* kEmptySelection =
    "Validation error: No output devices selected. Please select at least one output device to play audio.";

// A machine with the given endpoints and an AppState whose stored list holds `stored`.
class ActivateRouting : public ::testing::Test {
 protected:
  void SetUp() override { fakes.audio_io.set_drive(fake::StreamDrive::Pumped); }

  // Replaces the stored device list under its lock; the endpoints known to the fake platform are
  // set separately through add, so tests call both.
  void store(std::vector<AudioDevice> devices) { *state.devices.lock() = std::move(devices); }

  void add(const AudioDevice& d) { fakes.add_endpoint(d.id, d.name); }

  // Ids of the engine's current output streams, in the order its stream map iterates them.
  std::vector<std::string> playing_ids() {
    std::vector<std::string> ids;
    for (const auto& [id, stream] : state.audio_manager.lock()->streams()) ids.push_back(id);
    return ids;
  }

  // The is_selected flags in stored-list order, read after a call to see which devices the command
  // selected or cleared.
  std::vector<bool> selection() {
    std::vector<bool> flags;
    for (const AudioDevice& d : *state.devices.lock()) flags.push_back(d.is_selected);
    return flags;
  }

  fake::FakePlatform fakes;
  AppState state{fakes.platform, AppSettings{}, 1.0f, false, ToneType::SystemLoopback};
};

// The defaults for all three roles and the capture device name are already switched when the
// empty-selection check fails. Playback stays Stopped and no installer process starts.
TEST_F(ActivateRouting, SpeakerAloneIsRejectedAfterSwitchingTheDefault) {
  AudioDevice speaker = device(kSpeakerId, kSpeakerName, DeviceType::Virtual);
  add(speaker);
  store({speaker});

  auto reply = activate_sonaquill_routing(state);

  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().display(), kEmptySelection);
  for (EndpointRole role : {EndpointRole::Console, EndpointRole::Multimedia, EndpointRole::Communications}) {
    EXPECT_EQ(fakes.policy_config.default_endpoint(role), kSpeakerId);
  }
  EXPECT_EQ(state.audio_manager.lock()->capture_device_name(), kSpeakerName);
  EXPECT_EQ(state.audio_manager.lock()->status(), PlaybackStatus::Stopped);
  EXPECT_THAT(fakes.processes.started(), IsEmpty());
}

// The selected speaker alone does not make a usable selection, so the default real device "spk" is
// selected as well. "usb" stays unselected, and the speaker keeps its flag.
TEST_F(ActivateRouting, SelectedSpeakerDoesNotCountAndTheDefaultRealDeviceIsAdded) {
  AudioDevice first = device("usb", "USB DAC");
  AudioDevice speakers = device("spk", "Speakers");
  speakers.is_default = true;
  AudioDevice speaker = device(kSpeakerId, kSpeakerName, DeviceType::Virtual);
  speaker.is_selected = true;
  for (const auto& d : {first, speakers, speaker}) add(d);
  store({first, speakers, speaker});

  auto reply = activate_sonaquill_routing(state);

  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->status, PlaybackStatus::Playing);
  EXPECT_EQ(reply->capture_device, kSpeakerName);
  EXPECT_THAT(selection(), ElementsAre(false, true, true));
  // The speaker feeds the capture; only the real device plays.
  EXPECT_THAT(playing_ids(), ElementsAre("spk"));
  // The selection change lives only in the device list; the saved settings' selected ids stay
  // empty.
  EXPECT_TRUE(state.settings.lock()->selected_device_ids.empty());
}

// The only default here is the speaker, which is not a real device, so the first real device in
// list order, "usb", is selected and played.
TEST_F(ActivateRouting, WithoutADefaultRealDeviceTheFirstRealOneIsChosen) {
  AudioDevice speaker = device(kSpeakerId, kSpeakerName, DeviceType::Virtual);
  speaker.is_default = true;
  AudioDevice usb = device("usb", "USB DAC");
  for (const auto& d : {speaker, usb}) add(d);
  store({speaker, usb});

  ASSERT_TRUE(activate_sonaquill_routing(state));
  EXPECT_THAT(selection(), ElementsAre(false, true));
  EXPECT_THAT(playing_ids(), ElementsAre("usb"));
}

// Activating twice must reuse the open output stream; the stream id staying equal shows it was not
// reopened.
TEST_F(ActivateRouting, SecondCallKeepsTheStreamsOfTheFirst) {
  AudioDevice usb = device("usb", "USB DAC");
  usb.is_selected = true;
  AudioDevice speaker = device(kSpeakerId, kSpeakerName, DeviceType::Virtual);
  for (const auto& d : {usb, speaker}) add(d);
  store({usb, speaker});

  ASSERT_TRUE(activate_sonaquill_routing(state));
  auto first = fakes.audio_io.output_stream_on("usb");
  ASSERT_TRUE(first);
  auto again = activate_sonaquill_routing(state);

  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, PlaybackStatus::Playing);
  EXPECT_EQ(fakes.audio_io.output_stream_on("usb")->id, first->id);
  EXPECT_TRUE(fakes.audio_io.loopback_stream_on(kSpeakerId));
}

// The fake's script makes policy-config creation fail. Activation still plays, and no default
// endpoint gets recorded.
TEST_F(ActivateRouting, RefusedDefaultSwitchIsDropped) {
  fake::FakePolicyConfigScript refuse;
  refuse.create_error = WindowsError{hresult(0x80040154), "Class not registered"};
  fakes.policy_config.set_script(refuse);
  AudioDevice usb = device("usb", "USB DAC");
  usb.is_selected = true;
  AudioDevice speaker = device(kSpeakerId, kSpeakerName, DeviceType::Virtual);
  for (const auto& d : {usb, speaker}) add(d);
  store({usb, speaker});

  auto reply = activate_sonaquill_routing(state);

  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, PlaybackStatus::Playing);
  EXPECT_EQ(fakes.policy_config.default_endpoint(EndpointRole::Console), std::nullopt);
}

// With no endpoints and no stored list, the installer script is started once, the reply is Stopped
// with zero streams, and the policy config is never called.
TEST_F(ActivateRouting, WithoutSpeakerAndWithoutListTheInstallerStartsAndTheStateIsUnchanged) {
  auto before = activate_sonaquill_routing(state);  // also proves an empty selection is dropped here

  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, PlaybackStatus::Stopped);
  EXPECT_EQ(before->active_stream_count, 0u);
  ASSERT_THAT(fakes.processes.started(), SizeIs(1));
  EXPECT_THAT(fakes.processes.started()[0].command_line.value_or(""),
              ::testing::HasSubstr("install_virtual_speaker.ps1"));
  EXPECT_THAT(fakes.policy_config.calls(), IsEmpty());
}

// First round: nothing is selected, so the default "spk" is chosen and played.
TEST_F(ActivateRouting, WithoutSpeakerAnySelectedDeviceCountsElseTheFallbackPlays) {
  AudioDevice usb = device("usb", "USB DAC");
  AudioDevice speakers = device("spk", "Speakers");
  speakers.is_default = true;
  for (const auto& d : {usb, speakers}) add(d);

  store({usb, speakers});
  auto reply = activate_sonaquill_routing(state);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, PlaybackStatus::Playing);
  EXPECT_THAT(selection(), ElementsAre(false, true));
  EXPECT_THAT(playing_ids(), ElementsAre("spk"));

  // Second round: the new list selects only "usb", so "spk" is not added and its stream from the
  // first round is gone. Each call without a speaker starts the installer again, two in all.
  usb.is_selected = true;
  store({usb, speakers});
  ASSERT_TRUE(activate_sonaquill_routing(state));
  EXPECT_THAT(selection(), ElementsAre(true, false));
  EXPECT_THAT(playing_ids(), ElementsAre("usb"));
  EXPECT_THAT(fakes.processes.started(), SizeIs(2));
}

}  // namespace
}  // namespace sonaquill
