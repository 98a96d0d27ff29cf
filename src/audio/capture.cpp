#include "audio/capture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "audio/audio_manager.h"
#include "common/text.h"

namespace sonaquill {
namespace {

// Names that mark an endpoint as the virtual speaker (or another loopback source).
constexpr std::array<std::string_view, 6> kCaptureKeywords = {"sonaquill",   "virtual",    "blackhole",
                                                              "soundflower", "audiorelay", "cable"};

constexpr float kLevelGate = 0.0012f;

void capture_buffer(CaptureCallbackState& state, std::span<const float> samples) {
  state.input_level->store(gated_level(samples));
  std::scoped_lock guard(state.mix->mutex());
  state.mix->write_frames(samples, state.channels);
}

}  // namespace

float gated_level(std::span<const float> samples) {
  float sum = 0.0f;
  for (float x : samples) sum += x * x;
  float r = std::sqrt(sum / static_cast<float>(std::max<std::size_t>(samples.size(), 1)));
  return r < kLevelGate ? 0.0f : r;
}

void on_capture_f32(CaptureCallbackState& state, std::span<const float> buffer) {
  state.last_capture_ms->store(file_time_to_unix_ms(state.clock->now()));
  capture_buffer(state, buffer);
}

void on_capture_i16(CaptureCallbackState& state, std::span<const std::int16_t> buffer) {
  state.last_capture_ms->store(file_time_to_unix_ms(state.clock->now()));
  if (state.scratch.size() < buffer.size()) state.scratch.resize(buffer.size());
  std::span<float> samples(state.scratch.data(), buffer.size());
  std::ranges::transform(buffer, samples.begin(), [](std::int16_t x) { return static_cast<float>(x) / 32768.0f; });
  capture_buffer(state, samples);
}

void on_capture_stream_error(const AudioStreamError&) {
  // Dropped on purpose: a dead capture only leaves the outputs silent.
}

void AudioManager::start_capture() {
  if (capture) return;
  const std::string asked = capture_device_name->get();
  std::vector<audio_io::Device> devices = io_->output_devices().value_or(std::vector<audio_io::Device>{});

  std::optional<audio_io::Device> chosen;
  if (!asked.empty() && asked != kAutoCaptureDeviceName) {
    for (const audio_io::Device& d : devices) {
      auto name = io_->device_name(d);
      if (name && (name->find(asked) != std::string::npos || asked.find(*name) != std::string::npos)) {
        chosen = d;
        break;
      }
    }
  }
  if (!chosen) {
    for (const audio_io::Device& d : devices) {
      auto name = io_->device_name(d);
      if (!name) continue;
      std::string lower = lowercase_text(*name);
      if (std::ranges::any_of(kCaptureKeywords, [&](std::string_view w) { return lower.find(w) != std::string::npos; })) {
        chosen = d;
        capture_device_name->set(*name);
        break;
      }
    }
  }
  if (!chosen) {
    chosen = io_->default_output_device();
    if (!chosen) return;
    if (auto name = io_->device_name(*chosen)) capture_device_name->set(*name);
  }

  auto config = io_->default_output_config(*chosen);
  if (!config) return;

  CaptureCallbackState state{last_capture_ms, input_level, mix, config->channels, clock_, {}};
  audio_io::InputDataCallback data;
  if (config->format == audio_io::SampleFormat::I16) {
    data = audio_io::InputCallbackI16([state = std::move(state)](std::span<const std::int16_t> buffer) mutable {
      on_capture_i16(state, buffer);
    });
  } else if (config->format == audio_io::SampleFormat::F32) {
    data = audio_io::InputCallbackF32(
        [state = std::move(state)](std::span<const float> buffer) mutable { on_capture_f32(state, buffer); });
  } else {
    return;
  }

  auto built = io_->build_loopback_stream(*chosen, {config->channels, config->sample_rate}, std::move(data),
                                          [](const audio_io::StreamError& error) { on_capture_stream_error(error); });
  if (!built) return;
  if (!(*built)->play()) return;  // the unplayed stream is released here
  capture = *std::move(built);
}

void AudioManager::set_capture_device(std::optional<std::string> name) {
  if (name) capture_device_name->set(*std::move(name));
  capture.reset();  // released without a pause; waits for the capture's thread
  if (status == PlaybackStatus::Playing && tone_type == ToneType::SystemLoopback) start_capture();
}

}  // namespace sonaquill
