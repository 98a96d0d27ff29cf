#pragma once

#include <expected>
#include <string_view>

#include "adapters/linux/sound/pulse_connection.h"
#include "platform/file_system.h"

namespace sonaquill {

// The Linux stand-in for the virtual speaker's driver: a null sink on the sound server.
inline constexpr std::string_view kVirtualSpeakerSinkName = "sonaquill_virtual_speaker";
inline constexpr std::string_view kVirtualSpeakerDescription = "Sonaquill Virtual Speaker";

// What "installing the driver" and "configuring its name" do on Linux. Any thread except the
// sound server connection's own.
class VirtualSpeakerSink {
 public:
  virtual ~VirtualSpeakerSink() = default;
  // Loads the null sink (48 kHz float stereo) unless a sink of its name exists. It stays
  // loaded for the rest of the server's session, after the program ends too.
  virtual std::expected<void, OsError> install() = 0;
  // Gives the loaded sink its description back: a null sink named otherwise is loaded again
  // with the right one (and made the default again if it was). Fails when none is loaded.
  virtual std::expected<void, OsError> configure_name() = 0;
};

class PulseVirtualSpeakerSink final : public VirtualSpeakerSink {
 public:
  explicit PulseVirtualSpeakerSink(pulse::Connection& connection) : connection_(connection) {}
  std::expected<void, OsError> install() override;
  std::expected<void, OsError> configure_name() override;

 private:
  pulse::Connection& connection_;
};

}  // namespace sonaquill
