// Input: the bytes of settings.json as start-up finds them.
//
// A file that loads must survive a save and a load unchanged: the save writes the record's
// pretty text, and both JSON forms of the record read back as the same record. A file that
// does not load gives the defaults and is left as it was.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "adapters/fake/system/file_system.h"
#include "adapters/fake/system/known_folders.h"
#include "commands/app_settings.h"
#include "commands/settings_file.h"
#include "common/utf8.h"
#include "fuzz_check.h"

using namespace sonaquill;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  fake::FakeKnownFolders folders;
  fake::FakeFileSystem files;
  const std::filesystem::path path = settings_path(folders, files);
  files.set_file(path, text);

  const AppSettings loaded = load_settings(folders, files);
  check(files.file(path) == text, "a load leaves the file as it was");
  const std::optional<AppSettings> read = app_settings_from_file_text(text);
  if (!read) {
    check(loaded == AppSettings{}, "a file that cannot be read gives the defaults");
    return 0;
  }
  check(loaded == *read, "the load gives the record the file reader reads");

  check(save_settings(loaded, folders, files).has_value(), "saving a loaded record succeeds");
  const std::optional<std::string> written = files.file(path);
  check(written == settings_json(loaded, JsonStyle::Pretty), "the file holds the record's pretty text");
  check(is_valid_utf8(*written), "the file is UTF-8", *written);
  check(load_settings(folders, files) == loaded, "a saved record loads unchanged", *written);

  const std::string compact = settings_json(loaded, JsonStyle::Compact);
  check(app_settings_from_file_text(compact) == loaded, "the compact form reads back unchanged", compact);
  return 0;
}
