#pragma once

#include <optional>
#include <string>

#include "adapters/fake/sound/audio_io.h"
#include "adapters/fake/sound/core_audio.h"
#include "adapters/fake/sound/policy_config.h"
#include "adapters/fake/system/clock.h"
#include "adapters/fake/system/file_system.h"
#include "adapters/fake/system/known_folders.h"
#include "adapters/fake/system/process.h"
#include "adapters/fake/system/registry.h"
#include "adapters/fake/system/threads.h"
#include "platform/platform.h"

namespace sonaquill::fake {

// One machine's worth of fakes, and the Platform view of them. Not copyable or movable:
// the Platform refers to the members.
struct FakePlatform {
  FakeAudioIo audio_io;
  FakeClock clock;
  FakeCoreAudio core_audio;
  FakePolicyConfig policy_config;
  FakeRegistry registry;
  FakeProcessLauncher processes;
  FakeKnownFolders known_folders;
  FakeFileSystem file_system;
  FakeThreads threads;
  Platform platform{audio_io,  clock,         core_audio,  policy_config, registry,
                    processes, known_folders, file_system, threads};

  FakePlatform() = default;
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // One render endpoint as both Windows' endpoint interfaces and the audio device I/O
  // library see it: the library knows it by its friendly name, as WASAPI does.
  void add_endpoint(const std::string& id, const std::string& name, audio_io::DeviceConfig config = {},
                    std::optional<std::uint32_t> form_factor = std::nullopt);
  // Makes `id` the default render endpoint for every role, in both views.
  void set_default_endpoint(const std::string& id);
};

}  // namespace sonaquill::fake
