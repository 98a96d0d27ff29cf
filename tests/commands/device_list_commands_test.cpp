/*
 * Tests the device list commands through CommandFixture. apply_saved_selection picks selected
 * devices from the saved ids, or makes one automatic choice when there are none. Listing merges
 * stored volumes, mutes and delays into the records and keeps a copy. The select and deselect
 * commands keep the saved ids and the list flags in step and write the settings file. They add or
 * drop output streams only while playing, and leave the engine alone while paused. Failed
 * enumeration leaves the list unchanged; a failed save still returns null and keeps the selection
 * in memory.
 */
#include "commands/device_list_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_replies.h"
#include "commands/device_selection.h"
#include "support/command_fixture.h"

namespace sonaquill {
namespace {

using nlohmann::json;
using test::CommandFixture;
using testing::ElementsAre;
using testing::IsEmpty;

// Name equals the id, so list positions and stream keys can be read straight from ids.
AudioDevice device(std::string id, DeviceType type = DeviceType::Usb, bool is_default = false) {
  AudioDevice d;
  d.id = std::move(id);
  d.name = d.id;
  d.device_type = type;
  d.is_default = is_default;
  return d;
}

// Returns ids in list order, not in the order they were selected.
std::vector<std::string> selected_ids(const std::vector<AudioDevice>& devices) {
  std::vector<std::string> out;
  for (const auto& d : devices) {
    if (d.is_selected) out.push_back(d.id);
  }
  return out;
}

struct SelectionCase {
  std::string label;
  std::vector<AudioDevice> devices;
  std::vector<std::string> saved;
  std::vector<std::string> selected;
};

class ApplySavedSelection : public testing::TestWithParam<SelectionCase> {};

TEST_P(ApplySavedSelection, SelectsSavedIdsOrOneAutomaticChoice) {
  std::vector<AudioDevice> devices = GetParam().devices;
  apply_saved_selection(devices, GetParam().saved);
  EXPECT_EQ(selected_ids(devices), GetParam().selected);
}

const auto kVirtual = DeviceType::Virtual;

// Matches come back in list order whatever order they were saved in. A saved id that matches
// nothing selects nothing, and the default is not chosen instead. With no saved ids, the default
// is chosen, or, if the default is virtual, the first non-virtual device. A list of only virtual
// devices selects none.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplySavedSelection,
    testing::Values(
        SelectionCase{
            "saved_ids_select_each_match", {device("a"), device("b"), device("c", kVirtual)}, {"c", "a"}, {"a", "c"}},
        SelectionCase{"saved_ids_matching_nothing_select_nothing", {device("a", DeviceType::Usb, true)}, {"gone"}, {}},
        SelectionCase{"ids_compare_byte_for_byte", {device("A"), device("a")}, {"a"}, {"a"}},
        SelectionCase{"no_saved_ids_pick_the_default", {device("a"), device("b", DeviceType::Usb, true)}, {}, {"b"}},
        SelectionCase{"virtual_default_gives_first_non_virtual",
                      {device("v", kVirtual, true), device("a"), device("b")},
                      {},
                      {"a"}},
        SelectionCase{"only_virtual_devices_select_none", {device("v", kVirtual, true), device("w", kVirtual)}, {}, {}},
        SelectionCase{"empty_list", {}, {}, {}}),
    [](const auto& info) { return info.param.label; });

// A flag the list already carries is cleared, not kept, so b ends up unselected.
TEST(ApplySavedSelection, ClearsFlagsTheListCameWith) {
  std::vector<AudioDevice> devices = {device("a"), device("b")};
  devices[1].is_selected = true;
  apply_saved_selection(devices, {"a"});
  EXPECT_THAT(selected_ids(devices), ElementsAre("a"));
}

class DeviceListCommands : public testing::Test {
 protected:
  void SetUp() override {
    // id-a is the default device and becomes the automatic choice when no ids are saved.
    f.add_endpoint("id-a", "Speakers (Realtek)", /*is_default=*/true);
    f.add_endpoint("id-b", "USB Headset");
    f.add_endpoint("id-c", "HDMI Display");
  }

  // Records a failure of the call itself and returns an empty reply instead, so the test goes on.
  // A reply that holds the command's error text is returned as it is.
  CommandReply must(const std::string& name, json args = json::object()) {
    auto reply = f.call(name, std::move(args));
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(CommandReply{});
  }

  // Keys of the engine's streams in the map's own iteration order.
  std::vector<std::string> stream_keys() {
    std::vector<std::string> keys;
    for (const auto& [id, stream] : f.state->audio_manager.lock()->streams()) keys.push_back(id);
    return keys;
  }

  // Throws if the device has no output stream. Comparing ids shows whether a running stream was
  // left in place or built again.
  std::uint64_t stream_id(const std::string& key) { return f.fake.audio_io.output_stream_on(key).value().id; }

  CommandFixture f;
};

TEST_F(DeviceListCommands, ListingMergesStoredValuesAndStoresACopy) {
  AppSettings s;
  // Devices with stored values show them, with 1.7 reported unclamped. Devices without stored
  // values get 1.0, unmuted and 0 ms.
  s.device_volumes["id-b"] = 1.7f;  // reported as stored, unclamped
  s.device_mutes["id-b"] = true;
  s.device_delays["id-b"] = 900;
  *f.state->settings.lock() = s;

  json list = f.list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1]["software_volume"], 1.7);
  EXPECT_EQ(list[1]["software_mute"], true);
  EXPECT_EQ(list[1]["sync_delay_ms"], 900);
  EXPECT_EQ(list[0]["software_volume"], 1.0);
  EXPECT_EQ(list[0]["software_mute"], false);
  EXPECT_EQ(list[0]["sync_delay_ms"], 0);
  // The automatic choice is the default device, and is not saved.
  EXPECT_EQ(list[0]["is_selected"], true);
  // The automatic choice is flagged in the list but not written to the settings, so nothing is
  // saved.
  EXPECT_THAT(f.settings().selected_device_ids, IsEmpty());
  EXPECT_EQ(f.saves(), 0u);

  // The stored copy must serialize to exactly the reply the list returned.
  EXPECT_EQ(json::parse(device_list_json(f.devices())), list);
}

TEST_F(DeviceListCommands, ListingReportsStreamingOnlyForPlayingStreams) {
  f.list();
  f.play({"id-b"});
  auto streaming = [&] {
    std::vector<bool> out;
    for (const auto& d : f.list()) out.push_back(d["is_active_streaming"]);
    return out;
  };
  // After a pause the streams still exist, but none counts as streaming.
  EXPECT_THAT(streaming(), ElementsAre(true, true, false));  // id-a was selected automatically
  ASSERT_TRUE(f.call("pause_playback")->has_value());
  EXPECT_THAT(streaming(), ElementsAre(false, false, false));
}

TEST_F(DeviceListCommands, EnumerationFailureChangesNothing) {
  f.list();
  auto before = f.devices();
  // The error shows the code in hex after the message, and the earlier list is kept.
  f.fake.core_audio.edit(
      [](auto& script) { script.create_enumerator_error = WindowsError{kEFail, "Unspecified error"}; });

  auto reply = f.call("refresh_audio_devices");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(
      reply->error(),
      "Windows Core Audio initialization error: Failed to create MMDeviceEnumerator: Unspecified error (0x80004005)");
  EXPECT_EQ(f.devices(), before);
}

TEST_F(DeviceListCommands, SelectKeepsListAndSavedIdsInStepAndSavesOnlyWhenAppending) {
  f.list();
  EXPECT_EQ(must("select_output_device", {{"deviceId", "id-c"}}), reply_null());
  EXPECT_EQ(must("select_output_device", {{"deviceId", "id-b"}}), reply_null());
  // Each new id is appended and saved. Selecting id-c a second time neither duplicates it nor
  // saves, so the count stays at 2. The automatic id-a stays flagged in the list although it is
  // not saved.
  EXPECT_EQ(f.saves(), 2u);
  EXPECT_EQ(must("select_output_device", {{"deviceId", "id-c"}}), reply_null());
  EXPECT_EQ(f.saves(), 2u);

  EXPECT_THAT(f.settings().selected_device_ids, ElementsAre("id-c", "id-b"));  // order of selection
  EXPECT_THAT(f.saved_settings().value().selected_device_ids, ElementsAre("id-c", "id-b"));
  EXPECT_THAT(selected_ids(f.devices()), ElementsAre("id-a", "id-b", "id-c"));
}

TEST_F(DeviceListCommands, SelectOfAnUnknownIdIsRejectedAndChangesNothing) {
  // Before any listing no id is known. The lookup is case-sensitive, so ID-A fails too.
  EXPECT_EQ(must("select_output_device", {{"deviceId", "id-a"}}).error(),
            "Audio device not found: Device ID id-a not found");  // nothing listed yet
  f.list();
  auto before = f.devices();
  EXPECT_EQ(must("select_output_device", {{"deviceId", "ID-A"}}).error(),
            "Audio device not found: Device ID ID-A not found");
  EXPECT_EQ(f.devices(), before);
  EXPECT_THAT(f.settings().selected_device_ids, IsEmpty());
  EXPECT_EQ(f.saves(), 0u);
}

TEST_F(DeviceListCommands, SelectWhilePlayingKeepsRunningStreamsAndAddsTheNewOne) {
  f.list();
  f.play({"id-b"});  // id-a (automatic) and id-b
  // Equal stream ids afterwards show that id-a and id-b kept their running streams and only id-c
  // got a new one.
  auto a = stream_id("id-a");
  auto b = stream_id("id-b");
  ASSERT_EQ(must("select_output_device", {{"deviceId", "id-c"}}), reply_null());
  EXPECT_THAT(stream_keys(), ElementsAre("id-a", "id-b", "id-c"));
  EXPECT_EQ(stream_id("id-a"), a);
  EXPECT_EQ(stream_id("id-b"), b);
  EXPECT_TRUE(f.fake.audio_io.output_stream_on("id-c")->playing);
}

TEST_F(DeviceListCommands, SelectionChangesWhilePausedLeaveStreamsAlone) {
  f.list();
  f.play({"id-b"});
  ASSERT_TRUE(must("pause_playback").has_value());
  // While paused, select and deselect change only the saved ids; the engine's two streams stay.
  // Resume then plays what the engine still holds, including the deselected id-b, and starts
  // nothing on id-c.
  ASSERT_EQ(must("select_output_device", {{"deviceId", "id-c"}}), reply_null());
  ASSERT_EQ(must("deselect_output_device", {{"deviceId", "id-b"}}), reply_null());
  EXPECT_THAT(stream_keys(), ElementsAre("id-a", "id-b"));
  EXPECT_THAT(f.settings().selected_device_ids, ElementsAre("id-c"));

  // Resume plays what the engine holds, the deselected device included.
  ASSERT_TRUE(must("resume_playback").has_value());
  EXPECT_TRUE(f.fake.audio_io.output_stream_on("id-b")->playing);
  EXPECT_FALSE(f.fake.audio_io.output_stream_on("id-c").has_value());
}

TEST_F(DeviceListCommands, DeselectRemovesEveryOccurrenceSavesAlwaysAndDropsTheStreamWhilePlaying) {
  AppSettings s;
  // The saved ids repeat id-b, yet playback builds one stream for each device.
  s.selected_device_ids = {"id-b", "id-a", "id-b"};
  *f.state->settings.lock() = s;
  f.list();
  ASSERT_TRUE(must("start_playback").has_value());
  ASSERT_THAT(stream_keys(), ElementsAre("id-a", "id-b"));

  // Every occurrence of id-b is removed, and its stream is dropped and released while playing. The
  // list record loses both flags.
  ASSERT_EQ(must("deselect_output_device", {{"deviceId", "id-b"}}), reply_null());
  EXPECT_THAT(f.settings().selected_device_ids, ElementsAre("id-a"));
  EXPECT_THAT(stream_keys(), ElementsAre("id-a"));
  EXPECT_FALSE(f.fake.audio_io.output_stream_on("id-b").has_value());  // released
  auto b = f.devices()[1];
  EXPECT_FALSE(b.is_selected);
  EXPECT_FALSE(b.is_active_streaming);

  // An unknown id is accepted and still saves, which makes two saves in this test.
  EXPECT_EQ(must("deselect_output_device", {{"deviceId", "nobody"}}), reply_null());
  EXPECT_EQ(f.saves(), 2u);
}

TEST_F(DeviceListCommands, SelectAllSkipsVirtualDevicesButKeepsTheirFlag) {
  // id-v is treated as virtual: select_all below skips it.
  f.add_endpoint("id-v", "CABLE Input (VB-Audio Virtual Cable)");
  f.list();
  ASSERT_EQ(must("select_output_device", {{"deviceId", "id-v"}}), reply_null());
  ASSERT_TRUE(must("start_playback").has_value());

  // The saved ids become the non-virtual devices only. id-v keeps its list flag from the earlier
  // select, and it never gets an output stream.
  ASSERT_EQ(must("select_all_devices"), reply_null());
  EXPECT_THAT(f.settings().selected_device_ids, ElementsAre("id-a", "id-b", "id-c"));
  EXPECT_THAT(f.saved_settings().value().selected_device_ids, ElementsAre("id-a", "id-b", "id-c"));
  EXPECT_THAT(selected_ids(f.devices()), ElementsAre("id-a", "id-b", "id-c", "id-v"));
  // The virtual device feeds the capture and never gets an output stream.
  EXPECT_THAT(stream_keys(), ElementsAre("id-a", "id-b", "id-c"));
}

TEST_F(DeviceListCommands, DeselectAllStopsOnlyAPlayingEngine) {
  f.list();
  f.play({"id-b"});
  ASSERT_TRUE(must("pause_playback").has_value());
  // While paused, deselect_all leaves the engine paused with both streams. While playing, it stops
  // the engine and clears its streams and its capture. Both calls clear the list flags and the
  // saved ids.
  ASSERT_EQ(must("deselect_all_devices"), reply_null());
  {
    auto engine = f.state->audio_manager.lock();
    EXPECT_EQ(engine->status(), PlaybackStatus::Paused);
    EXPECT_EQ(engine->streams().size(), 2u);
  }
  ASSERT_TRUE(must("resume_playback").has_value());
  ASSERT_EQ(must("deselect_all_devices"), reply_null());
  {
    auto engine = f.state->audio_manager.lock();
    EXPECT_EQ(engine->status(), PlaybackStatus::Stopped);
    EXPECT_TRUE(engine->streams().empty());
    EXPECT_FALSE(engine->has_capture());
  }
  EXPECT_THAT(selected_ids(f.devices()), IsEmpty());
  EXPECT_THAT(f.saved_settings().value().selected_device_ids, IsEmpty());
}

TEST_F(DeviceListCommands, FailedSaveKeepsTheSelectionInMemory) {
  f.list();
  f.fake.file_system.set_read_only("/home/tester/AppData/Roaming/Sonaquill");
  // The settings folder is made read-only, so the save fails, yet the reply is still null and the
  // selection stays in memory with nothing written to disk.
  EXPECT_EQ(must("select_output_device", {{"deviceId", "id-b"}}), reply_null());
  EXPECT_THAT(f.settings().selected_device_ids, ElementsAre("id-b"));
  EXPECT_FALSE(f.saved_settings().has_value());
}

}  // namespace
}  // namespace sonaquill
