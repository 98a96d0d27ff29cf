// Input: the JSON text of update_settings' newSettings argument, as the page sends it.
//
// The record reader either accepts the value or names the problem in one of the reader's
// message forms. An accepted record's reply (compact) and file text (pretty) both read back as
// the same record, so what the page is told and what the next start-up loads agree.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/app_settings.h"
#include "commands/app_settings_reader.h"
#include "commands/settings_file.h"
#include "common/json_parse.h"
#include "common/utf8.h"
#include "fuzz_check.h"

using namespace sonaquill;
using fuzz::check;

namespace {

// The page's messages are parsed with a nesting bound before any command sees them; this one
// is deeper than any argument the bridge lets through (it refuses messages nested past 64).
constexpr std::size_t kMaxNesting = 127;

constexpr std::array<std::string_view, 5> kErrorForms = {
    "invalid type: ", "invalid value: ", "invalid length ", "missing field `", "unknown variant `",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<nlohmann::json> value = parse_json_bounded(text, kMaxNesting);
  if (!value) return 0;  // the bridge refuses the message before any command runs

  const std::expected<AppSettings, std::string> record = app_settings_from_value(*value);
  if (!record) {
    const std::string& error = record.error();
    check(is_valid_utf8(error), "the rejection text is UTF-8", error);
    check(std::ranges::any_of(kErrorForms, [&](std::string_view form) { return error.starts_with(form); }),
          "the rejection is in one of the reader's forms", error);
    return 0;
  }

  const std::string reply = settings_json(*record, JsonStyle::Compact);
  check(is_valid_utf8(reply), "the reply is UTF-8", reply);
  const std::optional<nlohmann::json> replied = parse_json_bounded(reply, kMaxNesting);
  check(replied.has_value(), "the reply is JSON", reply);
  check(app_settings_from_value(*replied) == *record, "the reply reads back as the stored record", reply);

  const std::string file = settings_json(*record, JsonStyle::Pretty);
  check(app_settings_from_file_text(file) == *record, "the file text reads back as the stored record", file);
  return 0;
}
