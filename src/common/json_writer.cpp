/*
 * Turns values into JSON text. Floats go through std::to_chars in scientific form; shortest_digits
 * splits that into sign, digits and power of ten, append_plain lays them out as plain decimal, and
 * append_float chooses plain or exponent form. JsonWriter appends to one string and keeps one
 * Level per open object or array, so before_value knows whether a comma is due and how deep to
 * indent. Each end_ call needs an open container, since end_container reads levels_.back().
 */
#include "common/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace sonaquill {
namespace {

// Shortest round-trip digits of a finite value: sign, the significant digits without a
// point, and the power of ten of the first one.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

template <typename Float>
ShortestDigits shortest_digits(Float value) {
  // Scientific form, e.g. "-8.5e-01", "1e+00".
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that round-trip for the argument's own
  // type, so 0.85f yields "8.5e-01" and not the longer digits of the double.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;  // 64 bytes always hold a float or double
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));

  ShortestDigits result;
  if (!sci.empty() && sci.front() == '-') {
    result.negative = true;
    sci.remove_prefix(1);
  }
  std::size_t e_pos = sci.find('e');
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') result.digits += c;
  }
  // The exponent text after 'e', such as "-01" or "+300", is read by atoi: "8.5e-01" gives digits
  // "85" and exponent -1, and "0e+00" gives "0" and 0, which prints as 0.0.
  result.exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  return result;
}

// The digits spread out as plain decimal with at least one digit after the point.
void append_plain(std::string& out, const ShortestDigits& d) {
  if (d.negative) out += '-';
  if (d.exponent >= 0) {
    auto int_len = static_cast<std::size_t>(d.exponent) + 1;
    // When the digits fit in the integer part, the rest is padded with zeros: digits "15" with
    // exponent 3 give int_len 4 and "1500.0".
    if (d.digits.size() <= int_len) {
      out += d.digits;
      out.append(int_len - d.digits.size(), '0');
      out += ".0";
    } else {
      // Otherwise the point splits the digits: "123" with exponent 1 gives "12.3".
      out.append(d.digits, 0, int_len);
      out += '.';
      out.append(d.digits, int_len);
    }
  } else {
    // For a negative exponent, -exponent-1 zeros follow "0.": digits "185" with exponent -3 give
    // "0.00185".
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
  }
}

template <typename Float>
void append_float(std::string& out, Float value) {
  // NaN and infinities have no JSON number form, so they are written as null.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  ShortestDigits d = shortest_digits(value);
  // For example, 1e-7 has exponent -7 and 1.5e13 has exponent 13, so both take the exponent form
  // below, as "1e-7" and "1.5e+13", with no zero padding in the exponent.
  if (d.exponent >= -6 && d.exponent <= 12) {
    append_plain(out, d);
    return;
  }
  if (d.negative) out += '-';
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += 'e';
  out += d.exponent < 0 ? '-' : '+';
  out += std::to_string(std::abs(d.exponent));
}

}  // namespace

void append_json_f32(std::string& out, float value) { append_float(out, value); }
void append_plain_decimal(std::string& out, double value) { append_plain(out, shortest_digits(value)); }
void append_json_f64(std::string& out, double value) { append_float(out, value); }

std::string format_json_f32(float value) {
  std::string out;
  append_json_f32(out, value);
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

JsonWriter::JsonWriter(JsonStyle style) : style_(style) {}

void JsonWriter::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

// A value that follows a key gets no comma and no newline. A value at top level gets nothing.
// Otherwise a comma comes before every member but the first, and Pretty starts a new line indented
// two spaces per open level. key also comes through here, so the comma goes before the key.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  if (style_ == JsonStyle::Pretty) newline_indent(levels_.size());
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  levels_.push_back({});
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({});
  return *this;
}

JsonWriter& JsonWriter::end_container(char close) {
  bool empty = levels_.back().empty;
  levels_.pop_back();
  // An empty container closes right after its opener, giving {} or [] even in Pretty. Otherwise
  // the closer goes on its own line at the parent's depth, which is levels_.size() after the pop.
  if (!empty && style_ == JsonStyle::Pretty) newline_indent(levels_.size());
  out_ += close;
  return *this;
}

JsonWriter& JsonWriter::end_object() { return end_container('}'); }
JsonWriter& JsonWriter::end_array() { return end_container(']'); }

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += style_ == JsonStyle::Pretty ? ": " : ":";
  // Setting after_key_ makes the next value call skip the comma and the indentation.
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::f32(float value) {
  before_value();
  append_json_f32(out_, value);
  return *this;
}

JsonWriter& JsonWriter::f64(double value) {
  before_value();
  append_json_f64(out_, value);
  return *this;
}

template <typename Integer>
JsonWriter& JsonWriter::integer(Integer value) {
  before_value();
  // The longest 64-bit integer text, "-9223372036854775808", is 20 characters long.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;  // 24 bytes hold any 64-bit integer
  out_.append(buf, end);
  return *this;
}

JsonWriter& JsonWriter::u64(std::uint64_t value) { return integer(value); }
JsonWriter& JsonWriter::i64(std::int64_t value) { return integer(value); }

// The given text gets the usual separators, but it is neither checked nor re-indented.
JsonWriter& JsonWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

}  // namespace sonaquill
