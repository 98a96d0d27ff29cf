#pragma once

#include "platform/audio_io.h"
#include "platform/clock.h"
#include "platform/core_audio.h"
#include "platform/file_system.h"
#include "platform/known_folders.h"
#include "platform/policy_config.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/threads.h"

namespace sonaquill {

// Every port the program reaches the system through. Built once by the composition root
// (the real platform for the OS, or the fakes in tests and the simulation host) and handed
// down explicitly; the ports outlive everything that holds this.
struct Platform {
  AudioIo& audio_io;
  Clock& clock;
  CoreAudio& core_audio;
  PolicyConfigService& policy_config;
  Registry& registry;
  ProcessLauncher& processes;
  KnownFolders& known_folders;
  FileSystem& file_system;
  Threads& threads;
};

}  // namespace sonaquill
