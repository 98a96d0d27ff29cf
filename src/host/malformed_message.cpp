#include "host/malformed_message.h"

#include <cstdint>
#include <optional>
#include <string>

#include "common/json_parse.h"
#include "common/utf8.h"
#include "host/command_call.h"

namespace sonaquill {
namespace {

constexpr std::uint64_t kMaxCallId = (std::uint64_t(1) << 53) - 1;

enum class Fault { None, Nesting, Utf8, Surrogate, Syntax };

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the well-formed UTF-8 sequence at the start of `rest`, or 0.
std::size_t utf8_sequence(std::string_view rest) {
  const auto lead = static_cast<unsigned char>(rest.front());
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0 || rest.size() < length || !is_valid_utf8(rest.substr(0, length))) return 0;
  return length;
}

// A call id as the strict reader takes it: a JSON integer from 1 to 2^53 - 1.
std::optional<std::uint64_t> call_id_token(std::string_view token) {
  if (token.empty() || token.size() > 16 || token.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::uint64_t(c - '0');
  }
  if (value > kMaxCallId) return std::nullopt;
  return value;
}

// A JSON literal or number.
bool valid_scalar(std::string_view token) {
  if (token == "true" || token == "false" || token == "null") return true;
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
    return i > from;
  };
  if (i < token.size() && token[i] == '-') ++i;
  if (i < token.size() && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == token.size();
}

// One pass over the message's tokens. Containers are only counted past the second level; the
// kinds of the first two are kept, as member names matter there alone: the top object's
// ("id", "cmd", "args") and those of an `args` object (the argument a fault is under).
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void run() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (is_space(c)) {
        ++pos_;
      } else if (c == '{' || c == '[') {
        open(c);
      } else if (c == '}' || c == ']') {
        close();
      } else if (c == ':') {
        expect_key_ = false;
        ++pos_;
      } else if (c == ',') {
        comma();
      } else if (c == '"') {
        string();
      } else if (static_cast<unsigned char>(c) >= 0x80) {
        const std::size_t length = utf8_sequence(text_.substr(pos_));
        note(length == 0 ? Fault::Utf8 : Fault::Syntax);
        pos_ += length == 0 ? 1 : length;
      } else {
        scalar();
      }
    }
    if (depth_ != 0) note(Fault::Syntax);  // cut short
  }

  MalformedMessage result(bool too_large) const {
    MalformedMessage out{top_is_object_ ? id_ : std::nullopt, {}};
    if (too_large) {
      out.reason = kCallTooLargeText;
    } else if (fault_ == Fault::None || fault_ == Fault::Syntax) {
      out.reason = kCallNotJsonText;
    } else if (fault_argument_ && command_) {
      const std::string_view detail = fault_ == Fault::Nesting ? kArgTooDeepText
                                      : fault_ == Fault::Utf8  ? kArgNotUtf8Text
                                                               : kArgLoneSurrogateText;
      out.reason = invalid_args_text(*fault_argument_, *command_, detail);
    } else {
      out.reason = fault_ == Fault::Nesting ? kCallTooDeepText
                   : fault_ == Fault::Utf8  ? kCallNotUtf8Text
                                            : kCallLoneSurrogateText;
    }
    return out;
  }

 private:
  // The first fault in the order of the text, with the argument it lies under.
  void note(Fault fault) {
    if (fault_ != Fault::None) return;
    fault_ = fault;
    if (depth_ >= 2 && in_args_object_ && argument_) fault_argument_ = argument_;
  }

  void value_started() {
    if (depth_ == 0 && top_done_) note(Fault::Syntax);  // text after the top value
  }

  void open(char c) {
    value_started();
    if (depth_ == 0) top_is_object_ = c == '{';
    if (depth_ == 1 && top_key_ == "args") in_args_object_ = c == '{';
    ++depth_;
    if (depth_ > kMaxPageMessageNesting) note(Fault::Nesting);
    if (depth_ <= 2) kinds_[depth_] = c;
    if (depth_ == 2) argument_.reset();
    expect_key_ = c == '{';
    ++pos_;
  }

  void close() {
    ++pos_;
    expect_key_ = false;
    if (depth_ == 0) {
      note(Fault::Syntax);
      return;
    }
    --depth_;
    if (depth_ == 1) in_args_object_ = false;
    if (depth_ == 0) top_done_ = true;
  }

  void comma() {
    ++pos_;
    if (depth_ == 1 || depth_ == 2) expect_key_ = kinds_[depth_] == '{';
    if (depth_ == 1) top_key_.reset();
    if (depth_ == 2) argument_.reset();
  }

  // A string token: its escapes and its bytes are checked; a member name of the first two
  // levels and the top object's "cmd" value are read when they are sound.
  void string() {
    value_started();
    const std::size_t start = pos_++;
    bool sound = true;
    auto fail = [&](Fault fault) {
      note(fault);
      sound = false;
    };
    bool closed = false;
    while (pos_ < text_.size() && !closed) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        closed = true;
        ++pos_;
      } else if (c == '\\') {
        escape(fail);
      } else if (c >= 0x80) {
        const std::size_t length = utf8_sequence(text_.substr(pos_));
        if (length == 0) fail(Fault::Utf8);
        pos_ += length == 0 ? 1 : length;
      } else {
        if (c < 0x20) fail(Fault::Syntax);
        ++pos_;
      }
    }
    if (!closed) fail(Fault::Syntax);

    const bool key = expect_key_ && (depth_ == 1 || depth_ == 2);
    const bool top_value = depth_ == 1 && !expect_key_;
    if (!key && !(top_value && top_key_ == "cmd")) return;
    std::optional<std::string> read;
    if (sound) {
      auto parsed = parse_json_bounded(text_.substr(start, pos_ - start), 1);
      if (parsed && parsed->is_string()) read = parsed->get<std::string>();
    }
    if (!key) {
      command_ = std::move(read);
      return;
    }
    if (depth_ == 1) {
      top_key_ = read ? *read : std::string("\x01");  // a name no member is known by
      // The last member of a name counts, as for the strict reader.
      if (top_key_ == "id") id_.reset();
      if (top_key_ == "cmd") command_.reset();
    } else if (in_args_object_) {
      argument_ = std::move(read);
    }
  }

  // An escape inside a string, at the backslash. A high surrogate must be followed at once by
  // an escaped low one.
  template <typename Fail>
  void escape(Fail& fail) {
    auto code_unit = [&](std::size_t at) -> int {
      if (at + 6 > text_.size() || text_[at] != '\\' || text_[at + 1] != 'u') return -1;
      int unit = 0;
      for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hex_value(text_[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
      }
      return unit;
    };
    if (pos_ + 1 >= text_.size()) {
      ++pos_;
      return;  // the open string fails the token
    }
    const char kind = text_[pos_ + 1];
    if (kind != 'u') {
      if (std::string_view("\"\\/bfnrt").find(kind) == std::string_view::npos) fail(Fault::Syntax);
      pos_ += 2;
      return;
    }
    const int unit = code_unit(pos_);
    if (unit < 0) {
      fail(Fault::Syntax);
      pos_ += 2;
      return;
    }
    pos_ += 6;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      fail(Fault::Surrogate);
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int next = code_unit(pos_);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        pos_ += 6;
      } else {
        fail(Fault::Surrogate);
      }
    }
  }

  // A number or a literal (true, false, null), read up to the next structural character.
  void scalar() {
    value_started();
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (is_space(c) || c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',' || c == '"' ||
          static_cast<unsigned char>(c) >= 0x80) {
        break;
      }
      ++pos_;
    }
    const std::string_view token = text_.substr(start, pos_ - start);
    if (!valid_scalar(token)) note(Fault::Syntax);
    if (depth_ == 0) top_done_ = true;
    if (depth_ == 1 && !expect_key_ && top_key_ == "id") id_ = call_id_token(token);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  char kinds_[3] = {};
  bool expect_key_ = false;
  bool top_is_object_ = false;
  bool top_done_ = false;
  bool in_args_object_ = false;
  std::optional<std::string> top_key_;   // the top member whose value is being read
  std::optional<std::string> argument_;  // likewise of the `args` object
  std::optional<std::uint64_t> id_;
  std::optional<std::string> command_;
  Fault fault_ = Fault::None;
  std::optional<std::string> fault_argument_;
};

}  // namespace

MalformedMessage diagnose_malformed_message(std::string_view bytes) {
  Scanner scanner(bytes);
  scanner.run();
  return scanner.result(bytes.size() > kMaxPageMessageBytes);
}

}  // namespace sonaquill
