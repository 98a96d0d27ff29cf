/*
 * Copies of a Responder share one Channel, whose atomic flag lets only the first answer through,
 * from any thread; also builds the framework's standard rejection texts.
 */
#include "host/command_call.h"

#include <atomic>

namespace sonaquill {

struct Responder::Channel {
  Deliver deliver;
  std::atomic<bool> answered{false};
};

Responder::Responder(Deliver deliver) : channel_(std::make_shared<Channel>()) {
  channel_->deliver = std::move(deliver);
}

void Responder::answer(CommandReply reply) const {
  // exchange tests and sets in one step, so two racing answers cannot both deliver; a default
  // Responder has no channel and ignores answers.
  if (!channel_ || channel_->answered.exchange(true)) return;
  if (channel_->deliver) channel_->deliver(std::move(reply));
}

bool Responder::answered() const { return channel_ && channel_->answered.load(); }

std::string command_not_found_text(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return text;
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += detail;
  return text;
}

}  // namespace sonaquill
