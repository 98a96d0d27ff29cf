#include "sim_protocol.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/json_parse.h"
#include "common/json_writer.h"

namespace sonaquill::sim {
namespace {

using nlohmann::json;

// Deeper lines are refused like any other bad line: the values of a line are copied and
// printed recursively.
constexpr std::size_t kMaxLineNesting = 127;
// Longer lines are refused without being held whole, so no line can exhaust the memory.
constexpr std::size_t kMaxLineBytes = 1 << 20;
// A wait or a tone longer than this would keep the reader from serving the lines after it.
constexpr std::uint64_t kMaxMs = 60'000;

enum class LineRead { Line, TooLong, End };

// The next line of `in` without its newline; the end of input also ends a last line. Of a
// line longer than kMaxLineBytes only the first kMaxLineBytes are kept.
LineRead read_line(std::istream& in, std::string& text) {
  text.clear();
  bool too_long = false;
  std::streambuf& buffer = *in.rdbuf();
  for (;;) {
    const int c = buffer.sbumpc();
    if (c == std::char_traits<char>::eof()) {
      if (text.empty() && !too_long) return LineRead::End;
      break;
    }
    if (c == '\n') break;
    if (text.size() < kMaxLineBytes) {
      text.push_back(static_cast<char>(c));
    } else {
      too_long = true;
    }
  }
  return too_long ? LineRead::TooLong : LineRead::Line;
}

std::string member_line(std::string_view name, std::string_view raw_value) {
  JsonWriter w;
  w.begin_object().key(name).raw(raw_value).end_object();
  return w.take();
}

std::string text_line(std::string_view name, std::string_view text) {
  JsonWriter w;
  w.begin_object().key(name).string(text).end_object();
  return w.take();
}

std::string ok_line() { return R"({"ok":true})"; }

// The page's call: waits on this thread until the loop has answered it.
std::string invoke(const json& line, fake::HeadlessWindow& window) {
  if (!line["invoke"].is_string()) return text_line("error", "`invoke` must be a command name");
  CommandPayload payload = json::object();
  if (auto bytes = line.find("bytes"); bytes != line.end()) {
    if (!bytes->is_array()) return text_line("error", "`bytes` must be a list of bytes");
    std::vector<std::uint8_t> raw;
    for (const json& b : *bytes) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
        return text_line("error", "`bytes` must be a list of bytes");
      raw.push_back(b.get<std::uint8_t>());
    }
    payload = std::move(raw);
  } else if (auto args = line.find("args"); args != line.end()) {
    payload = *args;
  }

  std::promise<CommandReply> answered;
  std::future<CommandReply> reply = answered.get_future();
  window.post_call(CommandCall{line["invoke"].get<std::string>(), std::move(payload),
                               Responder([&answered](CommandReply r) { answered.set_value(std::move(r)); })});
  CommandReply r = reply.get();
  return r ? member_line("reply", *r) : text_line("reject", r.error());
}

// The line's `ms`, 0 to kMaxMs.
std::optional<std::uint64_t> duration_ms(const json& line) {
  auto it = line.find("ms");
  if (it == line.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > kMaxMs) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::string answer(std::expected<void, std::string> outcome) {
  return outcome ? ok_line() : text_line("error", outcome.error());
}

// One {"sim": ...} line. `quit` is set for the line that ends the session.
std::string simulate(const json& line, SimMachine& machine, bool& quit) {
  const json& kind = line["sim"];
  if (kind == "state") return member_line("state", machine.state_json());
  if (kind == "quit") {
    quit = true;
    return ok_line();
  }
  if (kind == "wait") {
    auto ms = duration_ms(line);
    if (!ms) return text_line("error", "`ms` must be an integer from 0 to 60000");
    std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
    return ok_line();
  }
  if (kind == "unplug" || kind == "set_default") {
    auto id = line.find("id");
    if (id == line.end() || !id->is_string()) return text_line("error", "`id` must be an endpoint id");
    return answer(kind == "unplug" ? machine.unplug(id->get<std::string>())
                                   : machine.set_default(id->get<std::string>()));
  }
  if (kind == "plug") {
    auto endpoint = parse_endpoint(line.value("endpoint", json()));
    if (!endpoint) return text_line("error", endpoint.error());
    return answer(machine.plug(*std::move(endpoint)));
  }
  if (kind == "feed") {
    auto level = line.find("level");
    auto ms = duration_ms(line);
    if (level == line.end() || !level->is_number() || !ms) {
      return text_line("error", "`level` must be a number and `ms` an integer from 0 to 60000");
    }
    std::optional<std::string> id;
    if (auto it = line.find("id"); it != line.end() && it->is_string()) id = it->get<std::string>();
    return answer(machine.feed(level->get<double>(), *ms, std::move(id)));
  }
  return text_line("error", "unknown sim line " + kind.dump());
}

}  // namespace

void LineWriter::write(std::string_view json_object) {
  // One fwrite per whole line: the exit's flush on the main thread takes the stream's lock,
  // so it sees each line either entire or not at all.
  std::string line;
  line.reserve(json_object.size() + 1);
  line.append(json_object).push_back('\n');
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void LineWriter::event(std::string_view name, std::string_view payload_json) {
  JsonWriter w;
  w.begin_object().key("event").string(name).key("payload").raw(payload_json).end_object();
  write(w.text());
}

void serve(std::istream& in, SimMachine& machine, fake::HeadlessWindow& window, LineWriter& out) {
  std::string text;
  for (LineRead read; (read = read_line(in, text)) != LineRead::End;) {
    if (read == LineRead::TooLong) {
      out.write(text_line("error", "a line may hold at most " + std::to_string(kMaxLineBytes) + " bytes"));
      continue;
    }
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    json line = parse_json_bounded(text, kMaxLineNesting).value_or(json());
    bool quit = false;
    if (!line.is_object()) {
      out.write(text_line("error", "each line must be one JSON object"));
    } else if (line.contains("invoke")) {
      out.write(invoke(line, window));
    } else if (line.contains("sim")) {
      out.write(simulate(line, machine, quit));
    } else {
      out.write(text_line("error", "a line holds `invoke` or `sim`"));
    }
    if (quit) break;
  }
  // The last window closes: the loop ends with 0 and the process exits with it.
  window.close(0);
}

}  // namespace sonaquill::sim
