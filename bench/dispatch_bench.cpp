// Whole command calls through dispatch_command: argument decoding, the body with its locks,
// and the compact JSON reply. set_device_volume also rewrites settings.json in a real
// temporary folder on the local disk, as a volume slider does once per step; the target is
// well under 1 ms per call.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "adapters/fake/platform.h"
#include "adapters/fake/window/headless_window.h"
#include "adapters/linux/system/file_system.h"
#include "commands/app_state.h"
#include "commands/device_list_commands.h"
#include "commands/dispatch.h"

namespace sonaquill {
namespace {

namespace fs = std::filesystem;

// The fake machine with a real file system under a fresh temporary folder, three listed
// devices of which two play, and a few stored per-device values.
struct Bench {
  Bench() {
    std::string pattern = (fs::temp_directory_path() / "sonaquill-bench-XXXXXX").string();
    root = fs::path(mkdtemp(pattern.data()));
    fake.known_folders.set_folder(KnownFolder::Profile, root);
    fake.known_folders.set_folder(KnownFolder::RoamingAppData, root / "Roaming");
    fake.known_folders.set_folder(KnownFolder::LocalAppData, root / "Local");

    fake.add_endpoint("{0.0.0.00000000}.{a}", "Speakers (Realtek High Definition Audio)");
    fake.add_endpoint("{0.0.0.00000000}.{b}", "USB Headset");
    fake.add_endpoint("{0.0.0.00000000}.{c}", "HDMI Display");
    fake.set_default_endpoint("{0.0.0.00000000}.{a}");

    AppSettings settings;
    settings.selected_device_ids = {"{0.0.0.00000000}.{a}", "{0.0.0.00000000}.{b}"};
    settings.device_volumes = {{"{0.0.0.00000000}.{a}", 0.8f}, {"{0.0.0.00000000}.{b}", 0.6f}};
    settings.device_delays = {{"{0.0.0.00000000}.{b}", 40}};
    state = std::make_shared<AppState>(platform, settings, 1.0f, false, ToneType::SystemLoopback);
    Builder builder(window);
    builder.manage(state);
    app = builder.build(AppConfig{})->handle();

    (void)list_audio_devices(*state);
    if (!call("start_playback", nlohmann::json::object())) abort();
  }

  ~Bench() {
    (void)state->audio_manager.lock()->stop_all();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // One call as the host makes it; true when it was answered with a result.
  bool call(const char* name, const nlohmann::json& args) {
    bool ok = false;
    Responder responder([&](CommandReply reply) {
      ok = reply.has_value();
      benchmark::DoNotOptimize(reply);
    });
    dispatch_command(*app, platform, CommandCall{name, args, responder});
    return ok;
  }

  fs::path root;
  fake::FakePlatform fake;
  StdFileSystem files;
  Platform platform{fake.audio_io,  fake.clock,         fake.core_audio, fake.policy_config, fake.registry,
                    fake.processes, fake.known_folders, files,           fake.threads};
  fake::HeadlessWindow window;
  std::shared_ptr<AppState> state;
  std::optional<AppHandle> app;
};

void BM_GetPlaybackState(benchmark::State& s) {
  Bench bench;
  const nlohmann::json args = nlohmann::json::object();
  for (auto _ : s) {
    if (!bench.call("get_playback_state", args)) s.SkipWithError("get_playback_state failed");
  }
}
BENCHMARK(BM_GetPlaybackState);

void BM_SetDeviceVolumeWithSave(benchmark::State& s) {
  Bench bench;
  nlohmann::json args = {{"deviceId", "{0.0.0.00000000}.{b}"}, {"volume", 0.0}};
  int step = 0;
  for (auto _ : s) {
    args["volume"] = (step++ % 100) / 100.0;  // a slider moving
    if (!bench.call("set_device_volume", args)) s.SkipWithError("set_device_volume failed");
  }
  if (!fs::exists(bench.root / "Roaming" / "Sonaquill" / "settings.json")) s.SkipWithError("no settings.json written");
}
BENCHMARK(BM_SetDeviceVolumeWithSave)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace sonaquill
