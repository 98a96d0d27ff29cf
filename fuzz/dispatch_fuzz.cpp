// Input: one step per line, at most kMaxSteps. A page call is the command name, then
// optionally a space and the argument payload: JSON text, or `#` followed by raw bytes for a
// bytes payload; an empty payload is {}, and a payload that is not JSON never reaches the
// dispatcher (the bridge refuses the message), so its line is skipped. A line starting with
// `!` changes the machine instead: `!write_fails`, `!rename_fails` and `!saves_work` for
// settings.json's saves, `!unplug ID` for a device that goes away, `!render` for one buffer
// of every playing output.
//
// Each call goes through dispatch_command on the fake platform, against a machine with a
// virtual speaker and five other endpoints. After every call:
// - a taken call was answered exactly once, an untaken one not at all, and exactly the
//   command names are taken;
// - a reply is JSON of the command's reply kind, a rejection a non-empty UTF-8 text;
// - a call rejected while decoding its arguments changed nothing;
// - settings.json is absent or whole; while saves work, a call that changed the record or
//   the file leaves the file reading back as the record in memory; while they fail, the file
//   keeps what it held, and update_settings reports the failure.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/fake/platform.h"
#include "adapters/fake/system/file_system.h"
#include "adapters/fake/window/headless_window.h"
#include "audio/capture.h"
#include "commands/app_settings.h"
#include "commands/app_settings_reader.h"
#include "commands/app_state.h"
#include "commands/command_names.h"
#include "commands/dispatch.h"
#include "commands/settings_file.h"
#include "common/json_parse.h"
#include "common/utf8.h"
#include "fuzz_check.h"
#include "host/app.h"

using namespace sonaquill;
using fuzz::check;
using nlohmann::json;

namespace {

constexpr std::size_t kMaxSteps = 32;
// Deeper than any argument the bridge lets through (it refuses messages nested past 64 levels).
constexpr std::size_t kMaxNesting = 127;
constexpr std::string_view kSpeakerId = "{0.0.0.00000000}.{5e1d0c3b-7a1f-4c2e-9d3a-0b1c2d3e4f50}";

enum class ReplyKind { Null, DeviceList, Record };

struct CommandRow {
  std::string_view name;
  ReplyKind reply;
};

// The reply kind of each command, in the list's order.
constexpr std::array<CommandRow, kCommandNames.size()> kCommands = {{
    {"get_audio_devices", ReplyKind::DeviceList},
    {"refresh_audio_devices", ReplyKind::DeviceList},
    {"select_output_device", ReplyKind::Null},
    {"deselect_output_device", ReplyKind::Null},
    {"select_all_devices", ReplyKind::Null},
    {"deselect_all_devices", ReplyKind::Null},
    {"set_device_volume", ReplyKind::Null},
    {"set_device_mute", ReplyKind::Null},
    {"set_device_delay", ReplyKind::Null},
    {"set_device_audio_effect", ReplyKind::Null},
    {"set_master_volume", ReplyKind::Record},
    {"set_master_mute", ReplyKind::Record},
    {"set_tone_type", ReplyKind::Record},
    {"start_playback", ReplyKind::Record},
    {"pause_playback", ReplyKind::Record},
    {"resume_playback", ReplyKind::Record},
    {"stop_playback", ReplyKind::Record},
    {"get_playback_state", ReplyKind::Record},
    {"set_capture_device", ReplyKind::Record},
    {"test_output_device", ReplyKind::Null},
    {"get_settings", ReplyKind::Record},
    {"update_settings", ReplyKind::Record},
    {"set_default_output_device", ReplyKind::Null},
    {"activate_sonaquill_routing", ReplyKind::Record},
    {"open_windows_sound_settings", ReplyKind::Null},
    {"configure_virtual_speaker_name", ReplyKind::Null},
    {"install_virtual_speaker_driver", ReplyKind::Null},
}};
static_assert(names_each_command_in_order(kCommands, &CommandRow::name), "one row per command name, in its order");

const CommandRow* find_command(std::string_view name) {
  for (const CommandRow& row : kCommands) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// The simulated machine: the virtual speaker and endpoints of several kinds and formats, one
// of which Windows lists but the audio library does not know.
void script_machine(fake::FakePlatform& fake) {
  using audio_io::DeviceConfig;
  using audio_io::SampleFormat;
  fake.add_endpoint(std::string(kSpeakerId), "Sonaquill Virtual Speaker");
  fake.add_endpoint("spk", "Speakers");
  fake.add_endpoint("usb", "USB DAC", DeviceConfig{1, 44100, SampleFormat::I16});
  fake.add_endpoint("hdmi", "LG TV (HDMI)", DeviceConfig{6, 48000, SampleFormat::F32});
  fake.add_endpoint("bt", "Casque Écouteurs (Bluetooth)", DeviceConfig{2, 96000, SampleFormat::I32});
  fake.core_audio.edit([](fake::FakeCoreAudioScript& script) {
    script.endpoints.push_back(fake::make_endpoint("gone", "Line Out"));
    for (fake::FakeEndpoint& e : script.endpoints) {
      if (e.id == "usb") e.enumerator_name = std::optional<std::string>("USB");
      if (e.id == "bt") e.enumerator_name = std::optional<std::string>("BTHENUM");
      if (e.id == "hdmi") e.form_factor = std::optional<std::uint32_t>(9);
    }
  });
  fake.set_default_endpoint("spk");
}

// One line of the input: a page call, or a change of the machine.
enum class StepKind : std::uint8_t { Call, WriteFails, RenameFails, SavesWork, Unplug, Render };

struct Step {
  StepKind kind = StepKind::Call;
  std::string name;        // the command's name, or the id of the device to unplug
  CommandPayload payload;  // calls only
};

std::optional<Step> parse_machine_step(std::string_view line) {
  if (line == "!write_fails") return Step{StepKind::WriteFails, {}, {}};
  if (line == "!rename_fails") return Step{StepKind::RenameFails, {}, {}};
  if (line == "!saves_work") return Step{StepKind::SavesWork, {}, {}};
  if (line == "!render") return Step{StepKind::Render, {}, {}};
  if (line.starts_with("!unplug ")) return Step{StepKind::Unplug, std::string(line.substr(8)), {}};
  return std::nullopt;
}

// The steps of an input; lines that make none are left out.
std::vector<Step> parse_steps(std::string_view input) {
  std::vector<Step> steps;
  while (!input.empty() && steps.size() < kMaxSteps) {
    std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

    if (line.starts_with('!')) {
      if (auto step = parse_machine_step(line)) steps.push_back(*std::move(step));
      continue;
    }
    std::size_t space = line.find(' ');
    std::string_view name = line.substr(0, space);
    std::string_view payload = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (payload.empty()) {
      steps.push_back(Step{StepKind::Call, std::string(name), json::object()});
    } else if (payload.front() == '#') {
      std::vector<std::uint8_t> bytes(payload.begin() + 1, payload.end());
      steps.push_back(Step{StepKind::Call, std::string(name), std::move(bytes)});
    } else if (auto value = parse_json_bounded(payload, kMaxNesting)) {
      steps.push_back(Step{StepKind::Call, std::string(name), *std::move(value)});
    }
  }
  return steps;
}

struct Snapshot {
  AppSettings settings;
  std::vector<AudioDevice> devices;
  std::optional<std::string> file;
  PlaybackStatus status;
  bool operator==(const Snapshot&) const = default;
};

// What the page saw of one call: whether it was taken, and its answer.
struct Outcome {
  bool taken = false;
  CommandReply reply;
  bool operator==(const Outcome&) const = default;
};

// The commands whose engine values (per device) nothing but a new engine clears.
bool leaves_device_values(std::string_view name) {
  return name == "set_device_volume" || name == "set_device_mute" || name == "set_device_delay" ||
         name == "set_device_audio_effect";
}

constexpr std::string_view kPersistenceError = "Persistence or configuration error: Failed to write settings to ";

// The application on the fake machine, kept from input to input: a new engine costs a fresh
// 768 KB capture ring, which would dominate a run. reset() brings back everything a call can
// observe; an input that leaves per-device engine values or unplugs a device asks for a new
// machine instead.
class Machine {
 public:
  Machine() : state_(std::make_shared<AppState>(fake_.platform, AppSettings{}, 1.0f, false, ToneType::SystemLoopback)) {
    script_machine(fake_);
    file_ = settings_path(fake_.known_folders, fake_.file_system);
    Builder builder(window_);
    builder.manage(state_);
    auto built = builder.build(AppConfig{});
    check(built.has_value(), "the application builds");
    app_.emplace(built->handle());
  }

  ~Machine() { release_streams(); }

  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  bool needs_rebuild() const { return device_values_set_ || unplugged_; }

  void reset() {
    release_streams();
    {
      auto engine = state_->audio_manager.lock();
      engine->set_master_volume(1.0f);
      engine->set_master_mute(false);
      engine->set_tone_type(ToneType::SystemLoopback);
      engine->set_capture_device(std::string(kAutoCaptureDeviceName));
    }
    *state_->settings.lock() = AppSettings{};
    state_->devices.lock()->clear();
    fake_.file_system.clear_failures();
    saves_fail_ = false;
    (void)fake_.file_system.remove(file_);
    fake_.set_default_endpoint("spk");
    fake_.clock.set(kUnixEpochFileTime);
  }

  Outcome run(Step call) {
    const std::string name = call.name;
    const Snapshot before = snapshot();
    std::size_t answers = 0;
    Outcome outcome;
    Responder responder([&](CommandReply r) {
      ++answers;
      outcome.reply = std::move(r);
    });
    outcome.taken = dispatch_command(*app_, fake_.platform, CommandCall{name, std::move(call.payload), responder});

    const CommandRow* row = find_command(name);
    check(outcome.taken == (row != nullptr), "exactly the command names are taken", name);
    check(answers == (outcome.taken ? 1u : 0u), "a taken call is answered once, another not at all", name);
    if (!outcome.taken) return outcome;
    device_values_set_ = device_values_set_ || leaves_device_values(name);

    bool decoded = true;
    if (outcome.reply) {
      check_reply(*row, *outcome.reply);
    } else {
      const std::string& text = outcome.reply.error();
      check(!text.empty() && is_valid_utf8(text), "a rejection is a UTF-8 text", text);
      if (text.starts_with("invalid args `")) {
        decoded = false;
        check(snapshot() == before, "a call whose arguments cannot be decoded changes nothing", text);
      }
    }
    if (name == "update_settings" && decoded && saves_fail_) {
      check(!outcome.reply && outcome.reply.error().starts_with(kPersistenceError), "a failed save is reported",
            outcome.reply ? *outcome.reply : outcome.reply.error());
    }
    check_settings_file(before);
    return outcome;
  }

  void act(const Step& step) {
    switch (step.kind) {
      case StepKind::Call: break;
      case StepKind::WriteFails:
        fake_.file_system.fail(fake::FileOp::WriteFile, {}, OsError{28, "No space left on device"});
        saves_fail_ = true;
        break;
      case StepKind::RenameFails:
        fake_.file_system.fail(fake::FileOp::Rename, {}, fake::FakeFileSystem::permission_denied());
        saves_fail_ = true;
        break;
      case StepKind::SavesWork:
        fake_.file_system.clear_failures();
        saves_fail_ = false;
        break;
      case StepKind::Unplug:
        unplugged_ = true;
        fake_.core_audio.edit([&](fake::FakeCoreAudioScript& script) {
          std::erase_if(script.endpoints, [&](const fake::FakeEndpoint& e) { return e.id == step.name; });
        });
        fake_.audio_io.unplug(step.name);
        break;
      case StepKind::Render: render(); break;
    }
  }

  // One buffer of every playing output, with the values the calls set.
  void render() { fake_.audio_io.pump_outputs(); }

 private:
  // The device tests' stoppers release their streams, then the engine releases its own.
  void release_streams() {
    for (std::size_t i = 0; i < fake_.threads.spawn_requests(); ++i) {
      if (auto stopper = fake_.threads.take_spawned(i)) stopper();
    }
    (void)state_->audio_manager.lock()->stop_all();
  }

  Snapshot snapshot() {
    return {*state_->settings.lock(), *state_->devices.lock(), fake_.file_system.file(file_),
            state_->audio_manager.lock()->status()};
  }

  void check_reply(const CommandRow& row, const std::string& text) {
    check(is_valid_utf8(text), "a reply is UTF-8", text);
    std::optional<json> value = parse_json_bounded(text, kMaxNesting);
    check(value.has_value(), "a reply is JSON", text);
    switch (row.reply) {
      case ReplyKind::Null: check(value->is_null(), "the reply is null", text); break;
      case ReplyKind::DeviceList: check(value->is_array(), "the reply is a device list", text); break;
      case ReplyKind::Record: check(value->is_object(), "the reply is a record", text); break;
    }
    if (row.name == "get_settings" || row.name == "update_settings") {
      auto record = app_settings_from_value(*value);
      check(record == *state_->settings.lock(), "the settings reply reads back as the record in memory", text);
    }
  }

  void check_settings_file(const Snapshot& before) {
    const AppSettings memory = *state_->settings.lock();
    const std::optional<std::string> text = fake_.file_system.file(file_);
    if (text) check(app_settings_from_file_text(*text).has_value(), "settings.json is whole", *text);
    if (saves_fail_) {
      check(text == before.file, "a failed save leaves settings.json as it was", text.value_or("(none)"));
    } else if (memory != before.settings || text != before.file) {
      check(text && app_settings_from_file_text(*text) == memory, "settings.json reads back as the record in memory",
            text.value_or("(none)"));
    }
  }

  fake::FakePlatform fake_;
  fake::HeadlessWindow window_;
  std::shared_ptr<AppState> state_;
  std::optional<AppHandle> app_;
  std::filesystem::path file_;
  bool device_values_set_ = false;
  bool unplugged_ = false;
  bool saves_fail_ = false;
};

// The fakes keep a history of every call; a new machine now and then bounds it.
constexpr std::size_t kInputsPerMachine = 1000;

std::unique_ptr<Machine> machine;
std::size_t machine_inputs = 0;
// Set by SONAQUILL_FUZZ_CHECK_RESET: each input also runs on a new machine, and the two must
// answer alike, which shows that reset() misses nothing a call can observe.
bool check_reset = false;

std::vector<Outcome> run_steps(Machine& m, const std::vector<Step>& steps) {
  std::vector<Outcome> outcomes;
  for (const Step& step : steps) {
    if (step.kind == StepKind::Call) {
      outcomes.push_back(m.run(step));
    } else {
      m.act(step);
    }
  }
  m.render();
  return outcomes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Before any input runs, on the one thread there is.
  check_reset = std::getenv("SONAQUILL_FUZZ_CHECK_RESET") != nullptr;  // NOLINT(concurrency-mt-unsafe)
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<Step> steps = parse_steps(std::string_view(reinterpret_cast<const char*>(data), size));
  if (steps.empty()) return 0;
  if (!machine || machine->needs_rebuild() || machine_inputs == kInputsPerMachine) {
    machine.reset();  // the old machine's streams go before the new one is built
    machine = std::make_unique<Machine>();
    machine_inputs = 0;
  } else {
    machine->reset();
  }
  ++machine_inputs;

  const std::vector<Outcome> outcomes = run_steps(*machine, steps);
  if (check_reset) {
    Machine fresh;
    check(run_steps(fresh, steps) == outcomes, "a reset machine answers as a new one");
  }
  return 0;
}
