/*
 * Answers the page's two opener host calls. handle compares the command name, reads the one text
 * argument that command needs and runs the matching SystemOpener entry. It answers the call's
 * responder once and returns true. Any other name returns false, leaving the call unanswered by
 * this plugin.
 */
#include "host/opener_plugin.h"

#include "host/command_call.h"
#include "host/permissions.h"

namespace sonaquill {
namespace {

// The text argument `key`, or the rejection that names it.
std::expected<std::string, std::string> text_arg(const CommandCall& call, const char* key) {
  // The payload must be a JSON object holding the key as a string. Any other payload form, a
  // missing key or a non-string value all give the same rejection naming the key.
  const auto* object = std::get_if<nlohmann::json>(&call.payload);
  if (object && object->is_object()) {
    auto it = object->find(key);
    if (it != object->end() && it->is_string()) return it->get<std::string>();
  }
  return std::unexpected(invalid_args_text(key, call.name, "expected a string"));
}

// An empty entry, as in a default SystemOpener, rejects with a fixed text instead of being called.
// An error from the entry becomes the rejection text unchanged.
CommandReply run(const std::function<std::expected<void, std::string>(const std::string&)>& action,
                 const std::string& argument) {
  if (!action) return std::unexpected(std::string("opening is not supported on this system"));
  if (auto done = action(argument); !done) return std::unexpected(done.error());
  return reply_null();
}

}  // namespace

bool OpenerPlugin::handle(CommandCall& call) {
  if (call.name == kOpenUrlCommand) {
    auto url = text_arg(call, "url");
    call.responder.answer(url ? run(opener_.open_url, *url) : std::unexpected(url.error()));
    return true;
  }
  if (call.name == kRevealItemCommand) {
    auto path = text_arg(call, "path");
    call.responder.answer(path ? run(opener_.reveal, *path) : std::unexpected(path.error()));
    return true;
  }
  return false;
}

}  // namespace sonaquill
