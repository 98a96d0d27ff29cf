#pragma once

#include "platform/platform.h"
#include "platform/win32/mmdevice_core_audio.h"
#include "platform/win32/policy_config_client.h"
#include "platform/win32/wasapi_audio_io.h"
#include "platform/win32/win32_clock.h"
#include "platform/win32/win32_file_system.h"
#include "platform/win32/win32_known_folders.h"
#include "platform/win32/win32_process.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_threads.h"

namespace sonaquill::win32 {

// Every port on Windows, owned together; platform() hands them out for the composition root.
// The ports keep no state of their own, so one object serves the whole process.
class Win32Platform {
 public:
  Platform platform() {
    return Platform{audio_io_, clock_, core_audio_, policy_config_, registry_, processes_, known_folders_, file_system_,
                    threads_};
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
