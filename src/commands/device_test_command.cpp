#include "commands/device_test_command.h"

#include <algorithm>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/device_stream.h"
#include "common/fatal.h"

namespace sonaquill {
namespace {

// A device whose volume was never set in this run is tested at this gain.
constexpr float kDefaultTestGain = 0.85f;

// Hands the started test stream to a detached thread of its own, which stops and releases
// it 2.5 s later. The stream is the thread's alone from here on; nothing waits for it.
void start_stopper(DeviceStream stream, Clock& clock) {
  try {
    std::thread(test_stream_auto_stop, std::move(stream), std::ref(clock)).detach();
  } catch (const std::system_error&) {
    fatal_stop("failed to spawn thread");
  }
}

}  // namespace

std::expected<void, AudioError> test_output_device(AppState& state, std::string_view device_id) {
  auto devices = state.devices.lock();
  auto record = std::ranges::find(*devices, device_id, &AudioDevice::id);
  if (record == devices->end()) {
    return std::unexpected(AudioError{AudioError::DeviceNotFound, "Device ID " + std::string(device_id) + " not found"});
  }
  std::string id = record->id;
  std::string name = record->name;

  auto engine = state.audio_manager.lock();
  auto device = find_output_device(engine->io(), id, name);
  if (!device) return std::unexpected(AudioError{AudioError::DeviceNotFound, std::move(device.error())});

  // The test ignores the master values and the device's own mute and delay: the user hears
  // the device at its own volume whatever else is set.
  const auto volume = engine->device_volumes.find(id);
  const float gain = volume != engine->device_volumes.end() ? volume->second : kDefaultTestGain;
  const auto effect = engine->device_effects.find(id);
  const std::uint32_t effect_code = effect != engine->device_effects.end() ? effect->second : 0;

  auto built = DeviceStream::build(engine->io(), *device, std::move(id), std::move(name), gain, /*muted=*/false,
                                   /*delay_ms=*/0, effect_code, engine->mix);
  if (!built) return std::unexpected(std::move(built.error()));
  if (auto started = built->start(); !started) {
    DeviceStream::drop(*std::move(built));
    return std::unexpected(std::move(started.error()));
  }
  start_stopper(*std::move(built), state.platform.clock);
  return {};
}

}  // namespace sonaquill
