/*
 * Tests dispatch_command: it matches a command name exactly, decodes argument keys in a fixed
 * order, and gives each decoding failure its own error text. Where a command needs it, it looks up
 * the managed state, then runs the body and answers the responder with compact JSON or an error
 * string. A table with one row per command, in the command list's order, drives the generic
 * checks: missing keys, reply shape, and whether state is looked up. observe snapshots settings,
 * records, saves, engine values and platform calls, so a rejected call can be shown to change
 * nothing. Parameterized cases and a broad malformed-input sweep pin down the decoding error
 * texts.
 */
#include "commands/dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "commands/command_names.h"
#include "commands/command_replies.h"
#include "commands/device_list_commands.h"
#include "support/command_fixture.h"

namespace sonaquill {
namespace {

using nlohmann::json;
using test::CommandFixture;

// What a command replies when its body succeeds.
enum class ReplyKind { Null, DeviceList, PlaybackState, Settings, BodyRejects };

// One row of the command table: the name, good arguments in decoding order, whether the
// state is looked up, and the reply kind. One row per command name, in the list's order.
struct Row {
  // The command name as dispatched, compared byte for byte.
  std::string_view name;
  // Each key with a good value, in the order dispatch decodes them, so the first k entries leave
  // key k missing.
  std::vector<std::pair<std::string, json>> args;
  // True when dispatch looks up the managed state, which fails with a fixed text when no AppState
  // is managed.
  bool state;
  // The shape the reply must have when every argument is good.
  ReplyKind reply;
  bool optional_text = false;  // the one key is optional text: absent means no text
};

// A complete settings object used as a good newSettings value; update_settings given it must reply
// with settings.
json default_settings_record() {
  return {{"selected_device_ids", json::array()},
          {"device_volumes", json::object()},
          {"device_mutes", json::object()},
          {"device_delays", json::object()},
          {"master_volume", 1.0},
          {"master_mute", false},
          {"tone_type", "system_loopback"},
          {"buffer_size_frames", nullptr},
          {"theme", "dark"},
          {"auto_reconnect", true}};
}

// Built once and kept in a static. names_each_command_in_order checks it against the command list,
// so every command needs a row here in its place.
const std::vector<Row>& command_table() {
  using enum ReplyKind;
  static const std::vector<Row> rows = {
      {"get_audio_devices", {}, true, DeviceList},
      {"refresh_audio_devices", {}, true, DeviceList},
      {"select_output_device", {{"deviceId", "id-b"}}, true, Null},
      {"deselect_output_device", {{"deviceId", "id-a"}}, true, Null},
      {"select_all_devices", {}, true, Null},
      {"deselect_all_devices", {}, true, Null},
      {"set_device_volume", {{"deviceId", "id-a"}, {"volume", 0.5}}, true, Null},
      {"set_device_mute", {{"deviceId", "id-a"}, {"mute", true}}, true, Null},
      {"set_device_delay", {{"deviceId", "id-a"}, {"delayMs", 20}}, true, Null},
      {"set_device_audio_effect", {{"deviceId", "id-a"}, {"effect", "bass"}}, true, Null},
      {"set_master_volume", {{"volume", 0.5}}, true, PlaybackState},
      {"set_master_mute", {{"mute", true}}, true, PlaybackState},
      {"set_tone_type", {{"toneType", "sine440"}}, true, PlaybackState},
      {"start_playback", {}, true, PlaybackState},
      {"pause_playback", {}, true, PlaybackState},
      {"resume_playback", {}, true, PlaybackState},
      {"stop_playback", {}, true, PlaybackState},
      {"get_playback_state", {}, true, PlaybackState},
      {"set_capture_device", {{"deviceName", "Line 1"}}, true, PlaybackState, true},
      // An unlisted id: the body's own rejection shows the id reached it, and no test stream
      // outlives the fixture.
      {"test_output_device", {{"deviceId", "unlisted"}}, true, BodyRejects},
      {"get_settings", {}, true, Settings},
      {"update_settings", {{"newSettings", default_settings_record()}}, true, Settings},
      {"set_default_output_device", {{"deviceId", "id-b"}}, false, Null},
      {"activate_sonaquill_routing", {}, true, PlaybackState},
      {"open_windows_sound_settings", {}, false, Null},
      {"configure_virtual_speaker_name", {}, false, Null},
      {"install_virtual_speaker_driver", {}, false, Null},
  };
  return rows;
}

// Returns the row's first count arguments as an object. Count 0 gives {}; for set_device_volume,
// count 1 gives only deviceId, leaving volume missing. count must not exceed row.args.size().
json arguments(const Row& row, std::size_t count) {
  json args = json::object();
  for (std::size_t i = 0; i < count; ++i) args[row.args[i].first] = row.args[i].second;
  return args;
}

// An error reply with this text, comparable with whole replies.
CommandReply rejection(std::string text) { return std::unexpected(std::move(text)); }

// Key volume, command set_master_volume and detail X give "invalid args `volume` for command
// `set_master_volume`: X". An empty detail yields the prefix used by the StartsWith checks.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

// Everything a command could change, to show that a rejected call changed none of it.
// What a per-device command could have left in the engine for the ids the calls name.
using EngineDeviceValues = std::tuple<std::optional<float>, std::optional<bool>, std::optional<std::uint32_t>,
                                      std::optional<AudioEffect>, bool>;

// engine holds status, master volume and mute, tone, stream count, whether a capture exists, and
// its name. processes and policy_calls count platform calls. The defaulted == compares every
// field.
struct Observed {
  AppSettings settings;
  std::vector<AudioDevice> devices;
  std::size_t saves;
  std::tuple<PlaybackStatus, float, bool, ToneType, std::size_t, bool, std::string> engine;
  std::vector<EngineDeviceValues> engine_devices;
  std::size_t processes;
  std::size_t policy_calls;
  friend bool operator==(const Observed&, const Observed&) = default;
};

Observed observe(CommandFixture& f) {
  Observed o{f.settings(),
             f.devices(),
             f.saves(),
             {},
             {},
             f.fake.processes.started().size(),
             f.fake.policy_config.calls().size()};
  auto e = f.state->audio_manager.lock();
  o.engine = {e->status(),         e->master_volume(), e->master_mute(),        e->tone_type(),
              e->streams().size(), e->has_capture(),   e->capture_device_name()};
  // "unlisted" is included because per-device commands store engine values even for ids that are
  // not listed.
  for (const char* id : {"id-a", "id-b", "unlisted"}) {
    o.engine_devices.emplace_back(e->device_volume(id), e->device_mute(id), e->device_delay(id), e->device_effect(id),
                                  e->is_streaming(id));
  }
  return o;
}

// Two listed devices, one of them playing: a body that ran by mistake would show.
class Dispatch : public testing::Test {
 protected:
  void SetUp() override {
    f.add_endpoint("id-a", "Speakers (Realtek)", true);
    f.add_endpoint("id-b", "USB Headset");
    f.list();
    f.play({"id-a"});
  }

  CommandFixture f;
};

TEST(DispatchTable, EveryRowRepliesItsKindAndDecodesItsKeysInOrder) {
  ASSERT_TRUE(names_each_command_in_order(command_table(), &Row::name)) << "one row per command name, in its order";
  for (const Row& row : command_table()) {
    SCOPED_TRACE(row.name);
    // Each row gets a fresh fixture so one command's effects cannot alter the next row's reply.
    CommandFixture f;
    f.add_endpoint("id-a", "Speakers (Realtek)", true);
    f.add_endpoint("id-b", "USB Headset");
    f.list();
    f.play({"id-a"});
    const std::string name(row.name);

    // Each key in turn missing, the earlier ones good: the first missing key is reported.
    for (std::size_t k = 0; k < row.args.size() && !row.optional_text; ++k) {
      // For k = 0 the object is empty, for k = 1 only the first key is present, and so on; the
      // error must name key k. The optional-text row is skipped because its missing key is no
      // error.
      EXPECT_EQ(f.call(name, arguments(row, k)),
                rejection(invalid_args(row.args[k].first, name,
                                       "command " + name + " missing required key " + row.args[k].first)));
    }

    // The fixture checks that a taken call was answered once.
    auto reply = f.call(name, arguments(row, row.args.size()));
    // The outer optional must hold a reply, meaning dispatch took the call.
    ASSERT_TRUE(reply.has_value());
    // test_output_device with "unlisted" gets past decoding and is rejected by its body, so no
    // stream or stopper is left.
    if (row.reply == ReplyKind::BodyRejects) {
      EXPECT_EQ(*reply, rejection("Audio device not found: Device ID unlisted not found"));
      continue;
    }
    ASSERT_TRUE(reply->has_value()) << reply->error();
    // ordered_json keeps key order and dumps without spaces, so equality means the reply was
    // already compact.
    EXPECT_EQ(nlohmann::ordered_json::parse(**reply).dump(), **reply) << "compact";
    const json value = json::parse(**reply);
    switch (row.reply) {
      case ReplyKind::Null: EXPECT_TRUE(value.is_null()); break;
      case ReplyKind::DeviceList:
        ASSERT_TRUE(value.is_array());
        // These are the two endpoints added above.
        EXPECT_EQ(value.size(), 2u);
        break;
      case ReplyKind::PlaybackState: EXPECT_TRUE(value.is_object() && value.contains("active_stream_count")); break;
      case ReplyKind::Settings: EXPECT_TRUE(value.is_object() && value.contains("selected_device_ids")); break;
      case ReplyKind::BodyRejects: break;
    }
  }
}

TEST(DispatchTable, StateIsLookedUpExactlyWhereTheTableSays) {
  fake::FakePlatform platform;
  fake::HeadlessWindow window;
  // No AppState is given to the builder, so every state lookup fails.
  auto app = Builder(window).build(AppConfig{});  // no AppState managed
  ASSERT_TRUE(app.has_value());
  for (const Row& row : command_table()) {
    SCOPED_TRACE(row.name);
    std::optional<CommandReply> reply;
    Responder responder([&](CommandReply r) { reply = std::move(r); });
    const std::string name(row.name);
    // dispatch_command returns true because every table name is a known command; the reply reaches
    // the responder and is captured.
    ASSERT_TRUE(dispatch_command(app->handle(), platform.platform,
                                 CommandCall{name, arguments(row, row.args.size()), responder}));
    ASSERT_TRUE(reply.has_value());
    // Full arguments decode, so the state lookup alone decides. State rows must fail with this
    // text, and the rest run their bodies and reply null.
    if (row.state) {
      EXPECT_EQ(*reply, rejection("state not managed for command `" + name + "`"));
    } else {
      EXPECT_EQ(*reply, reply_null());
    }
  }
}

TEST_F(Dispatch, NamesMatchWholeAndByteForByte) {
  // The near misses are: a change of case, a space at either end, a prefix, a suffix, the empty
  // name, a trailing NUL kept by the explicit length 18, and a name of another form.
  const std::string near_misses[] = {"Get_audio_devices",
                                     "get_audio_devices ",
                                     " get_audio_devices",
                                     "get_audio",
                                     "get_audio_devices_",
                                     "",
                                     std::string("get_audio_devices\0", 18),
                                     "plugin:event|listen"};
  auto before = observe(f);
  for (const std::string& name : near_misses) {
    // An empty optional means dispatch did not take the call, so no reply is sent.
    EXPECT_FALSE(f.call(name).has_value()) << '"' << name << '"';
  }
  EXPECT_EQ(observe(f), before);
  EXPECT_EQ(command_not_found_text("Get_audio_devices"), "Command Get_audio_devices not found");
}

struct RejectCase {
  std::string label;
  std::string command;
  json args;
  std::string key;
  std::string detail;
};

// Built on the Dispatch fixture so the snapshot includes a playing device.
class DispatchRejects : public Dispatch, public testing::WithParamInterface<RejectCase> {};

TEST_P(DispatchRejects, WithTheBridgeTextBeforeAnythingChanges) {
  const RejectCase& c = GetParam();
  auto before = observe(f);
  // The whole error text must match, and the snapshot must not change.
  EXPECT_EQ(f.call(c.command, c.args), rejection(invalid_args(c.key, c.command, c.detail)));
  EXPECT_EQ(observe(f), before);
}

// Negative integers or integers too wide for u32 are value errors. Floats are type errors even
// when whole, like 5.0. A payload that is not an object reports its first key as missing. When
// several keys are bad, only the first in decoding order is reported.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, DispatchRejects,
    testing::Values(
        RejectCase{"missing_device_id", "select_output_device", json::object(), "deviceId",
                   "command select_output_device missing required key deviceId"},
        RejectCase{"keys_are_case_sensitive",
                   "select_output_device",
                   {{"DeviceId", "id-b"}},
                   "deviceId",
                   "command select_output_device missing required key deviceId"},
        RejectCase{"payload_not_an_object", "select_output_device", json::array({"id-b"}), "deviceId",
                   "command select_output_device missing required key deviceId"},
        RejectCase{"null_payload", "deselect_output_device", nullptr, "deviceId",
                   "command deselect_output_device missing required key deviceId"},
        RejectCase{"device_id_not_text",
                   "deselect_output_device",
                   {{"deviceId", 5}},
                   "deviceId",
                   "invalid type: integer `5`, expected a string"},
        RejectCase{"delay_fractional",
                   "set_device_delay",
                   {{"deviceId", "id-a"}, {"delayMs", 12.5}},
                   "delayMs",
                   "invalid type: floating point `12.5`, expected u32"},
        RejectCase{"delay_whole_float",
                   "set_device_delay",
                   {{"deviceId", "id-a"}, {"delayMs", 5.0}},
                   "delayMs",
                   "invalid type: floating point `5.0`, expected u32"},
        RejectCase{"delay_negative",
                   "set_device_delay",
                   {{"deviceId", "id-a"}, {"delayMs", -1}},
                   "delayMs",
                   "invalid value: integer `-1`, expected u32"},
        RejectCase{"delay_2_pow_32",
                   "set_device_delay",
                   {{"deviceId", "id-a"}, {"delayMs", 4294967296}},
                   "delayMs",
                   "invalid value: integer `4294967296`, expected u32"},
        RejectCase{"delay_as_text",
                   "set_device_delay",
                   {{"deviceId", "id-a"}, {"delayMs", "5"}},
                   "delayMs",
                   R"(invalid type: string "5", expected u32)"},
        RejectCase{"volume_as_text",
                   "set_device_volume",
                   {{"deviceId", "id-a"}, {"volume", "2"}},
                   "volume",
                   R"(invalid type: string "2", expected f32)"},
        RejectCase{"master_volume_null",
                   "set_master_volume",
                   {{"volume", nullptr}},
                   "volume",
                   "invalid type: null, expected f32"},
        RejectCase{"first_failing_key_only",
                   "set_device_mute",
                   {{"mute", "yes"}},
                   "deviceId",
                   "command set_device_mute missing required key deviceId"},
        RejectCase{"mute_not_a_flag",
                   "set_master_mute",
                   {{"mute", 1}},
                   "mute",
                   "invalid type: integer `1`, expected a boolean"},
        RejectCase{"effect_not_text",
                   "set_device_audio_effect",
                   {{"deviceId", "id-a"}, {"effect", true}},
                   "effect",
                   "invalid type: boolean `true`, expected a string"},
        RejectCase{"capture_name_number",
                   "set_capture_device",
                   {{"deviceName", 5}},
                   "deviceName",
                   "invalid type: integer `5`, expected a string"},
        RejectCase{"tone_missing", "set_tone_type", json::object(), "toneType",
                   "command set_tone_type missing required key toneType"},
        RejectCase{"tone_unknown",
                   "set_tone_type",
                   {{"toneType", "Sine440"}},
                   "toneType",
                   "unknown variant `Sine440`, expected one of `system_loopback`, `melody_arpeggio`, `major_chord`, "
                   "`sine440`, `sine880`, `pink_noise`, `white_noise`"},
        RejectCase{"tone_null",
                   "set_tone_type",
                   {{"toneType", nullptr}},
                   "toneType",
                   "invalid type: null, expected string or map"},
        RejectCase{"tone_empty_map",
                   "set_tone_type",
                   {{"toneType", json::object()}},
                   "toneType",
                   "invalid value: map, expected map with a single key"},
        RejectCase{"settings_null",
                   "update_settings",
                   {{"newSettings", nullptr}},
                   "newSettings",
                   "invalid type: null, expected struct AppSettings"},
        RejectCase{"test_device_missing_id", "test_output_device", json::object(), "deviceId",
                   "command test_output_device missing required key deviceId"},
        RejectCase{"default_device_missing_id", "set_default_output_device", json::object(), "deviceId",
                   "command set_default_output_device missing required key deviceId"}),
    [](const auto& info) { return info.param.label; });

// A bytes payload is rejected for commands that take keys, whatever the key's type, and the error
// names the first key. The snapshot stays unchanged. A command without keys, here
// get_playback_state, ignores the bytes and replies normally.
TEST_F(Dispatch, BytesPayloadIsRejectedForEveryKeyKindAndIgnoredWithoutArguments) {
  auto before = observe(f);
  for (auto [command, key] : {std::pair{"select_output_device", "deviceId"}, std::pair{"set_master_volume", "volume"},
                              std::pair{"set_tone_type", "toneType"}, std::pair{"set_capture_device", "deviceName"},
                              std::pair{"update_settings", "newSettings"}}) {
    EXPECT_EQ(f.call_with_bytes(command, {0x7b, 0x7d}),
              rejection(invalid_args(key, command,
                                     std::string("command ") + command + " expected a value for key " + key +
                                         " but the IPC call used a bytes payload")));
  }
  EXPECT_EQ(observe(f), before);
  auto reply = f.call_with_bytes("get_playback_state", {1, 2, 3});
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->has_value());
}

TEST_F(Dispatch, DecodedBoundaryValuesReachTheBody) {
  // 4294967295 is the largest u32, so decoding passes it and the body limits it to 500.
  EXPECT_EQ(f.call("set_device_delay", {{"deviceId", "id-a"}, {"delayMs", 4294967295u}}), reply_null());
  EXPECT_EQ(f.settings().device_delays.at("id-a"), 500u);  // the body's own limit

  // An integer 0 decodes as a volume.
  EXPECT_EQ(f.call("set_device_volume", {{"deviceId", "id-a"}, {"volume", 0}}), reply_null());
  EXPECT_EQ(f.settings().device_volumes.at("id-a"), 0.0f);
  auto reply = f.call("set_master_volume", {{"volume", 2}});  // an integer is a number
  ASSERT_TRUE(reply && reply->has_value());
  // The body clamps 2 to 1.0.
  EXPECT_EQ(json::parse(**reply)["master_volume"], 1.0);
  reply = f.call("set_master_volume", {{"volume", 0.85}});
  // The reply prints 0.85 as written, not the longer digits that the float 0.85f has when widened
  // to double.
  EXPECT_THAT(**reply, testing::HasSubstr(R"("master_volume":0.85,)"));
}

TEST_F(Dispatch, OptionalCaptureNameAbsentOrNullPassesNoText) {
  ASSERT_TRUE(f.call("stop_playback")->has_value());  // while playing, the capture names the device it chose
  auto capture_device = [&](json args) {
    auto reply = f.call("set_capture_device", std::move(args));
    EXPECT_TRUE(reply && reply->has_value());
    return json::parse(reply->value())["capture_device"].get<std::string>();
  };
  // Once a name is set, each form of absent text leaves it as it was: a missing key, a null, or an
  // array payload.
  EXPECT_EQ(capture_device({{"deviceName", "Line 1 (Virtual Audio Cable)"}}), "Line 1 (Virtual Audio Cable)");
  EXPECT_EQ(capture_device(json::object()), "Line 1 (Virtual Audio Cable)");
  EXPECT_EQ(capture_device({{"deviceName", nullptr}}), "Line 1 (Virtual Audio Cable)");
  EXPECT_EQ(capture_device(json::array()), "Line 1 (Virtual Audio Cable)");  // not an object: every key missing
}

TEST_F(Dispatch, ExtraArgumentsAreIgnored) {
  auto plain = f.call("get_audio_devices");
  // Unknown keys, even ones carrying values of the wrong type for keys other commands take, change
  // neither the reply nor the result.
  EXPECT_EQ(f.call("get_audio_devices", {{"deviceId", 5}, {"x", {1, 2}}}), plain);
  EXPECT_EQ(f.call("select_output_device", {{"deviceId", "id-b"}, {"DeviceId", 5}, {"volume", "loud"}}), reply_null());
  // The extra keys did not block the selection: id-b joins id-a.
  EXPECT_THAT(f.settings().selected_device_ids, testing::ElementsAre("id-a", "id-b"));
}

TEST_F(Dispatch, RepliesAreCompactJsonAndFailuresTheErrorText) {
  // A fresh fixture with nothing listed or playing gives the default state, compared character for
  // character, key order included.
  CommandFixture fresh;
  EXPECT_EQ(fresh.call("get_playback_state"),
            CommandReply(std::string(
                R"({"status":"stopped","active_stream_count":0,"master_volume":1.0,)"
                R"("master_mute":false,"tone_type":"system_loopback","sample_rate":48000,)"
                R"js("underrun_count":0,"input_level":0.0,"capture_device":"Auto (Virtual Speakers)"})js")));
  EXPECT_EQ(f.call("select_output_device", {{"deviceId", "abc"}}),
            rejection("Audio device not found: Device ID abc not found"));
  // With nothing selected, start_playback fails with the validation text.
  EXPECT_EQ(f.call("deselect_all_devices"), reply_null());
  EXPECT_EQ(f.call("start_playback"),
            rejection("Validation error: No output devices selected. Please check at least one device."));
}

TEST(DispatchWithoutState, ArgumentsAreDecodedBeforeTheStateIsLookedUp) {
  fake::FakePlatform platform;
  fake::HeadlessWindow window;
  auto app = Builder(window).build(AppConfig{});
  ASSERT_TRUE(app.has_value());
  auto call = [&](std::string name, json args) {
    std::optional<CommandReply> reply;
    Responder responder([&](CommandReply r) { reply = std::move(r); });
    EXPECT_TRUE(
        dispatch_command(app->handle(), platform.platform, CommandCall{std::move(name), std::move(args), responder}));
    return reply.value();
  };
  // The missing-key error wins over the missing state, so arguments are decoded first. With good
  // arguments the same call then fails.
  EXPECT_EQ(call("select_output_device", json::object()),
            rejection(invalid_args("deviceId", "select_output_device",
                                   "command select_output_device missing required key deviceId")));
  EXPECT_FALSE(call("select_output_device", {{"deviceId", "a"}}).has_value());  // the host's own text
  // Commands without state still run.
  EXPECT_EQ(call("open_windows_sound_settings", json::object()), reply_null());
  EXPECT_EQ(call("set_default_output_device", {{"deviceId", "x"}}), reply_null());
}

// Malformed arguments of every kind, for every key of every command that takes arguments:
// each is rejected with the bridge's text for that key and changes nothing.
TEST_F(Dispatch, MalformedArgumentsAreRejectedWithoutCrashOrChange) {
  // Far deeper than any record; copying a json value recurses once per level, so the depth
  // also stays within a sanitizer build's stack.
  json deep = "end";
  // Each pass moves the current value into a new outer array, so "end" ends up 600 arrays deep.
  for (int i = 0; i < 600; ++i) {
    json outer = json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  // One mebibyte of text, far longer than any id or name.
  const std::string long_text(1 << 20, 'x');

  // Values no kind accepts, and values each kind refuses.
  auto bad_for_every_kind = [&] {
    // An empty array, the deep array and a binary value, which every key kind must reject.
    std::vector<json> v;
    v.push_back(json::array());
    v.push_back(deep);
    v.push_back(json::binary({1, 2, 3}));
    return v;
  };
  std::vector<json> bad_text = bad_for_every_kind();
  // Text keys refuse null, flags, integers including both 64-bit extremes, floats and objects.
  for (const json& x : {json(nullptr), json(true), json(5), json(-9223372036854775807LL - 1),
                        json(18446744073709551615ULL), json(1.5), json(1e308), json::object()}) {
    bad_text.push_back(x);
  }
  std::vector<json> bad_optional_text = bad_text;
  // Index 3 is the null appended after the three shared values; an optional text key takes null as
  // no text.
  bad_optional_text.erase(bad_optional_text.begin() + 3);  // null is no text, not an error
  std::vector<json> bad_number = bad_for_every_kind();
  // Number keys refuse null, flags, numeric text, long text and objects.
  for (const json& x : {json(nullptr), json(false), json("1"), json(long_text), json::object()})
    bad_number.push_back(x);
  std::vector<json> bad_flag = bad_for_every_kind();
  // Flag keys refuse 0 and 1 as well as text.
  for (const json& x : {json(nullptr), json(0), json(1), json("true"), json(long_text)}) bad_flag.push_back(x);
  std::vector<json> bad_count = bad_for_every_kind();
  // Count keys refuse negatives, 2^32, floats even when whole or -0.0, and numeric text.
  for (const json& x :
       {json(nullptr), json(true), json(-1), json(-9223372036854775807LL - 1), json(18446744073709551615ULL),
        json(4294967296), json(1e308), json(-0.0), json(5.0), json("5")}) {
    bad_count.push_back(x);
  }
  std::vector<json> bad_tone = bad_for_every_kind();
  // Tone keys refuse a name in the wrong case, an empty map, a map with a value, and a map with
  // two keys.
  for (const json& x : {json(nullptr), json(5), json(long_text), json("SYSTEM_LOOPBACK"), json::object(),
                        json{{"sine440", 1}}, json{{"sine440", nullptr}, {"sine880", nullptr}}}) {
    bad_tone.push_back(x);
  }
  std::vector<json> bad_settings = bad_for_every_kind();
  // Settings keys also refuse an array wrapping the deep value.
  for (const json& x : {json(nullptr), json(5), json(long_text), json::object(), json::array({deep})})
    bad_settings.push_back(x);

  // good is sent only while a later key of the same command is tested, so update_settings's null
  // good value is never used.
  struct Key {
    const char* name;
    const std::vector<json>* bad;
    json good;
  };
  struct Command {
    const char* name;
    std::vector<Key> keys;
  };
  // The id key shared by every command that takes deviceId.
  const Key device{"deviceId", &bad_text, "id-b"};
  const Command commands[] = {
      {"select_output_device", {device}},
      {"deselect_output_device", {device}},
      {"set_device_volume", {device, {"volume", &bad_number, 0.5}}},
      {"set_device_mute", {device, {"mute", &bad_flag, true}}},
      {"set_device_delay", {device, {"delayMs", &bad_count, 10}}},
      {"set_device_audio_effect", {device, {"effect", &bad_text, "bass"}}},
      {"set_master_volume", {{"volume", &bad_number, 0.5}}},
      {"set_master_mute", {{"mute", &bad_flag, true}}},
      {"set_tone_type", {{"toneType", &bad_tone, "sine440"}}},
      {"set_capture_device", {{"deviceName", &bad_optional_text, "x"}}},
      {"test_output_device", {device}},
      {"update_settings", {{"newSettings", &bad_settings, nullptr}}},
      {"set_default_output_device", {device}},
  };

  const Observed before = observe(f);
  for (const Command& command : commands) {
    for (std::size_t k = 0; k < command.keys.size(); ++k) {
      // An empty detail gives the prefix that every error for this key must start with.
      const std::string prefix = invalid_args(command.keys[k].name, command.name, "");
      for (const json& bad : *command.keys[k].bad) {
        json args = json::object();
        // Keys before k get good values and key k the bad one, so the error must name key k.
        for (std::size_t good = 0; good < k; ++good) args[command.keys[good].name] = command.keys[good].good;
        args[command.keys[k].name] = bad;
        auto reply = f.call(command.name, std::move(args));
        ASSERT_TRUE(reply.has_value()) << command.name;
        ASSERT_FALSE(reply->has_value()) << command.name << " accepted a bad " << command.keys[k].name;
        // Only the prefix is fixed here; the detail text depends on the value.
        EXPECT_THAT(reply->error(), testing::StartsWith(prefix));
      }
    }
    // 64 KiB of bytes in place of a JSON payload; the reply must be an error naming the command's
    // first key.
    auto reply = f.call_with_bytes(command.name, std::vector<std::uint8_t>(1 << 16, 0xff));
    ASSERT_TRUE(reply.has_value() && !reply->has_value()) << command.name;
    EXPECT_THAT(reply->error(), testing::StartsWith(invalid_args(command.keys[0].name, command.name, "")));
  }
  // After every call above, nothing observed has changed.
  EXPECT_EQ(observe(f), before);
}

}  // namespace
}  // namespace sonaquill
