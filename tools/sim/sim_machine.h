#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "adapters/fake/sound/audio_io.h"
#include "adapters/fake/sound/core_audio.h"
#include "adapters/fake/sound/policy_config.h"
#include "adapters/fake/system/known_folders.h"
#include "adapters/fake/system/process.h"
#include "adapters/fake/system/registry.h"
#include "adapters/linux/system/clock.h"
#include "adapters/linux/system/file_system.h"
#include "adapters/linux/system/threads.h"
#include "platform/platform.h"
#include "scenario.h"

namespace sonaquill::sim {

// The policy-config port as Windows behaves around it: an id that names no endpoint is
// refused, and a default that changes is reported to the machine, which tells the
// endpoint-notification clients as Windows would.
class SimPolicyConfig final : public PolicyConfigService {
 public:
  class Machine {
   public:
    virtual ~Machine() = default;
    virtual bool has_endpoint(std::string_view id) = 0;
    virtual void default_set(std::string_view id, EndpointRole role) = 0;
  };

  SimPolicyConfig(PolicyConfigService& inner, Machine& machine) : inner_(inner), machine_(machine) {}
  WinResult<std::unique_ptr<PolicyConfigClient>> create_policy_config_client() override;

 private:
  PolicyConfigService& inner_;
  Machine& machine_;
};

class SimMachine;

// Real threads, with the scenario's thread failures. Every detached body after the first
// (the watcher's) starts its work once the watcher listens, so that the start-up routing's
// default switches are always heard.
class SimThreads final : public Threads {
 public:
  SimThreads(const SimFaults& fail, SimMachine& machine)
      : fail_config_(fail.configuration_thread), fail_spawn_(fail.spawn_thread), machine_(machine) {}

  bool run_with_stack(std::size_t stack_bytes, std::function<void()> body) override;
  bool spawn_detached(std::move_only_function<void()> body) override;

 private:
  PosixThreads real_;
  bool fail_config_;
  std::optional<std::size_t> fail_spawn_;
  SimMachine& machine_;
  std::atomic<std::size_t> spawns_{0};
};

// One simulated Windows machine: the fakes for endpoints, audio, policy, registry and
// processes; the real clock and threads; settings on the real disk under the scenario's
// folders.
// Thread-safe: protocol lines run on the reader thread while the program runs on its own.
class SimMachine final : private SimPolicyConfig::Machine {
 public:
  explicit SimMachine(const Scenario& scenario);
  ~SimMachine() override = default;
  SimMachine(const SimMachine&) = delete;
  SimMachine& operator=(const SimMachine&) = delete;

  Platform& platform() { return platform_; }

  // Blocks until the program's endpoint watcher listens for notifications, so that a change
  // made now is heard as on a machine that has been running for a moment. Returns at once
  // when the scenario keeps the watcher from listening, and after 5 s at most. Any thread.
  void await_listener();

  // The {"state": ...} member's value: defaults, hidden ids, registry writes, processes,
  // output streams and the capture.
  std::string state_json();

  // The device goes away: its streams fail, Windows reports the state change, and a default
  // it held passes to the first remaining endpoint.
  std::expected<void, std::string> unplug(std::string_view id);
  // The device arrives (again): added if never seen, then its state change.
  std::expected<void, std::string> plug(SimEndpoint endpoint);
  // The user picks a new default for all three roles in Windows' settings.
  std::expected<void, std::string> set_default(std::string_view id);
  // Another program plays a sine of RMS `level` into the endpoint (default: the virtual
  // speaker, whatever the default endpoint) for `ms` milliseconds of real time; returns after it.
  std::expected<void, std::string> feed(double level, std::uint64_t ms, std::optional<std::string> id);

 private:
  bool has_endpoint(std::string_view id) override;
  void default_set(std::string_view id, EndpointRole role) override;
  // Sets the role's default; Windows reports it only when it changes.
  void change_default(EndpointRole role, std::optional<std::string> id);
  std::string endpoint_name(const std::string& id);
  // The endpoint the program takes for the virtual speaker among those present, if any.
  std::optional<std::string> virtual_speaker_id();

  fake::FakeAudioIo audio_io_;
  SystemClock clock_;
  fake::FakeCoreAudio core_audio_;
  fake::FakePolicyConfig policy_inner_;
  SimPolicyConfig policy_{policy_inner_, *this};
  fake::FakeRegistry registry_;
  fake::FakeProcessLauncher processes_;
  fake::FakeKnownFolders folders_;
  StdFileSystem files_;
  SimThreads threads_;
  Platform platform_{audio_io_, clock_, core_audio_, policy_, registry_, processes_, folders_, files_, threads_};

  bool listener_expected_;
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> names_;  // every endpoint ever present
  std::set<std::string, std::less<>> seen_;
};

}  // namespace sonaquill::sim
