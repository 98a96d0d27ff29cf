/*
 * Builds one simulated Windows machine from a scenario. It wires fakes for core audio, policy
 * config, audio I/O, registry, processes and folders, and writes the scenario's faults into their
 * scripts. Policy calls go through the SimClient and SimPolicy wrappers, so a successful default
 * switch comes back through change_default, which edits the core-audio script and notifies only on
 * a real change. The test-side actions (unplug, plug, set_default) first wait for the program's
 * watcher to register, then edit the script inside core_audio_.edit and fire notifications; feed
 * plays a real-time tone, and state_json snapshots the machine as JSON.
 */
#include "sim_machine.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "commands/routing.h"
#include "common/json_writer.h"
#include "common/utf8.h"
#include "common/windows_command_line.h"
#include "endpoints/endpoint_enumeration.h"

namespace sonaquill::sim {
namespace {

// unplug and set_default walk these roles, and each role cast to size_t indexes the three-slot
// default_ids array.
constexpr std::array kRoles = {EndpointRole::Console, EndpointRole::Multimedia, EndpointRole::Communications};
// State values passed to fire_device_state_changed: Active when plug runs, Unplugged when unplug
// runs.
constexpr std::uint32_t kDeviceStateActive = 0x1;
constexpr std::uint32_t kDeviceStateUnplugged = 0x8;

// Wraps a policy object from the inner fake. An unknown id is refused before the inner object sees
// it, and a successful default switch is reported to the machine. Visibility calls pass straight
// through.
class SimPolicy final : public PolicyConfig {
 public:
  SimPolicy(std::unique_ptr<PolicyConfig> inner, SimPolicyConfig::Machine& machine)
      : inner_(std::move(inner)), machine_(machine) {}

  HResult set_default_endpoint(std::string_view id, EndpointRole role) override {
    if (!machine_.has_endpoint(id)) return kENotFound;
    HResult result = inner_->set_default_endpoint(id, role);
    // Only a successful set reaches the machine, so when set_default is faulted (kEFail for each
    // role), the defaults stay as they were and no notification fires.
    if (!hresult_failed(result)) machine_.default_set(id, role);
    return result;
  }
  HResult set_endpoint_visibility(std::string_view id, bool visible) override {
    return inner_->set_endpoint_visibility(id, visible);
  }

 private:
  std::unique_ptr<PolicyConfig> inner_;
  SimPolicyConfig::Machine& machine_;
};

// Wraps every policy config the inner client yields, so each one gets the id check and the report
// to the machine.
class SimClient final : public PolicyConfigClient {
 public:
  SimClient(std::unique_ptr<PolicyConfigClient> inner, SimPolicyConfig::Machine& machine)
      : inner_(std::move(inner)), machine_(machine) {}

  std::unique_ptr<PolicyConfig> query_policy_config() override {
    auto policy = inner_->query_policy_config();
    // A null from the inner client is returned as null rather than wrapped.
    if (!policy) return nullptr;
    return std::make_unique<SimPolicy>(std::move(policy), machine_);
  }

 private:
  std::unique_ptr<PolicyConfigClient> inner_;
  SimPolicyConfig::Machine& machine_;
};

// REG_SZ bytes (UTF-16LE, NUL-terminated) as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16le_text(const std::vector<std::byte>& data) {
  // Byte pairs are read little-endian, and a trailing odd byte is dropped by the loop bound; bytes
  // 41 00 00 00 give units {0x41, 0}, and after the trailing NULs are stripped the text is "A".
  std::u16string units;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    units.push_back(
        static_cast<char16_t>(std::to_integer<unsigned>(data[i]) | (std::to_integer<unsigned>(data[i + 1]) << 8)));
  }
  while (!units.empty() && units.back() == 0) units.pop_back();
  return *utf16_to_utf8(std::u16string_view(units), false);
}

// Writes the text, or a JSON null when it is absent.
void optional_string(JsonWriter& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

}  // namespace

WinResult<std::unique_ptr<PolicyConfigClient>> SimPolicyConfig::create_policy_config_client() {
  auto client = inner_.create_policy_config_client();
  // An inner failure is passed on unchanged and nothing is wrapped.
  if (!client) return std::unexpected(client.error());
  return std::make_unique<SimClient>(std::move(*client), machine_);
}

// With the configuration_thread fault, every call reports failure and the body never runs.
bool SimThreads::run_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  return !fail_config_ && real_.run_with_stack(stack_bytes, std::move(body));
}

// The index counts every call, failed ones included. With fail_spawn_ = 2, spawns 0 and 1 start
// and every later one fails; with 0, all fail.
bool SimThreads::spawn_detached(std::move_only_function<void()> body) {
  std::size_t index = spawns_++;
  if (fail_spawn_ && index >= *fail_spawn_) return false;
  // The first spawn runs unwrapped, because it must register the listener that later spawns wait
  // for; waiting here would only burn the 5 s timeout.
  if (index == 0) return real_.spawn_detached(std::move(body));
  return real_.spawn_detached([this, body = std::move(body)]() mutable {
    machine_.await_listener();
    body();
  });
}

// listener_expected_ is false when a fault stops the watcher from ever registering: a failed
// enumerator, failed registration, or failure of the first spawn. In those cases await_listener
// returns at once instead of waiting out its deadline.
SimMachine::SimMachine(const Scenario& scenario)
    : threads_(scenario.fail, *this),
      listener_expected_(!scenario.fail.create_enumerator && !scenario.fail.register_notifications &&
                         scenario.fail.spawn_thread != std::optional<std::size_t>(0)) {
  audio_io_.set_drive(fake::StreamDrive::RealTime);
  fake::FakeCoreAudioScript script;
  for (const SimEndpoint& e : scenario.endpoints) {
    script.endpoints.push_back(e.endpoint);
    audio_io_.add_device(e.device);
    // Seeding names_ and seen_ means a later plug of a starting endpoint counts as a return, not
    // as a new device.
    names_[e.endpoint.id] = e.device.name.value_or("");
    seen_.insert(e.endpoint.id);
  }
  // Console and multimedia share default_id; communications gets its own id. state_json reads the
  // slots in that order.
  script.default_ids = {scenario.default_id, scenario.default_id, scenario.default_comm_id};
  audio_io_.set_default_output(scenario.default_id);

  const SimFaults& fail = scenario.fail;
  if (fail.create_enumerator)
    script.create_enumerator_error = WindowsError{hresult(0x800401F0), "CoInitialize has not been called."};
  if (fail.enumerate) script.enum_endpoints_error = WindowsError{kEFail, "Unspecified error"};
  if (fail.register_notifications) script.registration_error = WindowsError{kEFail, "Unspecified error"};
  core_audio_.set_script(std::move(script));

  fake::FakePolicyConfigScript policy;
  if (fail.policy_config) policy.create_error = WindowsError{hresult(0x80040154), "Class not registered"};
  if (fail.set_default) policy.set_default_results = {kEFail, kEFail, kEFail};
  policy_inner_.set_script(policy);

  if (fail.registry) registry_.fail_open(*fail.registry);
  if (fail.process_start) processes_.fail_starts(OsError{2, "The system cannot find the file specified."});
  if (fail.audio_listing) audio_io_.set_listing_failure("the audio service is not running");
  for (const std::string& id : fail.build_stream) {
    audio_io_.set_build_failure(id, audio_io::BuildStreamError{audio_io::BuildStreamError::DeviceNotAvailable, {}});
  }
  for (const std::string& id : fail.play) {
    audio_io_.set_play_failure(id, audio_io::StreamControlError{audio_io::StreamControlError::DeviceNotAvailable, {}});
  }

  // Without an app_data folder none of the known folders resolves, so settings.json lands
  // in the working directory.
  for (KnownFolder f : {KnownFolder::Profile, KnownFolder::RoamingAppData, KnownFolder::LocalAppData}) {
    // Every known folder maps to the same app_data path.
    folders_.set_folder(f, scenario.app_data);
  }
  // Falls back to the process's current directory when the scenario names no working directory.
  folders_.set_current_directory(scenario.working_dir.value_or(std::filesystem::current_path()));
}

void SimMachine::await_listener() {
  if (!listener_expected_) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls every 1 ms. On timeout it returns without an error, and the caller goes ahead unheard.
  while (core_audio_.registered_clients() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool SimMachine::has_endpoint(std::string_view id) {
  bool found = false;
  // edit is also used for reads here, so the check sees the script consistently with concurrent
  // edits.
  core_audio_.edit([&](fake::FakeCoreAudioScript& s) {
    found = std::ranges::any_of(s.endpoints, [&](const fake::FakeEndpoint& e) { return e.id == id; });
  });
  return found;
}

void SimMachine::default_set(std::string_view id, EndpointRole role) { change_default(role, std::string(id)); }

void SimMachine::change_default(EndpointRole role, std::optional<std::string> id) {
  bool changed = false;
  core_audio_.edit([&](fake::FakeCoreAudioScript& s) {
    auto& slot = s.default_ids.at(static_cast<std::size_t>(role));
    // changed is computed before the slot is overwritten, so setting the same id twice notifies
    // once. A nullopt id clears the slot and notifies with an empty id.
    changed = slot != id;
    slot = id;
  });
  // The audio library asks for the console role's default.
  if (role == EndpointRole::Console) audio_io_.set_default_output(id);
  if (changed) core_audio_.fire_default_device_changed(DataFlow::Render, role, id.value_or(""));
}

std::string SimMachine::endpoint_name(const std::string& id) {
  // names_ is written by plug on another thread, hence the lock.
  std::lock_guard lock(mutex_);
  auto it = names_.find(id);
  return it == names_.end() ? std::string() : it->second;
}

std::expected<void, std::string> SimMachine::unplug(std::string_view id) {
  await_listener();
  bool removed = false;
  std::array<bool, 3> held{};
  std::optional<std::string> successor;
  // Removal, the roles the id held, and the successor are all taken in one edit. The successor is
  // the first endpoint left after erasure, or nullopt when none remain.
  core_audio_.edit([&](fake::FakeCoreAudioScript& s) {
    removed = std::erase_if(s.endpoints, [&](const fake::FakeEndpoint& e) { return e.id == id; }) > 0;
    for (std::size_t r = 0; r < 3; ++r) held[r] = s.default_ids[r] == id;
    if (!s.endpoints.empty()) successor = s.endpoints.front().id;
  });
  // An unknown id fails before any stream or notification is touched.
  if (!removed) return std::unexpected("no endpoint `" + std::string(id) + "`");
  audio_io_.unplug(id);
  // The state change fires before any default hand-over.
  core_audio_.fire_device_state_changed(id, kDeviceStateUnplugged);
  for (EndpointRole role : kRoles) {
    if (held[static_cast<std::size_t>(role)]) change_default(role, successor);
  }
  return {};
}

std::expected<void, std::string> SimMachine::plug(SimEndpoint endpoint) {
  await_listener();
  const std::string id = endpoint.endpoint.id;
  bool present = false;
  // The presence check and the insert share one edit, so two plugs racing cannot both add the id.
  core_audio_.edit([&](fake::FakeCoreAudioScript& s) {
    present = std::ranges::any_of(s.endpoints, [&](const fake::FakeEndpoint& e) { return e.id == id; });
    if (!present) s.endpoints.push_back(endpoint.endpoint);
  });
  if (present) return std::unexpected("endpoint `" + id + "` is already present");
  audio_io_.add_device(endpoint.device);
  bool first_time = false;
  {
    std::lock_guard lock(mutex_);
    names_[id] = endpoint.device.name.value_or("");
    // A re-plug (plug, unplug, plug the same id) finds the id already in seen_, so only the Active
    // state change fires.
    first_time = seen_.insert(id).second;
  }
  if (first_time) core_audio_.fire_device_added(id);
  core_audio_.fire_device_state_changed(id, kDeviceStateActive);
  return {};
}

std::expected<void, std::string> SimMachine::set_default(std::string_view id) {
  await_listener();
  // Bypasses the policy wrapper and sets all three roles directly, as a user change in Windows'
  // settings would.
  if (!has_endpoint(id)) return std::unexpected("no endpoint `" + std::string(id) + "`");
  for (EndpointRole role : kRoles) change_default(role, std::string(id));
  return {};
}

std::optional<std::string> SimMachine::virtual_speaker_id() {
  // The program's own listing and pick, on a copy of the present endpoints without the
  // scenario's faults, so that looking leaves no trace (no hiding, no enumeration counted).
  fake::FakeCoreAudioScript present;
  // Only endpoints are copied; default_ids and fault errors stay behind.
  core_audio_.edit([&](fake::FakeCoreAudioScript& s) { present.endpoints = s.endpoints; });
  fake::FakeCoreAudio windows;
  windows.set_script(std::move(present));
  fake::FakePolicyConfig policy;
  auto devices = enumerate_output_devices(windows, policy);
  if (!devices) return std::nullopt;
  const AudioDevice* speaker = find_virtual_speaker(*devices);
  return speaker ? std::optional<std::string>(speaker->id) : std::nullopt;
}

std::expected<void, std::string> SimMachine::feed(double level, std::uint64_t ms, std::optional<std::string> id) {
  if (!id) id = virtual_speaker_id();
  if (!id) return std::unexpected("no virtual speaker to play into");
  // Defaults to 2 channels at 48 kHz, unless a loopback capture on the endpoint gives its own
  // format.
  std::uint16_t channels = 2;
  std::uint32_t rate = 48000;
  if (auto capture = audio_io_.loopback_stream_on(*id)) {
    channels = capture->channels;
    rate = capture->sample_rate;
  }

  // Whole chunks of real time, so the captures' queues stay short however long the tone.
  constexpr std::uint64_t kChunkMs = 20;
  // Peak = level·√2, so the sine's RMS equals level; level 0.5 gives a peak of about 0.707.
  const double amplitude = level * std::numbers::sqrt2;
  // Radians per frame for a 440 Hz tone: at 48000 Hz that is about 0.0576.
  const double step = 2.0 * std::numbers::pi * 440.0 / rate;
  double phase = 0.0;
  std::vector<float> chunk;
  auto next = std::chrono::steady_clock::now();
  for (std::uint64_t done = 0; done < ms; done += kChunkMs) {
    // A full chunk at 48 kHz is 960 frames. With ms = 50 the chunks are 20, 20 and 10 ms, the last
    // one 480 frames. With ms = 0 nothing plays.
    std::uint64_t frames = static_cast<std::uint64_t>(rate) * std::min(kChunkMs, ms - done) / 1000;
    chunk.assign(frames * channels, 0.0f);
    for (std::uint64_t f = 0; f < frames; ++f) {
      float sample = static_cast<float>(amplitude * std::sin(phase));
      // Wrapping with fmod keeps the phase bounded and continuous across chunks.
      phase = std::fmod(phase + step, 2.0 * std::numbers::pi);
      for (std::uint16_t c = 0; c < channels; ++c) chunk[f * channels + c] = sample;
    }
    audio_io_.play_into(*id, chunk);
    // Deadlines advance from the start time by 20 ms each chunk, so time spent filling chunks does
    // not add drift; a short last chunk still waits a full 20 ms.
    next += std::chrono::milliseconds(kChunkMs);
    std::this_thread::sleep_until(next);
  }
  return {};
}

std::string SimMachine::state_json() {
  JsonWriter w;
  w.begin_object();

  std::array<std::optional<std::string>, 3> defaults;
  // Copies the defaults under edit so the three slots are read as one consistent set.
  core_audio_.edit([&](fake::FakeCoreAudioScript& s) { defaults = s.default_ids; });
  w.key("default").begin_object();
  w.key("console");
  optional_string(w, defaults[0]);
  w.key("multimedia");
  optional_string(w, defaults[1]);
  w.key("communications");
  optional_string(w, defaults[2]);
  w.end_object();

  w.key("hidden").begin_array();
  for (const std::string& id : policy_inner_.hidden_endpoints()) w.string(id);
  w.end_array();

  w.key("registry").begin_array();
  for (const fake::RegistryWrite& write : registry_.writes()) {
    w.begin_object().key("path").string(write.key_path).key("name").string(write.value_name);
    w.key("text").string(utf16le_text(write.data)).end_object();
  }
  w.end_array();

  w.key("processes").begin_array();
  for (const fake::StartedProcess& p : processes_.started()) {
    std::vector<std::string> argv;
    // A stored command line is split with Windows rules. Otherwise argv is the program followed by
    // its arguments, and argv[0] becomes "program".
    if (p.command_line) {
      argv = parse_windows_command_line(*p.command_line);
    } else {
      argv.push_back(p.program);
      argv.insert(argv.end(), p.arguments.begin(), p.arguments.end());
    }
    w.begin_object().key("program").string(argv.empty() ? "" : argv.front()).key("args").begin_array();
    for (std::size_t i = 1; i < argv.size(); ++i) w.string(argv[i]);
    w.end_array().end_object();
  }
  w.end_array();

  std::optional<fake::FakeStreamInfo> capture;
  w.key("streams").begin_array();
  for (const fake::FakeStreamInfo& s : audio_io_.streams()) {
    if (s.loopback) {
      // Ends with the last loopback stream that has not ended or, when all have ended, the first
      // loopback stream.
      if (!capture || !s.ended) capture = s;
      continue;
    }
    // A stream counts as playing only while it has not ended.
    w.begin_object().key("device_id").string(s.device_key).key("playing").boolean(s.playing && !s.ended);
    w.key("sample_rate").u64(s.sample_rate).key("channels").u64(s.channels).end_object();
  }
  w.end_array();

  w.key("capture");
  if (capture) {
    // Reports the endpoint's device name; an id never seen gives an empty string.
    w.begin_object().key("endpoint").string(endpoint_name(capture->device_key));
    w.key("playing").boolean(capture->playing && !capture->ended).end_object();
  } else {
    w.null();
  }

  w.end_object();
  return w.take();
}

}  // namespace sonaquill::sim
