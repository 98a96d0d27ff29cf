#pragma once

#include "adapters/win32/sound/audio_io.h"
#include "adapters/win32/sound/core_audio.h"
#include "adapters/win32/sound/policy_config.h"
#include "adapters/win32/system/clock.h"
#include "adapters/win32/system/file_system.h"
#include "adapters/win32/system/known_folders.h"
#include "adapters/win32/system/process.h"
#include "adapters/win32/system/registry.h"
#include "adapters/win32/system/threads.h"
#include "platform/platform.h"

namespace sonaquill::win32 {

// Every port on Windows, owned together; platform() hands them out for the composition root.
// The ports keep no state of their own, so one object serves the whole process.
class Win32Platform {
 public:
  Platform platform() {
    return Platform{audio_io_,  clock_,         core_audio_,  policy_config_, registry_,
                    processes_, known_folders_, file_system_, threads_};
  }

 private:
  WasapiAudioIo audio_io_;
  Win32Clock clock_;
  MmDeviceCoreAudio core_audio_;
  Win32PolicyConfigService policy_config_;
  Win32Registry registry_;
  Win32ProcessLauncher processes_;
  Win32KnownFolders known_folders_;
  Win32FileSystem file_system_;
  Win32Threads threads_;
};

}  // namespace sonaquill::win32
