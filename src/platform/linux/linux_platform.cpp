#include "platform/linux/linux_platform.h"

#include <cerrno>

#include "platform/linux/linux_registry.h"
#include "platform/linux/posix_threads.h"
#include "platform/linux/std_file_system.h"
#include "platform/linux/system_clock.h"
#include "platform/linux/xdg_known_folders.h"

namespace sonaquill {
namespace {

// Stand-ins for the sound server's ports until they are built: each fails with a text that
// says so.
constexpr std::string_view kNotBuilt = "the PulseAudio ports are not built yet";

class UnbuiltAudioIo final : public AudioIo {
 public:
  std::expected<std::vector<audio_io::Device>, audio_io::BackendError> output_devices() override {
    return std::unexpected(audio_io::BackendError{std::string(kNotBuilt)});
  }
  std::expected<std::string, audio_io::BackendError> device_name(const audio_io::Device&) override {
    return std::unexpected(audio_io::BackendError{std::string(kNotBuilt)});
  }
  std::optional<audio_io::Device> default_output_device() override { return std::nullopt; }
  std::expected<audio_io::DeviceConfig, audio_io::DefaultConfigError> default_output_config(
      const audio_io::Device&) override {
    return std::unexpected(audio_io::DefaultConfigError{audio_io::DefaultConfigError::BackendSpecific,
                                                        std::string(kNotBuilt)});
  }
  std::expected<std::unique_ptr<audio_io::Stream>, audio_io::BuildStreamError> build_output_stream(
      const audio_io::Device&, audio_io::StreamConfig, audio_io::OutputDataCallback, audio_io::ErrorCallback) override {
    return std::unexpected(audio_io::BuildStreamError{audio_io::BuildStreamError::BackendSpecific,
                                                      std::string(kNotBuilt)});
  }
  std::expected<std::unique_ptr<audio_io::Stream>, audio_io::BuildStreamError> build_loopback_stream(
      const audio_io::Device&, audio_io::StreamConfig, audio_io::InputDataCallback, audio_io::ErrorCallback) override {
    return std::unexpected(audio_io::BuildStreamError{audio_io::BuildStreamError::BackendSpecific,
                                                      std::string(kNotBuilt)});
  }
};

WindowsError not_built_error() { return WindowsError{kEFail, std::string(kNotBuilt)}; }

class UnbuiltCoreAudio final : public CoreAudio {
 public:
  WinResult<std::unique_ptr<DeviceEnumerator>> create_enumerator() override {
    return std::unexpected(not_built_error());
  }
};

class UnbuiltPolicyConfig final : public PolicyConfigService {
 public:
  WinResult<std::unique_ptr<PolicyConfigClient>> create_policy_config_client() override {
    return std::unexpected(not_built_error());
  }
};

class UnbuiltProcesses final : public ProcessLauncher {
 public:
  std::expected<void, OsError> start(std::string_view, std::span<const std::string>) override {
    return std::unexpected(OsError{ENOSYS, std::string(kNotBuilt)});
  }
  std::expected<void, OsError> start_command_line(std::string_view) override {
    return std::unexpected(OsError{ENOSYS, std::string(kNotBuilt)});
  }
};

class LinuxPlatformPorts final : public LinuxPlatform {
 public:
  Platform& platform() override { return platform_; }

 private:
  UnbuiltAudioIo audio_io_;
  SystemClock clock_;
  UnbuiltCoreAudio core_audio_;
  UnbuiltPolicyConfig policy_config_;
  LinuxRegistry registry_;
  UnbuiltProcesses processes_;
  XdgKnownFolders known_folders_;
  StdFileSystem file_system_;
  PosixThreads threads_;
  Platform platform_{audio_io_,  clock_,         core_audio_,  policy_config_, registry_,
                     processes_, known_folders_, file_system_, threads_};
};

}  // namespace

std::expected<std::unique_ptr<LinuxPlatform>, std::string> make_linux_platform() {
  return std::make_unique<LinuxPlatformPorts>();
}

}  // namespace sonaquill
