/*
 * Builds the command layer on the fake platform. The constructor creates an AppState from the
 * given settings, registers it with a headless app builder and keeps the app handle. Calls go
 * through dispatch_command as the host would make them. The other helpers read results back
 * through commands or from the fake file system.
 */
#include "support/command_fixture.h"

#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "commands/settings_file.h"

namespace sonaquill::test {

CommandFixture::CommandFixture(AppSettings settings) {
  // Volume, mute and tone are copied out before settings is moved into AppState, because the
  // moved-from record can't be relied on afterwards.
  float master_volume = settings.master_volume;
  bool master_mute = settings.master_mute;
  ToneType tone = settings.tone_type;
  state = std::make_shared<AppState>(fake.platform, std::move(settings), master_volume, master_mute, tone);
  Builder builder(window);
  builder.manage(state);
  auto built = builder.build(AppConfig{});
  if (!built) ADD_FAILURE() << built.error();
  app = built->handle();
}

CommandFixture::~CommandFixture() {
  // Streams go before the fake library they run on.
  (void)state->audio_manager.lock()->stop_all();
}

namespace {

std::optional<CommandReply> dispatch(const AppHandle& app, Platform& platform, std::string name,
                                     CommandPayload payload) {
  // The slot is held by a shared_ptr so the callback writes into the same object this function
  // reads, wherever the responder is kept.
  auto reply = std::make_shared<std::optional<CommandReply>>();
  Responder responder([reply](CommandReply r) { *reply = std::move(r); });
  bool taken = dispatch_command(app, platform, CommandCall{std::move(name), std::move(payload), responder});
  // A dispatcher that takes a name must answer it, and one that declines must leave it unanswered;
  // this is checked on every call.
  EXPECT_EQ(taken, responder.answered()) << "answered exactly when taken";
  if (!taken) return std::nullopt;
  return *reply;
}

}  // namespace

std::optional<CommandReply> CommandFixture::call(const std::string& name, nlohmann::json args) {
  return dispatch(*app, fake.platform, name, std::move(args));
}

std::optional<CommandReply> CommandFixture::call_with_bytes(const std::string& name, std::vector<std::uint8_t> bytes) {
  return dispatch(*app, fake.platform, name, std::move(bytes));
}

void CommandFixture::add_endpoint(const std::string& id, const std::string& name, bool is_default) {
  fake.add_endpoint(id, name);
  if (is_default) fake.set_default_endpoint(id);
}

nlohmann::json CommandFixture::list() {
  auto reply = call("get_audio_devices");
  // A nullopt reply means the name was declined, and an error value means the command failed;
  // either case yields an empty array.
  if (!reply || !reply->has_value()) {
    ADD_FAILURE() << "get_audio_devices failed: " << (reply ? reply->error() : "not dispatched");
    return nlohmann::json::array();
  }
  return nlohmann::json::parse(**reply);
}

// A failed ASSERT here returns only from play, not from the calling test.
void CommandFixture::play(const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    auto reply = call("select_output_device", {{"deviceId", id}});
    ASSERT_TRUE(reply && reply->has_value()) << id;
  }
  auto reply = call("start_playback");
  ASSERT_TRUE(reply && reply->has_value()) << (reply ? reply->error() : "");
}

std::optional<AppSettings> CommandFixture::saved_settings() const {
  auto text = fake.file_system.file(kSettingsFile);
  if (!text) return std::nullopt;
  return app_settings_from_file_text(*text);
}

std::size_t CommandFixture::saves() const {
  std::size_t count = 0;
  for (const std::string& change : fake.file_system.changes()) {
    // Each rename onto the settings path counts as one replacement, while writes and renames of
    // other files are ignored.
    if (change.starts_with("rename ") && change.ends_with(kSettingsFile.string())) ++count;
  }
  return count;
}

}  // namespace sonaquill::test
