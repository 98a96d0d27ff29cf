/*
 * Builds the Linux platform by opening one connection to the sound server and building the sound
 * ports, the speaker sink and the process launcher over it. The plain system ports are built
 * alongside, all inside one object whose Platform refers to every port. make_linux_platform is the
 * way in, and it fails with a readable reason when the sound server cannot be reached.
 */
#include "platform/linux/linux_platform.h"

#include "platform/linux/linux_registry.h"
#include "platform/linux/posix_process_launcher.h"
#include "platform/linux/posix_threads.h"
#include "platform/linux/pulse_audio_io.h"
#include "platform/linux/pulse_connection.h"
#include "platform/linux/pulse_core_audio.h"
#include "platform/linux/std_file_system.h"
#include "platform/linux/system_clock.h"
#include "platform/linux/virtual_speaker_sink.h"
#include "platform/linux/xdg_known_folders.h"

namespace sonaquill {
namespace {

// Members are made in order and destroyed in reverse: every port that uses the connection
// goes before it.
class LinuxPlatformPorts final : public LinuxPlatform {
 public:
  // The connection is moved in before any port reads it through *connection_. processes_ takes
  // speaker_, which is declared above it and so is already built.
  explicit LinuxPlatformPorts(std::unique_ptr<pulse::Connection> connection)
      : connection_(std::move(connection)),
        audio_io_(*connection_),
        core_audio_(*connection_),
        policy_config_(*connection_),
        speaker_(*connection_),
        processes_(speaker_) {}

  Platform& platform() override { return platform_; }

 private:
  std::unique_ptr<pulse::Connection> connection_;
  pulse::PulseAudioIo audio_io_;
  SystemClock clock_;
  pulse::PulseCoreAudio core_audio_;
  pulse::PulsePolicyConfigService policy_config_;
  LinuxRegistry registry_;
  PulseVirtualSpeakerSink speaker_;
  PosixProcessLauncher processes_;
  XdgKnownFolders known_folders_;
  StdFileSystem file_system_;
  PosixThreads threads_;
  // Declared last, so every port it binds to is already built when it is made.
  Platform platform_{audio_io_,  clock_,         core_audio_,  policy_config_, registry_,
                     processes_, known_folders_, file_system_, threads_};
};

}  // namespace

std::expected<std::unique_ptr<LinuxPlatform>, std::string> make_linux_platform() {
  auto connection = pulse::Connection::open(std::nullopt);
  if (!connection) {
    // The sound server's own error text follows the fixed prefix.
    return std::unexpected("cannot connect to the sound server (PulseAudio or PipeWire): " + connection.error().text);
  }
  return std::make_unique<LinuxPlatformPorts>(std::move(*connection));
}

}  // namespace sonaquill
