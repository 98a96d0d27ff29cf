/*
 * Turns a scenario's JSON into a Scenario for the simulator. parse_scenario reads the endpoint
 * list through parse_endpoint, then the default ids and the folders, and passes the `fail` object
 * to parse_faults. Every helper returns std::expected, and the first error ends the parse: it is
 * passed up unchanged, or prefixed with the endpoint's index. Members that are absent or null
 * mostly keep the struct defaults, so an empty object `{}` gives no endpoints, no defaults and no
 * faults.
 */
#include "scenario.h"

#include <array>

#include "common/text.h"

namespace sonaquill::sim {
namespace {

using nlohmann::json;

// Builds the error text with the member in backticks: bad("volume", "a number from 0 to 1") gives
// "`volume` must be a number from 0 to 1". A std::unexpected converts to any std::expected with a
// string error, so every parser here can return it.
std::unexpected<std::string> bad(std::string_view member, std::string_view expected) {
  return std::unexpected("`" + std::string(member) + "` must be " + std::string(expected));
}

// Absent and null both give nullopt. Any other non-string, such as 3 or true, is an error rather
// than being skipped.
std::expected<std::optional<std::string>, std::string> optional_text(const json& object, std::string_view member) {
  auto it = object.find(member);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return bad(member, "a string or null");
  return it->get<std::string>();
}

// nlohmann stores a negative integer as signed and 2.0 as a float, so both fail
// is_number_unsigned. Only whole numbers of zero or more get through.
std::expected<std::optional<std::uint64_t>, std::string> optional_count(const json& object, std::string_view member) {
  auto it = object.find(member);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_unsigned()) return bad(member, "a non-negative integer");
  return it->get<std::uint64_t>();
}

// A count from `low` to `high`, as audio hardware reports it.
std::expected<std::optional<std::uint64_t>, std::string> optional_count_in(const json& object, std::string_view member,
                                                                           std::uint64_t low, std::uint64_t high) {
  // Absent or null skips the range check. Zero is a present value and is checked, so channels 0
  // fails against 1–32, while sample_rate 44100 passes against 8000–384000.
  auto count = optional_count(object, member);
  if (count && *count && (**count < low || **count > high)) {
    return bad(member, "an integer from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return count;
}

// Compares lowercase on both sides against the library's own format names, so "f32" and "F32" both
// select F32. The error always names `sample_format`, whatever text was given.
std::expected<audio_io::SampleFormat, std::string> sample_format(std::string_view name) {
  constexpr std::array kFormats = {audio_io::SampleFormat::I8,  audio_io::SampleFormat::I16,
                                   audio_io::SampleFormat::I32, audio_io::SampleFormat::I64,
                                   audio_io::SampleFormat::U8,  audio_io::SampleFormat::U16,
                                   audio_io::SampleFormat::U32, audio_io::SampleFormat::U64,
                                   audio_io::SampleFormat::F32, audio_io::SampleFormat::F64};
  std::string lower = lowercase_text(name);
  for (audio_io::SampleFormat f : kFormats) {
    if (lowercase_text(audio_io::sample_format_name(f)) == lower) return f;
  }
  return bad("sample_format", "one of I8 I16 I32 I64 U8 U16 U32 U64 F32 F64");
}

// Only a JSON true turns a fault on. A string "true" or the number 1 quietly gives false.
// Misspelled names are caught earlier, in parse_faults.
bool flag(const json& fail, std::string_view name) {
  auto it = fail.find(name);
  return it != fail.end() && it->is_boolean() && it->get<bool>();
}

// An absent member gives an empty list. Null is not treated as absent: it fails the array check
// and is reported. An empty array is valid.
std::expected<std::vector<std::string>, std::string> id_list(const json& fail, std::string_view name) {
  auto it = fail.find(name);
  if (it == fail.end()) return std::vector<std::string>{};
  if (!it->is_array()) return bad(name, "a list of endpoint ids");
  std::vector<std::string> ids;
  for (const json& id : *it) {
    if (!id.is_string()) return bad(name, "a list of endpoint ids");
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

std::expected<SimFaults, std::string> parse_faults(const json& fail) {
  static constexpr std::array<std::string_view, 15> kNames = {"create_enumerator",
                                                              "enumerate",
                                                              "register_notifications",
                                                              "policy_config",
                                                              "set_default",
                                                              "registry",
                                                              "process_start",
                                                              "audio_listing",
                                                              "build_stream",
                                                              "play",
                                                              "emit",
                                                              "configuration_thread",
                                                              "spawn_thread",
                                                              "plugin",
                                                              "manage_twice"};
  // Every key is checked against kNames before anything is read. A misspelled fault therefore
  // stops the parse instead of being ignored.
  if (!fail.is_object()) return bad("fail", "an object");
  for (const auto& [name, value] : fail.items()) {
    if (std::ranges::find(kNames, name) == kNames.end()) return std::unexpected("unknown failure `" + name + "`");
  }
  SimFaults f;
  f.create_enumerator = flag(fail, "create_enumerator");
  f.enumerate = flag(fail, "enumerate");
  f.register_notifications = flag(fail, "register_notifications");
  f.policy_config = flag(fail, "policy_config");
  f.set_default = flag(fail, "set_default");
  // An integer becomes the status code as given. true maps to the access-denied status 5, and
  // false leaves registry unset, the same as leaving the member out.
  if (auto it = fail.find("registry"); it != fail.end()) {
    if (it->is_number_integer()) {
      f.registry = it->get<std::int32_t>();
    } else if (it->is_boolean()) {
      if (it->get<bool>()) f.registry = 5;  // ERROR_ACCESS_DENIED: no administrator rights
    } else {
      return bad("registry", "true or a status code");
    }
  }
  f.process_start = flag(fail, "process_start");
  f.audio_listing = flag(fail, "audio_listing");
  auto builds = id_list(fail, "build_stream");
  if (!builds) return std::unexpected(builds.error());
  f.build_stream = *std::move(builds);
  auto plays = id_list(fail, "play");
  if (!plays) return std::unexpected(plays.error());
  f.play = *std::move(plays);
  f.emit = flag(fail, "emit");
  f.configuration_thread = flag(fail, "configuration_thread");
  if (auto it = fail.find("spawn_thread"); it != fail.end()) {
    // A JSON value compared with a string literal is equal only if it is that exact string. A
    // number or boolean here falls through to the error.
    if (*it == "watcher") {
      f.spawn_thread = 0;
    } else if (*it == "routing") {
      f.spawn_thread = 1;
    } else {
      return bad("spawn_thread", "\"watcher\" or \"routing\"");
    }
  }
  f.plugin = flag(fail, "plugin");
  f.manage_twice = flag(fail, "manage_twice");
  return f;
}

// std::filesystem::absolute resolves a relative path against the current folder at the time of
// this call. That is why it must run before any chdir.
std::expected<std::optional<std::filesystem::path>, std::string> folder(const json& object, std::string_view member) {
  auto text = optional_text(object, member);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::nullopt;
  return std::filesystem::absolute(**text);
}

}  // namespace

// `id` is the only required member. The audio library's device key is set to the same id, so the
// two views of one endpoint match.
std::expected<SimEndpoint, std::string> parse_endpoint(const json& value) {
  if (!value.is_object()) return std::unexpected("an endpoint must be an object");
  auto id = value.find("id");
  if (id == value.end() || !id->is_string()) return bad("id", "a string");

  SimEndpoint out;
  out.endpoint.id = id->get<std::string>();
  out.device.key = out.endpoint.id;

  auto name = optional_text(value, "name");
  if (!name) return std::unexpected(name.error());
  out.device.name = *name;
  // Without a name, the endpoint's friendly name is an unreadable property, not an empty string.
  // The device's name stays nullopt.
  out.endpoint.friendly_name = *name ? fake::FakeProperty<std::string>(*name) : fake::unreadable<std::string>();

  auto interface_name = optional_text(value, "interface_name");
  if (!interface_name) return std::unexpected(interface_name.error());
  if (*interface_name) out.endpoint.interface_friendly_name = fake::FakeProperty<std::string>(*interface_name);

  auto enumerator = optional_text(value, "enumerator");
  if (!enumerator) return std::unexpected(enumerator.error());
  if (*enumerator) out.endpoint.enumerator_name = fake::FakeProperty<std::string>(*enumerator);

  auto form_factor = optional_count(value, "form_factor");
  if (!form_factor) return std::unexpected(form_factor.error());
  if (*form_factor)
    out.endpoint.form_factor = fake::FakeProperty<std::uint32_t>(static_cast<std::uint32_t>(**form_factor));

  // Both bounds are inclusive: 0 and 1 are accepted, while -0.1 and 1.5 are rejected. An absent or
  // null volume is stored as an element_not_found error, so reading it fails the way a missing
  // property would.
  if (auto it = value.find("volume"); it != value.end() && !it->is_null()) {
    if (!it->is_number() || !(it->get<double>() >= 0.0 && it->get<double>() <= 1.0)) {
      return bad("volume", "a number from 0 to 1");
    }
    out.endpoint.volume = it->get<float>();
  } else {
    out.endpoint.volume = std::unexpected(fake::element_not_found());
  }
  // mute follows the same rule as volume: absent or null stores element_not_found. Any value other
  // than a boolean is an error.
  if (auto it = value.find("mute"); it != value.end() && !it->is_null()) {
    if (!it->is_boolean()) return bad("mute", "a boolean");
    out.endpoint.mute = it->get<bool>();
  } else {
    out.endpoint.mute = std::unexpected(fake::element_not_found());
  }

  // The config starts from DeviceConfig's defaults. Channels, rate and format each replace a
  // default only when the member is present.
  audio_io::DeviceConfig config;
  auto channels = optional_count_in(value, "channels", 1, 32);
  if (!channels) return std::unexpected(channels.error());
  if (*channels) config.channels = static_cast<std::uint16_t>(**channels);
  auto rate = optional_count_in(value, "sample_rate", 8000, 384000);
  if (!rate) return std::unexpected(rate.error());
  if (*rate) config.sample_rate = static_cast<std::uint32_t>(**rate);
  auto format_name = optional_text(value, "sample_format");
  if (!format_name) return std::unexpected(format_name.error());
  if (*format_name) {
    auto format = sample_format(**format_name);
    if (!format) return std::unexpected(format.error());
    config.format = *format;
  }
  out.device.config = config;
  return out;
}

// The scenario's top level must be an object. Endpoints are parsed in order, and the first bad one
// stops everything.
std::expected<Scenario, std::string> parse_scenario(const json& value) {
  if (!value.is_object()) return std::unexpected("the scenario must be an object");
  Scenario scenario;
  if (auto it = value.find("endpoints"); it != value.end()) {
    if (!it->is_array()) return bad("endpoints", "a list");
    for (const json& item : *it) {
      auto endpoint = parse_endpoint(item);
      // The prefix is the zero-based index, counted as the number of endpoints accepted so far. A
      // bad second entry reads, for example, "endpoint 1: `id` must be a string".
      if (!endpoint)
        return std::unexpected("endpoint " + std::to_string(scenario.endpoints.size()) + ": " + endpoint.error());
      scenario.endpoints.push_back(*std::move(endpoint));
    }
  }
  auto default_id = optional_text(value, "default");
  if (!default_id) return std::unexpected(default_id.error());
  scenario.default_id = *default_id;
  auto default_comm = optional_text(value, "default_comm");
  if (!default_comm) return std::unexpected(default_comm.error());
  scenario.default_comm_id = *default_comm;

  auto app_data = folder(value, "app_data");
  if (!app_data) return std::unexpected(app_data.error());
  scenario.app_data = *app_data;
  auto working_dir = folder(value, "working_dir");
  if (!working_dir) return std::unexpected(working_dir.error());
  scenario.working_dir = *working_dir;

  // Without `fail`, scenario.fail keeps SimFaults' defaults, with every fault off.
  if (auto it = value.find("fail"); it != value.end()) {
    auto faults = parse_faults(*it);
    if (!faults) return std::unexpected(faults.error());
    scenario.fail = *std::move(faults);
  }
  return scenario;
}

}  // namespace sonaquill::sim
