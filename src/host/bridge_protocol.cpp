/*
 * Turns the bytes of one page message into a PageMessage, and builds the host's reply and event
 * envelopes. Text over the size cap, or text the bounded reader refuses, goes to
 * diagnose_malformed_message for a reason and perhaps an id. Once an id is known, each later
 * refusal carries it, so the page's call is rejected rather than dropped.
 */
#include "host/bridge_protocol.h"

#include <utility>
#include <vector>

#include "common/json_parse.h"
#include "host/malformed_message.h"

namespace sonaquill {
namespace {

// 2^53 - 1 is the largest integer a JavaScript number holds exactly, so every accepted id matches
// the page's own.
constexpr std::uint64_t kMaxCallId = (std::uint64_t(1) << 53) - 1;

std::string json_string(std::string_view text) {
  // Invalid UTF-8 is replaced instead of throwing, so any rejection text can be serialised.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::uint64_t> call_id(const nlohmann::json& value) {
  if (!value.is_number_unsigned() && !value.is_number_integer()) return std::nullopt;
  // Signed zero and negatives are refused before the unsigned conversion.
  if (value.is_number_integer() && value.get<std::int64_t>() < 1) return std::nullopt;
  std::uint64_t id = value.get<std::uint64_t>();
  if (id < 1 || id > kMaxCallId) return std::nullopt;
  return id;
}

}  // namespace

std::expected<PageMessage, MalformedMessage> parse_page_message(std::string_view bytes) {
  std::optional<nlohmann::json> parsed;
  if (bytes.size() <= kMaxPageMessageBytes) parsed = parse_json_bounded(bytes, kMaxPageMessageNesting);
  if (!parsed) return std::unexpected(diagnose_malformed_message(bytes));
  nlohmann::json& message = *parsed;
  if (!message.is_object()) return std::unexpected(MalformedMessage{std::nullopt, "not a JSON object"});

  auto id_member = message.find("id");
  std::optional<std::uint64_t> id = id_member == message.end() ? std::nullopt : call_id(*id_member);
  if (!id) return std::unexpected(MalformedMessage{std::nullopt, "no valid call id"});
  auto reject = [&](std::string reason) { return std::unexpected(MalformedMessage{id, std::move(reason)}); };

  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return reject("invalid bridge message: `cmd` must be a string");

  PageMessage out;
  out.id = *id;
  out.command = cmd->get<std::string>();
  auto args = message.find("args");
  auto bytes_member = message.find("bytes");
  if (args != message.end() && bytes_member != message.end()) {
    return reject("invalid bridge message: both `args` and `bytes`");
  }
  if (bytes_member != message.end()) {
    if (!bytes_member->is_array()) return reject("invalid bridge message: `bytes` must be an array of bytes");
    std::vector<std::uint8_t> raw;
    raw.reserve(bytes_member->size());
    for (const nlohmann::json& b : *bytes_member) {
      // Only non-negative integers up to 255 are bytes; 1.0, -1 or 256 rejects the whole call.
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
        return reject("invalid bridge message: `bytes` must be an array of bytes");
      }
      raw.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    out.payload = std::move(raw);
  } else if (args != message.end()) {
    out.payload = std::move(*args);
  } else {
    out.payload = nlohmann::json::object();
  }
  return out;
}

std::string reply_envelope(std::uint64_t id, const CommandReply& reply) {
  std::string out = "{\"id\":" + std::to_string(id);
  if (reply) {
    out += ",\"ok\":true,\"value\":";
    // An empty reply becomes null; any other text is spliced in unchanged, so it must already be
    // valid JSON.
    out += reply->empty() ? std::string_view("null") : std::string_view(*reply);
  } else {
    out += ",\"ok\":false,\"error\":";
    out += json_string(reply.error());
  }
  out += '}';
  return out;
}

std::string event_envelope(std::uint64_t callback, std::string_view event, std::uint64_t event_id,
                           std::string_view payload_json) {
  std::string out = "{\"callback\":" + std::to_string(callback) + ",\"payload\":{\"event\":" + json_string(event) +
                    ",\"id\":" + std::to_string(event_id) + ",\"payload\":";
  // For example callback 3, event "x", id 7 and an empty payload give
  // {"callback":3,"payload":{"event":"x","id":7,"payload":null}}.
  out += payload_json.empty() ? std::string_view("null") : payload_json;
  out += "}}";
  return out;
}

}  // namespace sonaquill
