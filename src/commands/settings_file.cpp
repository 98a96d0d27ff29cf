#include "commands/settings_file.h"

#include <array>
#include <vector>

#include "commands/app_settings_reader.h"
#include "common/json_parse.h"
#include "common/utf8.h"

namespace sonaquill {
namespace {

constexpr std::string_view kFolderName = "Sonaquill";
constexpr std::string_view kFileName = "settings.json";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Arrays and objects open at once, the top value counting as the first.
constexpr std::size_t kMaxNesting = 127;

// settings.json's value, refusing a top-level field named twice.
class FileTextBuilder final : public BoundedJsonBuilder {
 public:
  FileTextBuilder() : BoundedJsonBuilder(kMaxNesting) {}

 protected:
  bool accept_key(std::size_t depth, const std::string& name) override {
    if (depth != 1) return true;
    auto field = app_settings_field_from_name(name);
    if (!field) return true;
    bool& seen = seen_top_fields_[static_cast<std::size_t>(*field)];
    if (seen) return false;
    seen = true;
    return true;
  }

 private:
  std::array<bool, kAppSettingsFieldNames.size()> seen_top_fields_{};
};

// A save's secondary clean-up: the temporary file may be gone already, and a leftover one is
// overwritten by the next save.
void drop_temporary(FileSystem& files, const std::filesystem::path& path) { (void)files.remove(path); }

}  // namespace

std::filesystem::path settings_path(KnownFolders& folders, FileSystem& files) {
  std::optional<std::filesystem::path> profile = folders.known_folder(KnownFolder::Profile);
  std::optional<std::filesystem::path> roaming = folders.known_folder(KnownFolder::RoamingAppData);
  std::optional<std::filesystem::path> local = folders.known_folder(KnownFolder::LocalAppData);

  std::filesystem::path folder = (profile && roaming && local) ? *roaming / kFolderName : std::filesystem::path(".");
  if (!files.exists(folder)) {
    // Dropped on purpose: the write that follows fails with the system's own reason.
    (void)files.create_directories(folder);
  }
  return folder / kFileName;
}

std::optional<AppSettings> app_settings_from_file_text(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) return std::nullopt;  // the parser would skip it
  if (!is_valid_utf8(text)) return std::nullopt;
  FileTextBuilder builder;
  if (!parse_json_text(text, builder)) return std::nullopt;
  auto settings = app_settings_from_value(builder.take());
  if (!settings) return std::nullopt;
  return std::move(*settings);
}

AppSettings load_settings(KnownFolders& folders, FileSystem& files) {
  std::filesystem::path path = settings_path(folders, files);
  if (!files.exists(path)) return AppSettings{};
  auto text = files.read_file(path);
  if (!text) return AppSettings{};
  return app_settings_from_file_text(*text).value_or(AppSettings{});
}

std::expected<void, AudioError> save_settings(const AppSettings& settings, KnownFolders& folders, FileSystem& files) {
  std::filesystem::path path = settings_path(folders, files);
  std::string text = settings_json(settings, JsonStyle::Pretty);

  // A settings.json that is a link to a file elsewhere stays a link: the file it points at is
  // the one replaced, with the temporary beside it so that the rename stays in one folder.
  std::expected<void, OsError> written;
  if (auto target = files.resolve_links(path); !target) {
    written = std::unexpected(std::move(target.error()));
  } else {
    std::filesystem::path temporary = *target;
    temporary += ".tmp";
    written = files.write_file(temporary, text);
    if (written) written = files.rename(temporary, *target);
    if (!written) drop_temporary(files, temporary);
  }
  if (!written) {
    // A path without a Unicode form is named by its file name alone.
    std::string shown = path_to_utf8(path).value_or(std::string(kFileName));
    return std::unexpected(
        AudioError{AudioError::Persistence, "Failed to write settings to " + shown + ": " + written.error().display()});
  }
  return {};
}

}  // namespace sonaquill
