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

// A private PulseAudio daemon for one test: its own runtime folder, no user configuration, no
// default modules but the native protocol. While it runs, PULSE_SERVER points this process
// (and the pactl it runs) at it. The daemon is stopped by its process id when the object
// goes, and dies with the test process if that ends first.
class SoundServer {
 public:
  static std::expected<std::unique_ptr<SoundServer>, std::string> start();
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Stops the daemon and starts a new one at the same address, with no sinks: the user's
  // sound server restarted.
  std::expected<void, std::string> restart();

  pid_t pid() const { return pid_; }
  const std::string& address() const { return address_; }

  // pactl with these arguments against this daemon: its standard output, or why it failed.
  std::expected<std::string, std::string> pactl(const std::vector<std::string>& arguments) const;

  // The module index of the loaded sink.
  std::expected<std::uint32_t, std::string> load_null_sink(const NullSink& sink) const;
  std::expected<void, std::string> unload_module(std::uint32_t index) const;
  std::expected<void, std::string> set_default_sink(const std::string& name) const;
  // As `pactl get-default-sink` reports it.
  std::expected<std::string, std::string> default_sink() const;

 private:
  SoundServer() = default;
  std::expected<void, std::string> spawn();
  void kill_daemon();

  TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
  std::optional<std::string> previous_server_;  // PULSE_SERVER before the daemon started
};

}  // namespace sonaquill::test
