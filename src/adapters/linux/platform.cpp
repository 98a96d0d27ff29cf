/*
 * Builds the Linux ports around one sound-server connection. make_linux_platform() opens the
 * connection and hands it to LinuxPlatformPorts, whose sound ports take references to it, and
 * whose Platform member bundles references to every port. An open failure comes back as text
 * prefixed with what could not be used.
 */
#include "adapters/linux/platform.h"

#include "adapters/linux/sound/audio_io.h"
#include "adapters/linux/sound/core_audio.h"
#include "adapters/linux/sound/pulse_connection.h"
#include "adapters/linux/sound/virtual_speaker_sink.h"
#include "adapters/linux/system/clock.h"
#include "adapters/linux/system/file_system.h"
#include "adapters/linux/system/known_folders.h"
#include "adapters/linux/system/process.h"
#include "adapters/linux/system/registry.h"
#include "adapters/linux/system/threads.h"

namespace sonaquill {
namespace {

// Members are made in order and destroyed in reverse: every port that uses the connection
// goes before it.
class LinuxPlatformPorts final : public LinuxPlatform {
 public:
  // Members are initialised in declaration order, not list order: connection_ must stay declared
  // before every port that dereferences it, and speaker_ before processes_.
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
  // Declared last so that every port it refers to already exists when it is built.
  Platform platform_{audio_io_,  clock_,         core_audio_,  policy_config_, registry_,
                     processes_, known_folders_, file_system_, threads_};
};

}  // namespace

std::expected<std::unique_ptr<LinuxPlatform>, std::string> make_linux_platform() {
  auto connection = pulse::Connection::open(std::nullopt);
  if (!connection) {
    // Only a failure to open reaches here; the connection's error text is carried into the
    // message.
    return std::unexpected("cannot use the sound server library (libpulse): " + connection.error().text);
  }
  return std::make_unique<LinuxPlatformPorts>(std::move(*connection));
}

}  // namespace sonaquill
