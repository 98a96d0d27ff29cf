#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/fake/platform.h"
#include "adapters/fake/window/headless_window.h"
#include "commands/app_settings.h"
#include "commands/app_state.h"
#include "host/app.h"
#include "host/command_reply.h"

namespace sonaquill::test {

// Where the default fake known folders put settings.json.
inline const std::filesystem::path kSettingsFile = "/home/tester/AppData/Roaming/Sonaquill/settings.json";

// The whole command layer on the fake platform: an AppState registered with a headless app,
// reached through dispatch_command as the host would call it.
class CommandFixture {
 public:
  explicit CommandFixture(AppSettings settings = {});
  ~CommandFixture();

  // Dispatches one call; nullopt when the dispatcher declined the name (the call then must
  // have stayed unanswered).
  std::optional<CommandReply> call(const std::string& name, nlohmann::json args = nlohmann::json::object());
  std::optional<CommandReply> call_with_bytes(const std::string& name, std::vector<std::uint8_t> bytes);

  // An endpoint in both fake audio views, optionally the default for every role.
  void add_endpoint(const std::string& id, const std::string& name, bool is_default = false);
  // get_audio_devices, expected to succeed; the reply parsed.
  nlohmann::json list();
  // Selects the ids and starts playback, expecting both to succeed.
  void play(const std::vector<std::string>& ids);

  // The record as settings.json holds it now; nullopt when there is no readable file.
  std::optional<AppSettings> saved_settings() const;
  // How many times settings.json was replaced so far.
  std::size_t saves() const;

  AppSettings settings() { return *state->settings.lock(); }
  std::vector<AudioDevice> devices() { return *state->devices.lock(); }

  fake::FakePlatform fake;
  fake::HeadlessWindow window;
  std::shared_ptr<AppState> state;
  std::optional<AppHandle> app;
};

}  // namespace sonaquill::test
