#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/command_reply.h"

namespace sonaquill {

// What the page sent as a call's arguments: a parsed JSON value (normally an object) or raw bytes.
using CommandPayload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// The channel through which one call is answered. Copies share one channel; only the first
// answer is delivered, later ones are dropped. Answering may happen on any thread.
class Responder {
 public:
  using Deliver = std::function<void(CommandReply)>;

  Responder() = default;
  explicit Responder(Deliver deliver);

  void answer(CommandReply reply) const;
  bool answered() const;

 private:
  struct Channel;
  std::shared_ptr<Channel> channel_;
};

// One call of the page, handed by value to the application's command handler.
struct CommandCall {
  std::string name;
  CommandPayload payload;
  Responder responder;
};

// The framework's answer to a call that no handler took.
std::string command_not_found_text(std::string_view name);

// The framework's answer to a call whose argument `key` cannot be decoded:
// "invalid args `KEY` for command `COMMAND`: DETAIL".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);

}  // namespace sonaquill
