#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "adapters/fake/platform.h"
#include "adapters/fake/window/headless_window.h"
#include "app/app_context.h"
#include "commands/app_state.h"
#include "host/app.h"

namespace sonaquill::test {

inline constexpr const char* kSpeakerId = "{0.0.0.00000000}.{5e1d0c3b-7a1f-4c2e-9d3a-0b1c2d3e4f50}";
inline constexpr const char* kSpeakerGuid = "{5e1d0c3b-7a1f-4c2e-9d3a-0b1c2d3e4f50}";
inline constexpr const char* kSpeakerName = "Sonaquill Virtual Speaker";

// A built application on the fake machine with one AppState registered, the loop not run:
// a handle for the background bodies, the window's events to look at.
struct BuiltApp {
  explicit BuiltApp(AppSettings settings = {}) {
    fakes.audio_io.set_drive(fake::StreamDrive::Pumped);
    state = std::make_shared<AppState>(fakes.platform, std::move(settings), 1.0f, false, ToneType::SystemLoopback);
    Builder builder(window);
    builder.manage(state);
    app = std::make_unique<App>(*builder.build(build_context(empty_asset_table())));
  }
  ~BuiltApp() {
    // Streams are released before the fakes that run them.
    (void)state->audio_manager.lock()->stop_all();
  }

  AppHandle handle() const { return app->handle(); }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& [name, payload] : window.events()) names.push_back(name);
    return names;
  }

  fake::FakePlatform fakes;
  fake::HeadlessWindow window;
  std::shared_ptr<AppState> state;
  std::unique_ptr<App> app;
};

}  // namespace sonaquill::test
