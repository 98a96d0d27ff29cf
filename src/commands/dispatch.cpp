/*
 * Routes each host command call by name to its body. Each row of the command table pairs a name
 * with a handler. The handler decodes the call's JSON arguments through Arguments, reaches the
 * AppState through Dispatch::with_state, and turns the body's result into a reply.
 * dispatch_command scans the table, builds one Dispatch for the matched call and passes the
 * handler's reply to the call's responder. Arguments are decoded before the state is looked up, so
 * a bad key rejects a call even when no state is managed. Rows that need only the platform never
 * look up the state.
 */
#include "commands/dispatch.h"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "commands/app_settings_reader.h"
#include "commands/app_state.h"
#include "commands/command_names.h"
#include "commands/command_replies.h"
#include "commands/device_list_commands.h"
#include "commands/device_test_command.h"
#include "commands/device_tuning_commands.h"
#include "commands/playback_commands.h"
#include "commands/routing.h"
#include "commands/settings_commands.h"
#include "commands/system_commands.h"
#include "common/json_read.h"

namespace sonaquill {
namespace {

// A decoded argument, or the whole text the call is rejected with.
template <typename T>
using Decoded = std::expected<T, std::string>;

// The arguments of one call, read key by key with the JSON reader. Keys match exactly;
// members that are not argument keys are never looked at.
class Arguments {
 public:
  // Holds only references: the command name and the payload must outlive the Arguments. In
  // dispatch_command they come from the table row and the call, which both outlive the handler's
  // run.
  Arguments(std::string_view command, const CommandPayload& payload) : command_(command), payload_(payload) {}

  // Every typed reader goes through read. A missing key and a value the reader refuses therefore
  // both become one rejection text that names the key and the command.
  Decoded<std::string> text(std::string_view key) const { return read(key, read_json_string); }
  Decoded<bool> flag(std::string_view key) const { return read(key, read_json_bool); }
  Decoded<std::uint32_t> count(std::string_view key) const { return read(key, read_json_u32); }
  Decoded<float> number(std::string_view key) const { return read(key, read_json_f32); }
  Decoded<ToneType> tone(std::string_view key) const { return read(key, tone_type_from_value); }
  Decoded<AppSettings> settings_record(std::string_view key) const { return read(key, app_settings_from_value); }

  // Absent, null, or a payload that is no object: no text.
  Decoded<std::optional<std::string>> optional_text(std::string_view key) const {
    // Passing optional=true makes find return nullptr rather than an error for an absent key or a
    // non-object payload; a bytes payload still rejects.
    auto value = find(key, /*optional=*/true);
    if (!value) return std::unexpected(std::move(value.error()));
    // An explicit JSON null counts as absent, so {"deviceName": null} yields an empty optional. A
    // number or any other non-string value rejects the call.
    if (*value == nullptr || (*value)->is_null()) return std::optional<std::string>();
    auto text = read_json_string(**value);
    if (!text) return std::unexpected(invalid_args(key, text.error()));
    return std::optional<std::string>(*std::move(text));
  }

 private:
  // The return type is derived from what the reader returns for a JSON value: read_json_u32 makes
  // this Decoded<std::uint32_t>.
  template <typename Read>
  auto read(std::string_view key, Read&& reader) const
      -> Decoded<typename decltype(reader(nlohmann::json()))::value_type> {
    auto value = find(key, /*optional=*/false);
    if (!value) return std::unexpected(std::move(value.error()));
    // With optional=false, find either fails or returns a non-null pointer, so the double
    // dereference reaches the JSON value.
    auto decoded = reader(**value);
    if (!decoded) return std::unexpected(invalid_args(key, decoded.error()));
    return *std::move(decoded);
  }

  // The key's value; nullptr for an absent optional key.
  Decoded<const nlohmann::json*> find(std::string_view key, bool optional) const {
    // A bytes payload carries no keys, so every key, optional or not, is rejected with a text
    // naming the command and the key.
    if (std::holds_alternative<std::vector<std::uint8_t>>(payload_)) {
      return std::unexpected(invalid_args(key, "command " + std::string(command_) + " expected a value for key " +
                                                   std::string(key) + " but the IPC call used a bytes payload"));
    }
    const nlohmann::json& object = std::get<nlohmann::json>(payload_);
    // A JSON payload that is not an object, such as an array or a number, is treated as having no
    // keys: required keys are reported missing and optional ones absent.
    if (object.is_object()) {
      if (auto it = object.find(key); it != object.end()) return &*it;
    }
    if (optional) return nullptr;
    return std::unexpected(
        invalid_args(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
  }

  // Every rejection text passes through invalid_args_text with the key, this command's name and
  // the reader's or find's detail.
  std::string invalid_args(std::string_view key, std::string_view detail) const {
    return invalid_args_text(key, command_, detail);
  }

  std::string_view command_;
  const CommandPayload& payload_;
};

// What a command row works with.
struct Dispatch {
  std::string_view name;
  const AppHandle& app;
  Platform& platform;
  Arguments args;

  // Runs `body` on the managed AppState. Start-up registers it before any call arrives, so
  // the rejection is the host's answer to a program assembled without it.
  template <typename Body>
  CommandReply with_state(Body&& body) const {
    // A null pointer means AppState was never registered with the host. The body is then never run
    // and the call gets the rejection text.
    AppState* state = app.state<AppState>();
    if (state == nullptr) return std::unexpected("state not managed for command `" + std::string(name) + "`");
    return body(*state);
  }
};

// Moves the error text out of a failed decode, leaving a moved-from string behind, so every caller
// returns straight after.
template <typename T>
CommandReply rejected(Decoded<T>& decoded) {
  return std::unexpected(std::move(decoded.error()));
}

using Handler = CommandReply (*)(const Dispatch&);

// Handler is a plain function pointer, so each row's lambda must capture nothing; that lets the
// whole table be constexpr.
struct Command {
  std::string_view name;
  Handler run;
};

// Both get_audio_devices and refresh_audio_devices use this body, so the two commands answer
// identically.
CommandReply list_devices(const Dispatch& d) {
  return d.with_state([](AppState& s) { return reply_device_list(list_audio_devices(s)); });
}

// The command table: names matched whole and byte for byte; arguments decoded in the order
// written, before the state is looked up.
constexpr std::array<Command, kCommandNames.size()> kCommands = {{
    {"get_audio_devices", list_devices},
    {"refresh_audio_devices", list_devices},
    {"select_output_device",
     [](const Dispatch& d) -> CommandReply {
       // Keys are read in the order written and the first failure returns. For example,
       // set_device_volume with {"volume": 2} is rejected for the missing deviceId, and volume is
       // never read.
       auto id = d.args.text("deviceId");
       if (!id) return rejected(id);
       return d.with_state([&](AppState& s) { return reply_unit(select_output_device(s, *id)); });
     }},
    {"deselect_output_device",
     [](const Dispatch& d) -> CommandReply {
       auto id = d.args.text("deviceId");
       if (!id) return rejected(id);
       return d.with_state([&](AppState& s) { return reply_unit(deselect_output_device(s, *id)); });
     }},
    {"select_all_devices",
     [](const Dispatch& d) { return d.with_state([](AppState& s) { return reply_unit(select_all_devices(s)); }); }},
    {"deselect_all_devices",
     [](const Dispatch& d) { return d.with_state([](AppState& s) { return reply_unit(deselect_all_devices(s)); }); }},
    {"set_device_volume",
     [](const Dispatch& d) -> CommandReply {
       auto id = d.args.text("deviceId");
       if (!id) return rejected(id);
       // The volume reaches set_device_volume unclamped; clamp_unit is applied there.
       auto volume = d.args.number("volume");
       if (!volume) return rejected(volume);
       return d.with_state([&](AppState& s) { return reply_unit(set_device_volume(s, *id, *volume)); });
     }},
    {"set_device_mute",
     [](const Dispatch& d) -> CommandReply {
       auto id = d.args.text("deviceId");
       if (!id) return rejected(id);
       auto mute = d.args.flag("mute");
       if (!mute) return rejected(mute);
       return d.with_state([&](AppState& s) { return reply_unit(set_device_mute(s, *id, *mute)); });
     }},
    {"set_device_delay",
     [](const Dispatch& d) -> CommandReply {
       auto id = d.args.text("deviceId");
       if (!id) return rejected(id);
       // delayMs must decode as an unsigned 32-bit value; set_device_delay then bounds it with
       // limit_delay_ms.
       auto delay = d.args.count("delayMs");
       if (!delay) return rejected(delay);
       return d.with_state([&](AppState& s) { return reply_unit(set_device_delay(s, *id, *delay)); });
     }},
    {"set_device_audio_effect",
     [](const Dispatch& d) -> CommandReply {
       auto id = d.args.text("deviceId");
       if (!id) return rejected(id);
       // Any string passes here. An unknown effect name becomes AudioEffect::None in
       // parse_audio_effect instead of a rejection.
       auto effect = d.args.text("effect");
       if (!effect) return rejected(effect);
       return d.with_state([&](AppState& s) { return reply_unit(set_device_audio_effect(s, *id, *effect)); });
     }},
    {"set_master_volume",
     [](const Dispatch& d) -> CommandReply {
       auto volume = d.args.number("volume");
       if (!volume) return rejected(volume);
       return d.with_state([&](AppState& s) { return reply_playback_state(set_master_volume(s, *volume)); });
     }},
    {"set_master_mute",
     [](const Dispatch& d) -> CommandReply {
       auto mute = d.args.flag("mute");
       if (!mute) return rejected(mute);
       return d.with_state([&](AppState& s) { return reply_playback_state(set_master_mute(s, *mute)); });
     }},
    {"set_tone_type",
     [](const Dispatch& d) -> CommandReply {
       auto tone = d.args.tone("toneType");
       if (!tone) return rejected(tone);
       return d.with_state([&](AppState& s) { return reply_playback_state(set_tone_type(s, *tone)); });
     }},
    {"start_playback",
     [](const Dispatch& d) {
       return d.with_state([](AppState& s) { return reply_playback_state(start_playback(s)); });
     }},
    {"pause_playback",
     [](const Dispatch& d) {
       return d.with_state([](AppState& s) { return reply_playback_state(pause_playback(s)); });
     }},
    {"resume_playback",
     [](const Dispatch& d) {
       return d.with_state([](AppState& s) { return reply_playback_state(resume_playback(s)); });
     }},
    {"stop_playback",
     [](const Dispatch& d) {
       return d.with_state([](AppState& s) { return reply_playback_state(stop_playback(s)); });
     }},
    {"get_playback_state",
     [](const Dispatch& d) {
       return d.with_state([](AppState& s) { return reply_playback_state(get_playback_state(s)); });
     }},
    {"set_capture_device",
     [](const Dispatch& d) -> CommandReply {
       // An absent or null deviceName reaches set_capture_device as an empty optional.
       auto name = d.args.optional_text("deviceName");
       if (!name) return rejected(name);
       return d.with_state([&](AppState& s) { return reply_playback_state(set_capture_device(s, *std::move(name))); });
     }},
    {"test_output_device",
     [](const Dispatch& d) -> CommandReply {
       auto id = d.args.text("deviceId");
       if (!id) return rejected(id);
       return d.with_state([&](AppState& s) { return reply_unit(test_output_device(s, *id)); });
     }},
    {"get_settings",
     [](const Dispatch& d) { return d.with_state([](AppState& s) { return reply_settings(get_settings(s)); }); }},
    {"update_settings",
     [](const Dispatch& d) -> CommandReply {
       // The whole newSettings value is decoded by app_settings_from_value before the state is
       // looked up, and the record is moved into update_settings.
       auto record = d.args.settings_record("newSettings");
       if (!record) return rejected(record);
       return d.with_state([&](AppState& s) { return reply_settings(update_settings(s, *std::move(record))); });
     }},
    {"set_default_output_device",
     [](const Dispatch& d) -> CommandReply {
       auto id = d.args.text("deviceId");
       if (!id) return rejected(id);
       // No with_state here: the body needs only the platform, so this command answers even when
       // no AppState is managed.
       return reply_unit(set_default_output_device(d.platform, *id));
     }},
    {"activate_sonaquill_routing",
     [](const Dispatch& d) {
       // The routing pass takes the AppState parts it needs by itself, one at a time; with_state
       // only supplies the reference.
       return d.with_state([](AppState& s) { return reply_playback_state(activate_sonaquill_routing(s)); });
     }},
    {"open_windows_sound_settings",
     [](const Dispatch& d) { return reply_unit(open_windows_sound_settings(d.platform)); }},
    {"configure_virtual_speaker_name",
     [](const Dispatch& d) { return reply_unit(configure_virtual_speaker_name(d.platform)); }},
    {"install_virtual_speaker_driver",
     [](const Dispatch& d) { return reply_unit(install_virtual_speaker_driver(d.platform)); }},
}};
// Checked at compile time: the row names must match kCommandNames one for one, in order. The
// array's size already ties the row count to that list.
static_assert(names_each_command_in_order(kCommands, &Command::name), "one row per command name, in the list's order");

}  // namespace

// A linear scan: the first row whose name equals the call's name handles it, and the scan stops
// there.
bool dispatch_command(const AppHandle& app, Platform& platform, const CommandCall& call) {
  for (const Command& command : kCommands) {
    if (command.name != call.name) continue;
    // Nothing is decoded yet; each key is read only when the handler asks for it.
    Dispatch dispatch{command.name, app, platform, Arguments(command.name, call.payload)};
    // The handler's reply, a value or a rejection text, goes to the responder once, on this
    // thread, before returning.
    call.responder.answer(command.run(dispatch));
    return true;
  }
  return false;  // the call goes back unanswered; the host rejects it as not found
}

}  // namespace sonaquill
