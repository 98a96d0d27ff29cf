#include "audio/audio_manager.h"

#include <algorithm>
#include <array>
#include <set>

#include "audio/capture.h"
#include "common/text.h"

namespace sonaquill {
namespace {

// Endpoints that feed the capture rather than play it.
constexpr std::array<std::string_view, 5> kLoopbackSourceWords = {"virtual", "blackhole", "soundflower",
                                                                  "audiorelay", "sonaquill"};

bool is_loopback_source(const AudioDevice& device) {
  if (device.device_type == DeviceType::Virtual) return true;
  std::string lower = lowercase_text(device.name);
  return std::ranges::any_of(kLoopbackSourceWords,
                             [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

template <typename V>
std::optional<V> lookup(const AudioManager::ById<V>& map, std::string_view id) {
  auto it = map.find(id);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

AudioManager::AudioManager(AudioIo& io, Clock& clock, float master_volume_, bool master_mute_, ToneType tone_type_)
    : mix(std::make_shared<MixBuffer>()),
      capture_device_name(std::make_shared<SharedText>(std::string(kAutoCaptureDeviceName))),
      input_level(std::make_shared<AtomicF32>(0.0f)),
      last_capture_ms(std::make_shared<std::atomic<std::uint64_t>>(0)),
      master_volume(std::clamp(master_volume_, 0.0f, 1.0f)),
      master_mute(master_mute_),
      tone_type(tone_type_),
      io_(&io),
      clock_(&clock) {}

std::expected<void, AudioError> AudioManager::start_streams(std::span<const AudioDevice> devices) {
  if (devices.empty()) {
    return std::unexpected(AudioError{
        AudioError::Validation, "No output devices selected. Please select at least one output device to play audio."});
  }

  std::set<std::string_view, std::less<>> listed;
  for (const AudioDevice& d : devices) listed.insert(d.id);
  std::erase_if(streams, [&](const auto& entry) { return !listed.contains(entry.first); });  // drops

  for (const AudioDevice& record : devices) {
    if (is_loopback_source(record)) continue;
    if (auto it = streams.find(record.id); it != streams.end()) {
      (void)it->second.start();  // a stream that cannot play stays recorded, silent
      continue;
    }
    auto device = find_output_device(*io_, record.id, record.name);
    if (!device) continue;  // the text is dropped: the device is skipped

    float gain = master_mute ? 0.0f : lookup(device_volumes, record.id).value_or(record.software_volume) * master_volume;
    bool mute = lookup(device_mutes, record.id).value_or(record.software_mute) || master_mute;
    std::uint32_t delay = lookup(device_delays, record.id).value_or(record.sync_delay_ms);
    std::uint32_t effect = lookup(device_effects, record.id).value_or(0);
    auto built = DeviceStream::build(*io_, *device, record.id, record.name, gain, mute, delay, effect, mix);
    if (!built) continue;  // the error is dropped: the device is skipped
    (void)built->start();  // kept in the map even when it cannot play
    streams.insert_or_assign(record.id, *std::move(built));
  }

  if (tone_type == ToneType::SystemLoopback) start_capture();
  status = PlaybackStatus::Playing;
  apply_volumes();
  return {};
}

float AudioManager::gain_for(std::string_view device_id) const {
  if (master_mute) return 0.0f;
  float gain = master_volume;
  if (auto v = lookup(device_volumes, device_id)) gain = *v * master_volume;
  return std::clamp(gain, 0.0f, 1.0f);
}

bool AudioManager::mute_for(std::string_view device_id) const {
  return lookup(device_mutes, device_id).value_or(false) || master_mute;
}

void AudioManager::apply_volumes() {
  for (auto& [id, stream] : streams) {
    stream.cells->volume.store(gain_for(id));
    stream.cells->muted.store(mute_for(id));
  }
}

void AudioManager::apply_device_gain(std::string_view device_id) {
  auto it = streams.find(device_id);
  if (it == streams.end()) return;
  it->second.cells->volume.store(gain_for(device_id));
  it->second.cells->muted.store(mute_for(device_id));
}

std::expected<void, AudioError> AudioManager::stop_all() {
  capture.reset();  // released without a pause; waits for the capture's thread
  for (auto& [id, stream] : streams) stream.pause();  // a failed pause keeps `active`; released below anyway
  streams.clear();  // each record pauses and releases its stream
  status = PlaybackStatus::Stopped;
  return {};
}

std::optional<AudioDevice> next_selected_device(DeviceCursor& cursor) {
  while (cursor.next < cursor.devices.size()) {
    const AudioDevice& d = cursor.devices[cursor.next++];
    if (d.is_selected) return d;
  }
  return std::nullopt;
}

std::vector<AudioDevice> selected_devices(std::span<const AudioDevice> devices) {
  std::vector<AudioDevice> out;
  DeviceCursor cursor{devices};
  while (auto d = next_selected_device(cursor)) out.push_back(*std::move(d));
  return out;
}

}  // namespace sonaquill
