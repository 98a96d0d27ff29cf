/*
 * Tests how the settings file is found, read and written, using fake known folders and a fake file
 * system that records every change and can inject OS errors. The file lives in the roaming folder,
 * and falls back to ./settings.json when any known folder cannot be resolved. Reading is strict:
 * any file that breaks a rule loads as the defaults and is left as it is until the next save
 * replaces it. Saving writes a byte-exact pretty file with shortest-form floats through a
 * temporary file. Every failure is reported with the OS message, leaves the previous file whole
 * and removes the temporary file.
 */
#include "commands/settings_file.h"
#include "support/default_settings_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "adapters/fake/system/file_system.h"
#include "adapters/fake/system/known_folders.h"

namespace sonaquill {
namespace {

namespace fs = std::filesystem;
using fake::FakeFileSystem;
using fake::FileOp;

// The settings folder that the fake known folders resolve to by default.
const fs::path kFolder = "/home/tester/AppData/Roaming/Sonaquill";
const fs::path kPath = kFolder / "settings.json";

constexpr std::string_view kDefaultFile = testing_support::kDefaultSettingsFile;

class SettingsFileTest : public testing::Test {
 protected:
  AppSettings load() { return load_settings(folders_, files_); }
  std::expected<void, AudioError> save(const AppSettings& s) { return save_settings(s, folders_, files_); }

  // Loads `text` as settings.json; nullopt when the load fell back to the defaults.
  std::optional<AppSettings> load_text(std::string text) {
    files_.set_file(kPath, std::move(text));
    AppSettings s = load();
    if (s == AppSettings{}) return std::nullopt;
    return s;
  }

  // The master_volume line of the file written for `volume`.
  std::string saved_volume_line(float volume) {
    AppSettings s;
    s.master_volume = volume;
    EXPECT_TRUE(save(s));
    std::string text = files_.file(kPath).value_or("");
    auto start = text.find("\"master_volume\"");
    return text.substr(start, text.find('\n', start) - start);
  }

  fake::FakeKnownFolders folders_;
  FakeFileSystem files_;
};

TEST_F(SettingsFileTest, PathIsInTheRoamingFolderWhichIsCreated) {
  EXPECT_FALSE(files_.has_directory(kFolder));
  EXPECT_EQ(settings_path(folders_, files_), kPath);
  EXPECT_TRUE(files_.has_directory(kFolder));
}

TEST_F(SettingsFileTest, AnyUnresolvableFolderFallsBackToTheWorkingDirectory) {
  // Each of the three folders is made unresolvable in turn. Any one of them missing sends the file
  // to the working directory, even though the roaming folder itself exists.
  for (KnownFolder missing : {KnownFolder::Profile, KnownFolder::RoamingAppData, KnownFolder::LocalAppData}) {
    fake::FakeKnownFolders folders;
    FakeFileSystem files;
    files.add_directory(kFolder);  // the roaming folder itself is fine
    folders.set_folder(missing, std::nullopt);
    EXPECT_EQ(settings_path(folders, files), fs::path(".") / "settings.json");

    ASSERT_TRUE(save_settings(AppSettings{}, folders, files));
    EXPECT_EQ(files.file("./settings.json"), kDefaultFile);
    EXPECT_FALSE(files.file(kPath));
  }
}

TEST_F(SettingsFileTest, FirstRunLoadsDefaultsCreatesTheFolderAndWritesNothing) {
  EXPECT_EQ(load(), AppSettings{});
  EXPECT_TRUE(files_.has_directory(kFolder));
  EXPECT_TRUE(files_.files().empty());
  // The only recorded change is creating the folder; no file is written on a first run.
  EXPECT_EQ(files_.changes(), std::vector<std::string>{"create_directories " + kFolder.generic_string()});
}

TEST_F(SettingsFileTest, DefaultRecordIsWrittenByteForByte) {
  ASSERT_TRUE(save(AppSettings{}));
  EXPECT_EQ(files_.file(kPath), kDefaultFile);
  EXPECT_EQ(files_.file(kPath)->size(), 257u);
  // The single file proves the temporary file was renamed away or removed.
  EXPECT_EQ(files_.files(), std::vector<fs::path>{kPath});  // no temporary left behind
  EXPECT_EQ(load(), AppSettings{});
}

TEST_F(SettingsFileTest, FloatFormsThroughTheFile) {
  // Floats are written in their shortest round-trip form: 0.85 rather than its full binary
  // expansion, a whole number keeps ".0", exponents are used where shorter, the sign of -0.0
  // survives, and NaN becomes null.
  EXPECT_EQ(saved_volume_line(0.85f), "\"master_volume\": 0.85,");
  EXPECT_EQ(saved_volume_line(1.0f), "\"master_volume\": 1.0,");
  EXPECT_EQ(saved_volume_line(1e-7f), "\"master_volume\": 1e-7,");
  EXPECT_EQ(saved_volume_line(1.5e13f), "\"master_volume\": 1.5e+13,");
  EXPECT_EQ(saved_volume_line(-0.0f), "\"master_volume\": -0.0,");
  EXPECT_EQ(saved_volume_line(std::nanf("")), "\"master_volume\": null,");

  // An integer in the file reads as its float and is written back with a point.
  auto s = load_text(R"({"selected_device_ids":[],"device_volumes":{},"device_mutes":{},"device_delays":{},
    "master_volume":1,"master_mute":true,"tone_type":"system_loopback","theme":"dark","auto_reconnect":true})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->master_volume, 1.0f);
  EXPECT_EQ(s->master_mute, true);
  ASSERT_TRUE(save(*s));
  EXPECT_NE(files_.file(kPath)->find("\"master_volume\": 1.0,"), std::string::npos);
}

// Values beyond the float range, such as 1e39, are clamped to the largest finite float with the
// same sign. They are written as -3.4028235e+38, which a later load accepts.
TEST_F(SettingsFileTest, FloatBeyondTheFloatRangeIsClampedSoTheFileSurvives) {
  auto s = load_text(R"({"selected_device_ids":[],"device_volumes":{"a":1e39},"device_mutes":{},
    "device_delays":{},"master_volume":-1e39,"master_mute":true,"tone_type":"sine440","theme":"dark",
    "auto_reconnect":true})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->device_volumes.at("a"), std::numeric_limits<float>::max());
  EXPECT_EQ(s->master_volume, -std::numeric_limits<float>::max());
  ASSERT_TRUE(save(*s));
  EXPECT_NE(files_.file(kPath)->find("\"master_volume\": -3.4028235e+38,"), std::string::npos);
  EXPECT_EQ(load(), *s);  // written finite, so it reads back
}

// A valid file with one placeholder, @, for the member under test.
std::string file_with(std::string_view member) {
  // The base text has no buffer_size_frames, because that member may be left out. A member put in
  // at @ must start with its own comma.
  std::string text = R"({"selected_device_ids":["a"],"device_volumes":{"a":0.5},"device_mutes":{},)"
                     R"("device_delays":{},"master_volume":0.25,"master_mute":false,"tone_type":"sine880",)"
                     R"("theme":"light","auto_reconnect":false@})";
  text.replace(text.find('@'), 1, member);
  return text;
}

// Depth n, for example nested(2) is "[[]]".
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST_F(SettingsFileTest, ReadingRules) {
  // The array form: all ten values in field order, with null for buffer_size_frames.
  const std::string ten = R"([["a"],{"a":0.5},{},{},0.25,false,"sine880",null,"light",false])";
  // Accepted: surrounding JSON whitespace, unknown and repeated unknown members, 127 nesting
  // levels in total, and any member order. A repeated map key keeps its last value, and
  // buffer_size_frames may be null or any value up to the u32 maximum. Rejected: a byte-order
  // mark, trailing data (form feeds and NULs too), a repeated known member, a non-integer,
  // negative or oversized buffer size, and 128 levels. Also rejected: NaN, lone surrogates,
  // invalid UTF-8, comments, trailing commas, unquoted or single-quoted keys, arrays of the wrong
  // length, non-object values and empty text.
  const std::pair<std::string, bool> cases[] = {
      {file_with(""), true},
      {std::string(kDefaultFile), false},  // reads, but is the defaults
      {" \t\r\n" + file_with("") + " \t\r\n", true},
      {file_with(R"(,"buffer_size_frames":null)"), true},
      {file_with(R"(,"buffer_size_frames":4294967295)"), true},
      {file_with(R"(,"extra":{"x":[1,2,{"y":null}]})"), true},
      {file_with(R"(,"extra":1,"extra":2)"), true},     // only known fields are counted
      {file_with(R"(,"extra":)" + nested(126)), true},  // 127 levels with the top object
      {ten, true},
      {R"({"theme":"light","auto_reconnect":false,"tone_type":{"sine880":null},"master_mute":false,)"
       R"("master_volume":0.25,"device_delays":{},"device_mutes":{},"device_volumes":{"a":0.1,"a":0.5},)"
       R"("selected_device_ids":["a"]})",
       true},  // any order; repeated id inside a map: last wins

      {"{}", false},
      {"\xEF\xBB\xBF" + file_with(""), false},
      {file_with("") + "x", false},
      {file_with("") + "{}", false},
      {file_with("") + "\f", false},
      {file_with("") + std::string(1, '\0'), false},  // zeros after a crash
      {file_with("") + std::string("\0garbage", 8), false},
      {file_with(",\"extra\":\"a") + std::string(1, '\0') + "b\"", false},  // a raw NUL inside a string
      {file_with(R"(,"extra":)" + nested(127)), false},
      {file_with(R"(,"theme":"dark")"), false},
      {file_with(R"(,"buffer_size_frames":null,"buffer_size_frames":null)"), false},
      {file_with(R"(,"buffer_size_frames":12.0)"), false},
      {file_with(R"(,"buffer_size_frames":1e3)"), false},
      {file_with(R"(,"buffer_size_frames":-1)"), false},
      {file_with(R"(,"buffer_size_frames":4294967296)"), false},
      {file_with(R"(,"extra":NaN)"), false},
      {file_with(R"(,"extra":"\ud800")"), false},  // lone surrogate
      {file_with(",\"extra\":\"\xFF\""), false},   // not UTF-8
      {file_with(",\"extra\":\"\xC3\xA9\""), true},
      {file_with(",/* c */\"extra\":1"), false},
      {file_with(",\"extra\":[1,]"), false},
      {file_with(",extra:1"), false},
      {file_with(",'extra':1"), false},
      {ten.substr(0, ten.size() - 7) + "]", false},    // nine elements
      {ten.substr(0, ten.size() - 1) + ",1]", false},  // eleven
      {"null", false},
      {"\"text\"", false},
      {"5", false},
      {"", false},
  };
  for (const auto& [text, accepted] : cases) {
    // Streaming the text into the failure message names the case that failed.
    EXPECT_EQ(load_text(text).has_value(), accepted) << text;
  }

  auto read = load_text(file_with(""));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->selected_device_ids, std::vector<std::string>{"a"});
  EXPECT_EQ(read->device_volumes.at("a"), 0.5f);
  EXPECT_EQ(read->master_volume, 0.25f);
  EXPECT_EQ(read->tone_type, ToneType::Sine880);
  EXPECT_EQ(read->theme, "light");
  EXPECT_EQ(read->auto_reconnect, false);
  // The array form reads to the same record as the object form.
  EXPECT_EQ(load_text(ten), read);
}

TEST_F(SettingsFileTest, UnreadableFileIsLeftUntilTheNextSaveReplacesIt) {
  files_.set_file(kPath, "{\"broken\":");
  EXPECT_EQ(load(), AppSettings{});
  EXPECT_EQ(files_.file(kPath), "{\"broken\":");
  // No write_file is among the recorded changes, so loading never rewrites a broken file.
  for (const std::string& change : files_.changes()) EXPECT_EQ(change.find("write_file"), std::string::npos);

  files_.fail(FileOp::ReadFile, kPath, FakeFileSystem::permission_denied());
  EXPECT_EQ(load(), AppSettings{});

  // A read failure does not block saving; the save replaces the broken file, and a load after
  // clearing the failures reads the new record.
  AppSettings changed;
  changed.master_mute = true;
  ASSERT_TRUE(save(changed));
  files_.clear_failures();
  EXPECT_EQ(load(), changed);
}

// Once the folder is read-only, the save fails, the file keeps the default text, and the caller's
// record keeps its change.
TEST_F(SettingsFileTest, SaveIntoAFolderThatCannotBeWrittenFails) {
  ASSERT_TRUE(save(AppSettings{}));
  files_.set_read_only(kFolder);

  AppSettings changed;
  changed.theme = "light";
  auto saved = save(changed);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(),
            "Persistence or configuration error: Failed to write settings to "
            "/home/tester/AppData/Roaming/Sonaquill/settings.json: Permission denied (os error 13)");
  EXPECT_EQ(changed.theme, "light");  // the caller's record keeps the change
  EXPECT_EQ(files_.file(kPath), kDefaultFile);
}

// The replacing save must meet a write protection just as a direct write would.
TEST_F(SettingsFileTest, SaveOverAWriteProtectedFileFails) {
  ASSERT_TRUE(save(AppSettings{}));
  files_.set_read_only(kPath);

  AppSettings changed;
  changed.master_volume = 0.5f;
  auto saved = save(changed);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(),
            "Persistence or configuration error: Failed to write settings to "
            "/home/tester/AppData/Roaming/Sonaquill/settings.json: Permission denied (os error 13)");
  EXPECT_EQ(files_.file(kPath), kDefaultFile);
  EXPECT_EQ(files_.files(), std::vector<fs::path>{kPath});  // the temporary is removed

  // After the protection is lifted, the same record saves and loads back.
  files_.set_read_only(kPath, false);
  ASSERT_TRUE(save(changed));
  EXPECT_EQ(load(), changed);
}

// settings_path swallows the failure to create the folder. The save then fails with "No such file
// or directory", because the folder does not exist.
TEST_F(SettingsFileTest, FolderThatCannotBeCreatedFailsOnTheWrite) {
  files_.fail(FileOp::CreateDirectories, kFolder, FakeFileSystem::permission_denied());
  EXPECT_EQ(settings_path(folders_, files_), kPath);  // not reported here
  EXPECT_EQ(save(AppSettings{}).error(),
            (AudioError{AudioError::Persistence,
                        "Failed to write settings to /home/tester/AppData/Roaming/Sonaquill/settings.json: "
                        "No such file or directory (os error 2)"}));
}

TEST_F(SettingsFileTest, FailedSaveLeavesThePreviousFileWhole) {
  AppSettings old;
  old.selected_device_ids = {"kept"};
  ASSERT_TRUE(save(old));
  const std::string old_text = *files_.file(kPath);

  AppSettings changed;
  changed.theme = "light";
  struct Failure {
    FileOp op{};
    OsError error;
    const char* shown = nullptr;
  };
  // A failure at the rename and two at the write, one of them with error code 0.
  const Failure failures[] = {
      // Interrupted before the rename: the new text exists only in the temporary file.
      {FileOp::Rename, {5, "Input/output error"}, "Input/output error (os error 5)"},
      // Cut off midway through the write (the fake keeps half the bytes).
      {FileOp::WriteFile, {28, "No space left on device"}, "No space left on device (os error 28)"},
      {FileOp::WriteFile, {0, "failed to write whole buffer"}, "failed to write whole buffer"},
  };
  for (const Failure& f : failures) {
    files_.clear_failures();
    files_.fail(f.op, {}, f.error);
    auto saved = save(changed);
    ASSERT_FALSE(saved);
    // The shown texts include a message with code 0 that has no "(os error N)" suffix.
    EXPECT_EQ(saved.error().detail, "Failed to write settings to " + kPath.string() + ": " + f.shown);
    EXPECT_EQ(files_.file(kPath), old_text);
    EXPECT_EQ(files_.files(), std::vector<fs::path>{kPath});  // the temporary is removed
  }
  // With the failures cleared, the old record still loads and the same save now succeeds.
  files_.clear_failures();
  EXPECT_EQ(load(), old);
  ASSERT_TRUE(save(changed));
  EXPECT_EQ(load(), changed);
}

}  // namespace
}  // namespace sonaquill
