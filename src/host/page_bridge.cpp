/*
 * Reads page messages, routes them and keeps event listeners. receive parses a message and answers
 * a malformed one by its id, or reports it to the dropped entry when it has none. It refuses every
 * call from a non-local frame and checks host calls against the permissions. It answers listen and
 * unlisten itself and hands everything else to the attached call entry with a Responder that wraps
 * the answer in an envelope. listen, unlisten, emit and forget_page share the listener list under
 * mutex_.
 */
#include "host/page_bridge.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "host/bridge_protocol.h"

namespace sonaquill {
namespace {

// Gives null when the payload is not a JSON object or lacks the key. The pointer points into the
// payload, so it lives only as long as the payload does.
const nlohmann::json* member(const CommandPayload& payload, const char* key) {
  const auto* object = std::get_if<nlohmann::json>(&payload);
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

std::unexpected<std::string> invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return std::unexpected(invalid_args_text(key, command, detail));
}

}  // namespace

bool valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

// The default dropped entry writes one line per message to standard error, e.g. "sonaquill:
// dropped a page message of 12 bytes: REASON".
PageBridge::PageBridge(Permissions permissions, Send send)
    : permissions_(std::move(permissions)),
      send_(std::move(send)),
      dropped_([](std::string_view reason, std::size_t bytes) {
        std::string line = "sonaquill: dropped a page message of " + std::to_string(bytes) + " bytes: ";
        line.append(reason).push_back('\n');
        std::fwrite(line.data(), 1, line.size(), stderr);
      }) {}

void PageBridge::attach(Call call) { call_ = std::move(call); }

void PageBridge::on_dropped(Dropped dropped) { dropped_ = std::move(dropped); }

void PageBridge::receive(PageId page, const CallerPage& caller, std::string_view message, Reply reply) {
  auto parsed = parse_page_message(message);
  if (!parsed) {
    // Only a message whose call id could still be read can be answered. Without an id there is
    // nowhere to reply, so the message is only reported.
    if (parsed.error().id) {
      reply(reply_envelope(*parsed.error().id, std::unexpected(parsed.error().reason)));
    } else if (dropped_) {
      dropped_(parsed.error().reason, message.size());
    }
    return;
  }
  const std::uint64_t id = parsed->id;
  // Every later path answers through this responder, so each parsed call gets an envelope carrying
  // its own id.
  Responder responder([id, reply = std::move(reply)](CommandReply answer) { reply(reply_envelope(id, answer)); });

  const std::string& name = parsed->command;
  // A frame of another origin (a foreign or sandboxed frame, about:srcdoc) is not the
  // application's page, whatever the window shows: none of its calls, the host's or the
  // application's, go further.
  if (!caller.local) {
    responder.answer(std::unexpected(not_allowed_text(name, caller)));
    return;
  }
  if (name.starts_with(kHostCommandPrefix)) {
    // A payload that is not a JSON value is checked as an empty object, so the grant check on the
    // command still applies to it.
    static const nlohmann::json kNoArgs = nlohmann::json::object();
    const auto* args = std::get_if<nlohmann::json>(&parsed->payload);
    if (auto allowed = authorize_host_call(permissions_, caller, name, args ? *args : kNoArgs); !allowed) {
      responder.answer(std::unexpected(allowed.error()));
      return;
    }
    // listen and unlisten are answered here. Other host commands that pass the check, such as the
    // opener ones, fall through to the call entry together with application commands.
    if (name == kEventListenCommand) {
      responder.answer(listen(page, parsed->payload));
      return;
    }
    if (name == kEventUnlistenCommand) {
      responder.answer(unlisten(page, parsed->payload));
      return;
    }
  }
  // Without an attached entry, every command not answered above, host or application, is rejected
  // as not found.
  if (!call_) {
    responder.answer(std::unexpected(command_not_found_text(name)));
    return;
  }
  call_(CommandCall{std::move(parsed->command), std::move(parsed->payload), std::move(responder)});
}

CommandReply PageBridge::listen(PageId page, const CommandPayload& payload) {
  constexpr std::string_view command = kEventListenCommand;
  const nlohmann::json* event = member(payload, "event");
  if (!event || !event->is_string() || !valid_event_name(event->get_ref<const std::string&>())) {
    return invalid_args("event", command, "expected an event name of letters, digits and -/:_");
  }
  const nlohmann::json* handler = member(payload, "handler");
  if (!handler || !handler->is_number_unsigned()) return invalid_args("handler", command, "expected a callback id");

  std::lock_guard lock(mutex_);
  // Event ids grow by one with each listen across all pages, so no two listeners share an id. The
  // reply is the decimal text of the id, e.g. "1".
  std::uint64_t event_id = next_event_id_++;
  listeners_.push_back(Listener{page, event->get<std::string>(), event_id, handler->get<std::uint64_t>()});
  return std::to_string(event_id);
}

CommandReply PageBridge::unlisten(PageId page, const CommandPayload& payload) {
  constexpr std::string_view command = kEventUnlistenCommand;
  const nlohmann::json* event = member(payload, "event");
  if (!event || !event->is_string()) return invalid_args("event", command, "expected a string");
  const nlohmann::json* event_id = member(payload, "eventId");
  if (!event_id || !event_id->is_number_unsigned()) return invalid_args("eventId", command, "expected an event id");

  std::lock_guard lock(mutex_);
  // A listener is removed only when page, event name and id all match. An unknown combination
  // removes nothing and still answers null.
  std::erase_if(listeners_, [&](const Listener& l) {
    return l.page == page && l.event == event->get_ref<const std::string&>() &&
           l.event_id == event_id->get<std::uint64_t>();
  });
  return reply_null();
}

void PageBridge::emit(std::string_view event, std::string_view payload_json) {
  // Envelopes are built under the lock and sent only after it is released, so the lock is never
  // held while send_ runs.
  std::vector<std::pair<PageId, std::string>> out;
  {
    std::lock_guard lock(mutex_);
    for (const Listener& l : listeners_) {
      // Each listener of the name gets its own envelope carrying its handler and event id. A page
      // with two listeners for one event gets two envelopes.
      if (l.event == event) out.emplace_back(l.page, event_envelope(l.handler, event, l.event_id, payload_json));
    }
  }
  for (auto& [page, envelope] : out) send_(page, std::move(envelope));
}

void PageBridge::forget_page(PageId page) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [page](const Listener& l) { return l.page == page; });
}

}  // namespace sonaquill
