#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace sonaquill::test {

// A null sink to load: its name, description and any further sink properties.
struct NullSink {
  NullSink(std::string name_, std::string description_, std::map<std::string, std::string> properties_ = {},
           std::uint32_t rate_ = 48000, std::string format_ = "float32le", int channels_ = 2)
      : name(std::move(name_)),
        description(std::move(description_)),
        properties(std::move(properties_)),
        rate(rate_),
        format(std::move(format_)),
        channels(channels_) {}

  std::string name;
  std::string description;
  std::map<std::string, std::string> properties;  // device.bus=usb, ...
  std::uint32_t rate = 48000;
  std::string format = "float32le";
  int channels = 2;
};

enum class SoundServerKind {
  PulseAudio,
  // pipewire, wireplumber and pipewire-pulse on a session bus of their own.
  PipeWire,
};

// What SONAQUILL_TEST_SOUND_SERVER names: "pulseaudio" (also when unset) or "pipewire".
std::expected<SoundServerKind, std::string> sound_server_kind_from_environment();

// A private sound server for one test, reached through the PulseAudio protocol: its own
// runtime, configuration and state folders (no user configuration read, nothing written to
// $HOME), no devices but the null sinks the test loads. While it runs, PULSE_SERVER points
// this process (and the pactl it runs) at it. Its processes are stopped by their ids when the
// object goes, and die with the test process if that ends first.
class SoundServer {
 public:
  // The kind the environment names.
  static std::expected<std::unique_ptr<SoundServer>, std::string> start();
  static std::expected<std::unique_ptr<SoundServer>, std::string> start(SoundServerKind kind);
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Stops the server and starts a new one at the same address, with no sinks: the user's
  // sound server restarted. A PipeWire server keeps its session bus and its saved state.
  std::expected<void, std::string> restart();

  SoundServerKind kind() const { return kind_; }
  const std::string& address() const { return address_; }

  // pactl with these arguments against this server: its standard output, or why it failed.
  std::expected<std::string, std::string> pactl(const std::vector<std::string>& arguments) const;

  // The module index of the loaded sink.
  std::expected<std::uint32_t, std::string> load_null_sink(const NullSink& sink) const;
  std::expected<void, std::string> unload_module(std::uint32_t index) const;
  std::expected<void, std::string> set_default_sink(const std::string& name) const;
  // As `pactl get-default-sink` reports it.
  std::expected<std::string, std::string> default_sink() const;

 private:
  // A child process and the log its output goes to.
  struct Child {
    std::string name;
    pid_t pid = -1;
    std::string log;
  };

  explicit SoundServer(SoundServerKind kind) : kind_(kind) {}
  std::expected<void, std::string> start_bus();
  std::expected<void, std::string> start_server();
  std::expected<void, std::string> start_pulseaudio();
  std::expected<void, std::string> start_pipewire();
  std::expected<void, std::string> wait_for_session() const;
  // Starts `argv` with the server's private environment; its output goes to <name>.log.
  std::expected<Child, std::string> spawn(const std::string& name, const std::vector<std::string>& argv) const;
  // Polls `ready` until it holds, the child ends or 10 s have passed.
  template <typename Ready>
  std::expected<void, std::string> wait_until(Child& child, Ready ready) const;
  void stop_server();
  static void stop(Child& child);

  SoundServerKind kind_;
  TempDir dir_;
  std::string address_;
  std::string bus_address_;
  Child bus_;
  std::vector<Child> server_;                   // in start order; stopped in reverse
  std::optional<std::string> previous_server_;  // PULSE_SERVER before the server started
};

}  // namespace sonaquill::test
