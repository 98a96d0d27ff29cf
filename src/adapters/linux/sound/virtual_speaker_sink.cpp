/*
 * Provides the virtual speaker as a module-null-sink on the sound server through a
 * pulse::Connection. install loads the sink unless one of its name is already listed.
 * configure_name unloads and reloads the sink to give it the right description, restoring it as
 * the default sink if it was. Both start from a fresh snapshot, and server errors become EIO
 * OsErrors carrying the server's text.
 */
#include "adapters/linux/sound/virtual_speaker_sink.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace sonaquill {
namespace {

std::unexpected<OsError> server_failure(const pulse::Error& error) {
  return std::unexpected(OsError{EIO, "the sound server refused: " + error.text});
}

// For 48000 Hz float32le stereo this yields "sink_name=sonaquill_virtual_speaker rate=48000
// format=float32le channels=2 sink_properties='device.description="Sonaquill Virtual Speaker"'".
// The quotes keep the spaced description as one value.
std::string null_sink_arguments(const pa_sample_spec& spec) {
  std::string arguments = "sink_name=";
  arguments += kVirtualSpeakerSinkName;
  arguments += " rate=" + std::to_string(spec.rate);
  arguments += " format=";
  arguments += pa_sample_format_to_string(spec.format);
  arguments += " channels=" + std::to_string(spec.channels);
  arguments += " sink_properties='device.description=\"";
  arguments += kVirtualSpeakerDescription;
  arguments += "\"'";
  return arguments;
}

// The returned pointer points into the snapshot and is valid only while that snapshot lives.
const pulse::Sink* find_speaker(const pulse::Snapshot& snapshot) {
  for (const pulse::Sink& sink : snapshot.sinks) {
    if (sink.name == kVirtualSpeakerSinkName) return &sink;
  }
  return nullptr;
}

std::expected<void, OsError> wait_until_unloaded(pulse::Connection& connection) {
  // Polls up to 200 times, 10 ms apart (about two seconds of sleeping), before returning
  // ETIMEDOUT.
  for (int attempt = 0; attempt < 200; ++attempt) {
    auto snapshot = connection.snapshot();
    if (!snapshot) return server_failure(snapshot.error());
    if (find_speaker(*snapshot) == nullptr) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::unexpected(OsError{ETIMEDOUT, "the sound server did not unload the virtual speaker"});
}

}  // namespace

std::expected<void, OsError> PulseVirtualSpeakerSink::install() {
  auto snapshot = connection_.snapshot();
  if (!snapshot) return server_failure(snapshot.error());
  // Any sink with the name counts as installed, whatever its module or description.
  if (find_speaker(*snapshot) != nullptr) return {};
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
  if (auto loaded = connection_.load_module("module-null-sink", null_sink_arguments(spec)); !loaded) {
    return server_failure(loaded.error());
  }
  return {};
}

std::expected<void, OsError> PulseVirtualSpeakerSink::configure_name() {
  auto snapshot = connection_.snapshot();
  if (!snapshot) return server_failure(snapshot.error());
  const pulse::Sink* speaker = find_speaker(*snapshot);
  if (speaker == nullptr) return std::unexpected(OsError{ENOENT, "the virtual speaker is not loaded"});
  if (speaker->description == kVirtualSpeakerDescription) return {};
  // A null sink's description is fixed at load: load it again, in the same format.
  if (speaker->owner_module == PA_INVALID_INDEX || !pulse::is_null_sink(*speaker)) {
    return std::unexpected(OsError{EPERM, "the virtual speaker's sink belongs to another module"});
  }
  // Read before unloading, since the server's default changes once the sink is gone.
  const bool was_default = snapshot->default_sink == speaker->name;
  if (auto unloaded = connection_.unload_module(speaker->owner_module); !unloaded)
    return server_failure(unloaded.error());
  // The server unloads a module after answering: the name is free only once the sink is gone.
  if (auto gone = wait_until_unloaded(connection_); !gone) return gone;
  // Reuses the old sink's format; speaker still points into the live snapshot.
  if (auto loaded = connection_.load_module("module-null-sink", null_sink_arguments(speaker->spec)); !loaded) {
    return server_failure(loaded.error());
  }
  if (was_default) {
    if (auto set = connection_.set_default_sink(kVirtualSpeakerSinkName); !set) return server_failure(set.error());
  }
  return {};
}

}  // namespace sonaquill
