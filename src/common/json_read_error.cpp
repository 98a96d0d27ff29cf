#include "common/json_read_error.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/json_writer.h"

namespace sonaquill {

std::string describe_json_integer(std::int64_t value) {
  return "integer `" + std::to_string(value) + "`";
}

std::string describe_json_integer(std::uint64_t value) {
  return "integer `" + std::to_string(value) + "`";
}

std::string describe_json_float(double value) {
  std::string text = "floating point `";
  if (std::isnan(value)) {
    text += "NaN";
  } else if (std::isinf(value)) {
    text += value < 0 ? "-inf" : "inf";
  } else {
    // Shortest round-trip digits, spread out into plain decimal so that huge and tiny values
    // still read as numbers with a point (no exponent forms in messages).
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    (void)ec;  // 32 bytes always hold a double's shortest scientific form
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    if (sci.front() == '-') {
      text += '-';
      sci.remove_prefix(1);
    }
    std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
      if (c != '.') digits += c;
    }
    int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
    if (exponent >= 0) {
      auto int_len = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        text += digits;
        text.append(int_len - digits.size(), '0');
        text += ".0";
      } else {
        text.append(digits, 0, int_len);
        text += '.';
        text.append(digits, int_len);
      }
    } else {
      text += "0.";
      text.append(static_cast<std::size_t>(-exponent - 1), '0');
      text += digits;
    }
  }
  text += '`';
  return text;
}

std::string describe_json_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null: return "null";
    case Type::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer: return describe_json_integer(value.get<std::int64_t>());
    case Type::number_unsigned: return describe_json_integer(value.get<std::uint64_t>());
    case Type::number_float: return describe_json_float(value.get<double>());
    case Type::string: {
      std::string text = "string ";
      append_json_string(text, value.get_ref<const std::string&>());
      return text;
    }
    case Type::array: return "sequence";
    case Type::object: return "map";
    case Type::binary: return "byte array";
    case Type::discarded: return "unit";
  }
  return "unit";
}

std::string json_invalid_type_described(std::string_view found, std::string_view expected) {
  std::string text = "invalid type: ";
  text += found;
  text += ", expected ";
  text += expected;
  return text;
}

std::string json_invalid_type(const nlohmann::json& found, std::string_view expected) {
  return json_invalid_type_described(describe_json_value(found), expected);
}

std::string json_invalid_value(std::string_view found, std::string_view expected) {
  std::string text = "invalid value: ";
  text += found;
  text += ", expected ";
  text += expected;
  return text;
}

std::string json_invalid_length(std::size_t length, std::string_view expected) {
  std::string text = "invalid length ";
  text += std::to_string(length);
  text += ", expected ";
  text += expected;
  return text;
}

std::string json_missing_field(std::string_view name) {
  std::string text = "missing field `";
  text += name;
  text += '`';
  return text;
}

std::string json_unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  std::string text = "unknown variant `";
  text += name;
  text += "`, expected ";
  auto quoted = [&text](std::string_view v) {
    text += '`';
    text += v;
    text += '`';
  };
  const auto& v = variants;
  switch (variants.size()) {
    case 0: text += "there are no variants"; break;
    case 1: quoted(v[0]); break;
    case 2:
      quoted(v[0]);
      text += " or ";
      quoted(v[1]);
      break;
    default:
      text += "one of ";
      for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i > 0) text += ", ";
        quoted(v[i]);
      }
  }
  return text;
}

}  // namespace sonaquill
