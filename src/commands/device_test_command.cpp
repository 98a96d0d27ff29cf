#include "commands/device_test_command.h"

#include <algorithm>
#include <string>
#include <utility>

#include "audio/device_stream.h"
#include "common/fatal.h"

namespace sonaquill {

std::expected<void, AudioError> test_output_device(AppState& state, std::string_view device_id) {
  auto devices = state.devices.lock();
  auto record = std::ranges::find(*devices, device_id, &AudioDevice::id);
  if (record == devices->end()) return std::unexpected(device_id_not_found(device_id));

  auto engine = state.audio_manager.lock();
  auto stream = engine->start_test_stream(record->id, record->name);
  if (!stream) return std::unexpected(std::move(stream.error()));

  // The started stream goes to a detached thread of its own, which stops and releases it
  // 2.5 s later; nothing waits for it.
  Clock& clock = state.platform.clock;
  if (!state.platform.threads.spawn_detached(
          [stream = *std::move(stream), &clock]() mutable { test_stream_auto_stop(std::move(stream), clock); })) {
    fatal_stop("failed to spawn thread");
  }
  return {};
}

}  // namespace sonaquill
