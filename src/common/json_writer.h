#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonaquill {

// Appends the shortest decimal text that reads back as the same value. When the power of
// ten of the first significant digit lies in [-6, 12] the text is plain decimal with at
// least one digit after the point (1.0, 0.85, 0.000001); otherwise it is d[.ddd]e±x
// (1e-7, 1.5e+13). Zero is 0.0 or -0.0. Non-finite values give null.
void append_json_f32(std::string& out, float value);
void append_json_f64(std::string& out, double value);
std::string format_json_f32(float value);
// The shortest round-trip digits of a finite value, always in plain decimal with a point,
// whatever its magnitude (1e300 gives a 1, 300 zeros and ".0").
void append_plain_decimal(std::string& out, double value);

// Appends `text` as a JSON string: \" and \\, \b \t \n \f \r, other control characters
// below U+0020 as \u00xx (lower-case hex); everything else unchanged.
void append_json_string(std::string& out, std::string_view text);

enum class JsonStyle : std::uint8_t {
  Compact,  // no white space between tokens
  Pretty,   // two-space indentation, ": " after names, empty containers as [] and {}
};

// Streaming writer: members come out in the order they are written. Not thread-safe;
// one writer per text.
class JsonWriter {
 public:
  explicit JsonWriter(JsonStyle style = JsonStyle::Compact);

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  JsonWriter& f32(float value);
  JsonWriter& f64(double value);
  JsonWriter& u64(std::uint64_t value);
  JsonWriter& i64(std::int64_t value);
  // An already formed JSON value, inserted as it stands (compact text expected).
  JsonWriter& raw(std::string_view json);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Level {
    bool empty = true;
  };

  void before_value();
  void newline_indent(std::size_t depth);
  JsonWriter& end_container(char close);
  template <typename Integer>
  JsonWriter& integer(Integer value);

  JsonStyle style_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace sonaquill
