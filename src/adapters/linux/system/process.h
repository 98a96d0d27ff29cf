#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/linux/sound/virtual_speaker_sink.h"
#include "platform/process.h"

namespace sonaquill {

// Starts programs with posix_spawn (no shell; each argument reaches the child unchanged),
// found on the PATH when the name has no slash. Nothing waits for a child: a thread of its own
// reaps it when it ends.
//
// The Windows programs the system starts have Linux stand-ins:
// - PowerShell opening "ms-settings:sound" starts the desktop's sound settings tool, the first
//   of kSoundSettingsTools on the PATH; with none installed the start fails (ENOENT).
// - The cmd.exe command line that runs setup_sonaquill_virtual_speaker.bat configures the
//   virtual speaker sink's name.
// - The PowerShell command line that starts install_virtual_speaker.ps1 elevated installs the
//   virtual speaker sink.
// Any other Windows command line fails (ENOEXEC): Linux has none. Any thread.
class PosixProcessLauncher final : public ProcessLauncher {
 public:
  // Looks up one environment variable; nullopt when unset.
  using Environment = std::function<std::optional<std::string>(std::string_view name)>;

  struct Tool {
    std::string_view program;
    std::string_view argument;  // empty: none
  };
  static constexpr Tool kSoundSettingsTools[] = {
      {"gnome-control-center", "sound"},
      {"systemsettings", "kcm_pulseaudio"},
      {"cinnamon-settings", "sound"},
      {"mate-volume-control", ""},
      {"pavucontrol", ""},
      {"pavucontrol-qt", ""},
  };

  explicit PosixProcessLauncher(VirtualSpeakerSink& speaker);  // the process environment
  PosixProcessLauncher(VirtualSpeakerSink& speaker, Environment environment);

  std::expected<void, OsError> start(std::string_view program, std::span<const std::string> arguments) override;
  std::expected<void, OsError> start_command_line(std::string_view command_line) override;

 private:
  std::optional<std::string> find_on_path(std::string_view program) const;
  std::expected<void, OsError> spawn(const std::string& path, std::span<const std::string> arguments);
  std::expected<void, OsError> open_sound_settings();

  VirtualSpeakerSink& speaker_;
  Environment environment_;
};

}  // namespace sonaquill
