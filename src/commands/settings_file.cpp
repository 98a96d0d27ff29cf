#include "commands/settings_file.h"

#include <array>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app_settings_reader.h"
#include "common/utf8.h"

namespace sonaquill {
namespace {

constexpr std::string_view kFolderName = "Sonaquill";
constexpr std::string_view kFileName = "settings.json";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Arrays and objects open at once, the top value counting as the first.
constexpr std::size_t kMaxNesting = 127;

// Builds the DOM of settings.json's text while enforcing what a plain parse would let
// through: nesting depth and top-level fields named twice. Returning false stops the parse.
class FileTextBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  nlohmann::json take() { return std::move(root_); }

  bool null() override { return add(nullptr) != nullptr; }
  bool boolean(bool value) override { return add(value) != nullptr; }
  bool number_integer(number_integer_t value) override { return add(value) != nullptr; }
  bool number_unsigned(number_unsigned_t value) override { return add(value) != nullptr; }
  bool number_float(number_float_t value, const string_t&) override { return add(value) != nullptr; }
  bool string(string_t& value) override { return add(std::move(value)) != nullptr; }
  bool binary(binary_t&) override { return false; }  // the JSON text form has none

  bool start_object(std::size_t) override { return open(nlohmann::json::object()); }
  bool start_array(std::size_t) override { return open(nlohmann::json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (stack_.size() == 1) {
      if (auto field = app_settings_field_from_name(name)) {
        bool& seen = seen_top_fields_[static_cast<std::size_t>(*field)];
        if (seen) return false;
        seen = true;
      }
    }
    key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override { return false; }

 private:
  template <typename Value>
  nlohmann::json* add(Value&& value) {
    if (stack_.empty()) {
      root_ = nlohmann::json(std::forward<Value>(value));
      return &root_;
    }
    nlohmann::json& container = *stack_.back();
    if (container.is_array()) {
      container.emplace_back(std::forward<Value>(value));
      return &container.back();
    }
    // A name repeated inside a nested object keeps its last value.
    nlohmann::json& slot = container[key_];
    slot = nlohmann::json(std::forward<Value>(value));
    return &slot;
  }

  bool open(nlohmann::json&& container) {
    if (stack_.size() >= kMaxNesting) return false;
    // Pointers on the stack stay valid: only the innermost container grows.
    stack_.push_back(add(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  nlohmann::json root_;
  std::vector<nlohmann::json*> stack_;
  string_t key_;
  std::array<bool, kAppSettingsFieldNames.size()> seen_top_fields_{};
};

std::string path_text(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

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
  if (!nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, /*strict=*/true,
                                 /*ignore_comments=*/false)) {
    return std::nullopt;
  }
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

  std::filesystem::path temporary = path;
  temporary += ".tmp";
  auto written = files.write_file(temporary, text);
  if (written) written = files.rename(temporary, path);
  if (!written) {
    drop_temporary(files, temporary);
    return std::unexpected(AudioError{AudioError::Persistence, "Failed to write settings to " + path_text(path) +
                                                                   ": " + written.error().display()});
  }
  return {};
}

}  // namespace sonaquill
