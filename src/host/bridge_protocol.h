#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "host/command_call.h"
#include "host/command_reply.h"

namespace sonaquill {

// The messages between the init script (bridge_init.js) and the host core, the same over
// every transport. All are UTF-8 JSON texts.
//
// Page to host, one call:
//   {"id": N, "cmd": NAME, "args": VALUE}        args absent: {}
//   {"id": N, "cmd": NAME, "bytes": [B, ...]}    a raw-bytes payload (each 0..255)
// N is the page's call id, a whole number from 1 to 2^53 - 1.
//
// Host to page:
//   {"id": N, "ok": true, "value": VALUE}        the call's reply
//   {"id": N, "ok": false, "error": TEXT}        the call's rejection
//   {"callback": H, "payload": {"event": NAME, "id": E, "payload": VALUE}}
//                                                an event for the listener whose callback is H

inline constexpr std::size_t kMaxPageMessageBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxPageMessageNesting = 64;  // the message object is level 1

// Why a call the page cannot have meant is refused, as plain texts. The same words follow
// "invalid args `KEY` for command `CMD`: " when the fault lies under one argument. The init
// script (bridge_init.js) refuses with these very texts before posting.
inline constexpr std::string_view kCallTooLargeText = "call too large (at most 8388608 bytes)";
inline constexpr std::string_view kCallTooDeepText = "call nested too deeply (at most 64 levels)";
inline constexpr std::string_view kCallNotUtf8Text = "call is not valid UTF-8";
inline constexpr std::string_view kCallLoneSurrogateText = "call has an unpaired UTF-16 surrogate";
inline constexpr std::string_view kCallNotJsonText = "call is not valid JSON";
inline constexpr std::string_view kArgTooDeepText = "nested too deeply";
inline constexpr std::string_view kArgNotUtf8Text = "not valid UTF-8";
inline constexpr std::string_view kArgLoneSurrogateText = "unpaired UTF-16 surrogate";

struct PageMessage {
  std::uint64_t id = 0;
  std::string command;
  CommandPayload payload;
};

// Why a message cannot be served. With an id the call is rejected with `reason`; without
// one nothing can be answered and the message is dropped. A message the strict reader refuses
// still names its call when its top object has a valid "id" (malformed_message.h).
struct MalformedMessage {
  std::optional<std::uint64_t> id;
  std::string reason;
};

// The one entry for the bytes of one page message: never throws, whatever the bytes.
std::expected<PageMessage, MalformedMessage> parse_page_message(std::string_view bytes);

std::string reply_envelope(std::uint64_t id, const CommandReply& reply);
std::string event_envelope(std::uint64_t callback, std::string_view event, std::uint64_t event_id,
                           std::string_view payload_json);

}  // namespace sonaquill
