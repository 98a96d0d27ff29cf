/*
 * The parser calls the builder's hooks in document order, and every value or container goes
 * through add. add places it as the root, as the next array element or under the last key. Each
 * container is pushed on stack_ so that later values land inside it until the matching end pops
 * it. open refuses a container once stack_ is full, and key lets accept_key refuse a name; any
 * false return stops the parse.
 */
#include "common/json_parse.h"

#include <utility>

namespace sonaquill {

template <typename Value>
nlohmann::json* BoundedJsonBuilder::add(Value&& value) {
  if (stack_.empty()) {
    root_ = nlohmann::json(std::forward<Value>(value));
    return &root_;
  }
  // stack_.back() is the innermost open container; in an object, key_ holds the name that key()
  // stored just before this value.
  nlohmann::json& container = *stack_.back();
  if (container.is_array()) {
    container.emplace_back(std::forward<Value>(value));
    return &container.back();
  }
  // A name repeated inside an object keeps its last value.
  nlohmann::json& slot = container[key_];
  slot = nlohmann::json(std::forward<Value>(value));
  return &slot;
}

// add always returns a non-null pointer, so each value hook reports success.
bool BoundedJsonBuilder::null() { return add(nullptr) != nullptr; }
bool BoundedJsonBuilder::boolean(bool value) { return add(value) != nullptr; }
bool BoundedJsonBuilder::number_integer(number_integer_t value) { return add(value) != nullptr; }
bool BoundedJsonBuilder::number_unsigned(number_unsigned_t value) { return add(value) != nullptr; }
bool BoundedJsonBuilder::number_float(number_float_t value, const string_t&) { return add(value) != nullptr; }
bool BoundedJsonBuilder::string(string_t& value) { return add(std::move(value)) != nullptr; }
bool BoundedJsonBuilder::binary(binary_t&) { return false; }
bool BoundedJsonBuilder::start_object(std::size_t) { return open(nlohmann::json::object()); }
bool BoundedJsonBuilder::start_array(std::size_t) { return open(nlohmann::json::array()); }
bool BoundedJsonBuilder::end_object() { return close(); }
bool BoundedJsonBuilder::end_array() { return close(); }
bool BoundedJsonBuilder::parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) {
  return false;
}

bool BoundedJsonBuilder::key(string_t& name) {
  if (!accept_key(stack_.size(), name)) return false;
  key_ = std::move(name);
  return true;
}

bool BoundedJsonBuilder::accept_key(std::size_t, const std::string&) { return true; }

bool BoundedJsonBuilder::open(nlohmann::json&& container) {
  // With a limit of 127, the top value and 126 nested containers are accepted; the next opening
  // finds 127 entries and is refused.
  if (stack_.size() >= max_nesting_) return false;
  // Pointers on the stack stay valid: only the innermost container grows.
  stack_.push_back(add(std::move(container)));
  return true;
}

bool BoundedJsonBuilder::close() {
  stack_.pop_back();
  return true;
}

bool parse_json_text(std::string_view text, BoundedJsonBuilder& builder) {
  if (text.find('\0') != std::string_view::npos) return false;  // never valid JSON: not even inside a string
  return nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, /*strict=*/true,
                                   /*ignore_comments=*/false);
}

std::optional<nlohmann::json> parse_json_bounded(std::string_view text, std::size_t max_nesting) {
  BoundedJsonBuilder builder(max_nesting);
  if (!parse_json_text(text, builder)) return std::nullopt;
  return builder.take();
}

}  // namespace sonaquill
