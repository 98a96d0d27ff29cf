/*
 * Tests how AppSettings are written and read back. settings_json gives the pretty file text, and
 * reply_settings gives the compact one-line reply. A record must survive the file reader, the
 * value reader and clone_app_settings unchanged. An error reply is the error's display text, and
 * field names map to AppSettingsField only on an exact, case-sensitive match.
 */
#include "commands/app_settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/app_settings_reader.h"
#include "commands/command_replies.h"
#include "commands/settings_file.h"
#include "support/default_settings_file.h"

namespace sonaquill {
namespace {

constexpr std::string_view kDefaultFile = testing_support::kDefaultSettingsFile;

TEST(AppSettingsJson, DefaultRecordInBothForms) {
  // Pinning the length of the shared default file text catches a change to the constant itself.
  EXPECT_EQ(kDefaultFile.size(), 257u);
  EXPECT_EQ(settings_json(AppSettings{}, JsonStyle::Pretty), kDefaultFile);
  // The reply keeps the file's member order but has no spaces or line breaks.
  EXPECT_EQ(reply_settings(AppSettings{}),
            R"({"selected_device_ids":[],"device_volumes":{},"device_mutes":{},"device_delays":{},)"
            R"("master_volume":1.0,"master_mute":false,"tone_type":"system_loopback","buffer_size_frames":null,)"
            R"("theme":"dark","auto_reconnect":true})");
}

TEST(AppSettingsJson, NonEmptyContainersOpenOnTheMemberLine) {
  AppSettings s;
  s.selected_device_ids = {"{0.0.0.00000000}.{abc}"};
  s.device_volumes = {{"a", 0.5f}};
  s.device_mutes = {{"a", true}};
  s.device_delays = {{"a\"b", 120}};
  s.tone_type = ToneType::Sine880;
  s.buffer_size_frames = 512;
  s.theme = "light";
  s.auto_reconnect = false;
  // A non-empty container opens on its member's line, and each level is indented two more spaces.
  // A quote inside a key is escaped.
  EXPECT_EQ(settings_json(s, JsonStyle::Pretty),
            "{\n"
            "  \"selected_device_ids\": [\n"
            "    \"{0.0.0.00000000}.{abc}\"\n"
            "  ],\n"
            "  \"device_volumes\": {\n"
            "    \"a\": 0.5\n"
            "  },\n"
            "  \"device_mutes\": {\n"
            "    \"a\": true\n"
            "  },\n"
            "  \"device_delays\": {\n"
            "    \"a\\\"b\": 120\n"
            "  },\n"
            "  \"master_volume\": 1.0,\n"
            "  \"master_mute\": false,\n"
            "  \"tone_type\": \"sine880\",\n"
            "  \"buffer_size_frames\": 512,\n"
            "  \"theme\": \"light\",\n"
            "  \"auto_reconnect\": false\n"
            "}");
}

TEST(AppSettingsJson, BothFormsReadBackToTheSameRecord) {
  AppSettings s;
  // Edge values on purpose: repeats, negative zero, the largest u32 delay, a tiny float, a zero
  // buffer size, and a theme with a control byte, a tab and non-ASCII text. All three readers
  // below must give this exact record back.
  s.selected_device_ids = {"b", "a", "b"};  // order and repeats kept
  s.device_volumes = {{"a", 0.85f}, {"b", 1.5f}, {"c", -0.0f}};
  s.device_mutes = {{"a", false}, {"b", true}};
  s.device_delays = {{"a", 0}, {"b", 4294967295u}};
  s.master_volume = 1e-7f;
  s.master_mute = true;
  s.tone_type = ToneType::MelodyArpeggio;
  s.buffer_size_frames = 0;
  s.theme = "\x01 tab\t é";
  s.auto_reconnect = false;

  EXPECT_EQ(app_settings_from_file_text(settings_json(s, JsonStyle::Pretty)), s);
  EXPECT_EQ(app_settings_from_value(nlohmann::json::parse(*reply_settings(s))), s);
  EXPECT_EQ(clone_app_settings(s), s);
}

TEST(AppSettingsJson, ReplyOfAnErrorIsItsDisplayText) {
  // An error reply is unexpected, holding the category's prefix followed by the message.
  CommandReply reply = reply_settings(std::unexpected(AudioError{AudioError::Persistence, "x"}));
  EXPECT_EQ(reply, std::unexpected(std::string("Persistence or configuration error: x")));
}

TEST(AppSettingsField, NamesMatchWholeAndCaseSensitive) {
  // The name at index i must map to the enum value i, so the name list has to stay in enum order.
  for (std::size_t i = 0; i < kAppSettingsFieldNames.size(); ++i) {
    EXPECT_EQ(app_settings_field_from_name(kAppSettingsFieldNames[i]), static_cast<AppSettingsField>(i));
  }
  // Near misses are rejected: a different case, a trailing space, a prefix, the empty name and the
  // camelCase form.
  for (std::string_view other : {"Theme", "theme ", "them", "", "selectedDeviceIds"}) {
    EXPECT_EQ(app_settings_field_from_name(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace sonaquill
