#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sonaquill {

// Builds the value of a JSON text while enforcing what a plain parse lets through: a
// nesting limit (arrays and objects open at once, the top value counting as the first), so
// that no later recursive copy, print or destruction of the value can exhaust the stack.
// Subclasses may refuse member names. One builder per parse.
class BoundedJsonBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit BoundedJsonBuilder(std::size_t max_nesting) : max_nesting_(max_nesting) {}

  nlohmann::json take() { return std::move(root_); }

  bool null() override;
  bool boolean(bool value) override;
  bool number_integer(number_integer_t value) override;
  bool number_unsigned(number_unsigned_t value) override;
  bool number_float(number_float_t value, const string_t& text) override;
  bool string(string_t& value) override;
  bool binary(binary_t& value) override;  // the JSON text form has none: refused
  bool start_object(std::size_t elements) override;
  bool start_array(std::size_t elements) override;
  bool end_object() override;
  bool end_array() override;
  bool key(string_t& name) override;
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::json::exception& error) override;

 protected:
  // Every member name, before its value; `depth` is 1 inside the top object. False stops
  // the parse.
  virtual bool accept_key(std::size_t depth, const std::string& name);

 private:
  template <typename Value>
  nlohmann::json* add(Value&& value);
  bool open(nlohmann::json&& container);
  bool close();

  std::size_t max_nesting_;
  nlohmann::json root_;
  std::vector<nlohmann::json*> stack_;
  string_t key_;
};

// Parses one strict JSON text (RFC 8259: one value, nothing but white space around it, no
// comments) into `builder`. False for anything else, a NUL byte anywhere included: the
// parser would take it for the end of the input and pass over what follows.
bool parse_json_text(std::string_view text, BoundedJsonBuilder& builder);

// The value of a strict JSON text nested at most `max_nesting` levels; nullopt otherwise.
std::optional<nlohmann::json> parse_json_bounded(std::string_view text, std::size_t max_nesting);

}  // namespace sonaquill
