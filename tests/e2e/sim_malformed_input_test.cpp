// Lines the simulation host's protocol cannot serve: each is answered with one error line,
// and the host serves on.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim_session.h"

namespace sonaquill {
namespace {

using test::json;
using test::SimSession;

// 1 << 20 is 1048576, the count quoted in kTooLong; a line of exactly this many bytes is served
// and one of kMaxLineBytes + 1 is refused.
constexpr std::size_t kMaxLineBytes = 1 << 20;
// The deepest nesting served, counting the line's own object: nested_call(127) gets a reply and
// nested_call(128) gets kNotAnObject.
constexpr std::size_t kMaxNesting = 127;

// Answers are compared as whole JSON objects, so each expected text must match the host's text
// character for character.
const std::string kNotAnObject = "each line must be one JSON object";
const std::string kTooLong = "a line may hold at most 1048576 bytes";
const std::string kBadBytes = "`bytes` must be a list of bytes";
const std::string kBadWait = "`ms` must be an integer from 0 to 60000";
const std::string kBadFeed = "`level` must be a number and `ms` an integer from 0 to 60000";
const std::string kBadId = "`id` must be an endpoint id";

// A single endpoint "spk" that is also the default, so plugging "spk" again is "already present"
// and any other id is unknown.
json machine() {
  return {{"endpoints", json::array({{{"id", "spk"}, {"name", "Speakers"}, {"volume", 0.5}, {"mute", false}}})},
          {"default", "spk"}};
}

// A get_settings call whose arguments nest `depth` levels, the line's own object included.
std::string nested_call(std::size_t depth) {
  // Example: depth 3 gives {"invoke":"get_settings","args":[[]]}, the outer object plus two
  // arrays. depth must be at least 1, because depth - 1 on a size_t 0 wraps around.
  return R"({"invoke":"get_settings","args":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// A state line padded with a string member to exactly `size` bytes.
std::string state_line_of_size(std::size_t size) {
  const std::string head = R"({"sim":"state","pad":")";
  const std::string tail = R"("})";
  // The head is 22 bytes and the tail 2, so the padding is size - 24; for size 1048576 that is
  // 1048552 'x' bytes. A size below 24 would wrap the subtraction.
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Bytes of every value but the newline, from a fixed seed.
std::string garbage(std::size_t size) {
  std::string bytes;
  // An xorshift generator from a fixed seed gives the same bytes on every run; each step keeps
  // only its low byte.
  std::uint32_t x = 2463534242u;
  while (bytes.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    char c = static_cast<char>(x & 0xFF);
    // The host splits its input on newlines, so a newline byte would turn the garbage into several
    // lines with several answers. Dropped bytes do not count, so the loop runs until `size` bytes
    // are kept.
    if (c != '\n') bytes.push_back(c);
  }
  return bytes;
}

json plug_line(json endpoint) { return {{"sim", "plug"}, {"endpoint", std::move(endpoint)}}; }

// `what` labels the case in failure output, `line` is the raw text sent, and `error` is the exact
// text expected under "error".
struct BadLine {
  std::string what;
  std::string line;
  std::string error;
};

std::vector<BadLine> bad_lines() {
  using namespace std::string_literals;
  // Appended to a well-formed object, this whitespace pushes the line past the limit, so the line
  // is refused on length even though its JSON parses.
  const std::string padding(2 * kMaxLineBytes, ' ');
  return {
      // Not one JSON object.
      {"truncated object", R"({"sim":"state")", kNotAnObject},
      {"text after the object", R"({"sim":"state"} x)", kNotAnObject},
      {"two objects", R"({"sim":"state"}{"sim":"state"})", kNotAnObject},
      {"comment", R"({"sim":"state"} // state)", kNotAnObject},
      {"trailing comma", R"({"sim":"state",})", kNotAnObject},
      {"array", R"([{"sim":"state"}])", kNotAnObject},
      {"number", "42", kNotAnObject},
      {"string", R"("state")", kNotAnObject},
      {"null", "null", kNotAnObject},
      // Text that is not UTF-8, or not Unicode.
      {"invalid byte in a string",
       "{\"sim\":\"st\xFF"
       "ate\"}",
       kNotAnObject},
      {"overlong encoding", "{\"sim\":\"\xC0\xAF\"}", kNotAnObject},
      {"encoded surrogate", "{\"sim\":\"\xED\xA0\x80\"}", kNotAnObject},
      {"truncated sequence at the end", "{\"sim\":\"\xE2\x82\"}", kNotAnObject},
      {"lone surrogate escape", R"({"sim":"\ud800"})", kNotAnObject},
      {"invalid byte before the object", "\xFF{\"sim\":\"state\"}", kNotAnObject},
      // NUL bytes.
      {"NUL alone", "\0"s, kNotAnObject},
      {"NUL inside a string", "{\"sim\":\"sta\0te\"}"s, kNotAnObject},
      {"NUL before the object", "\0{\"sim\":\"state\"}"s, kNotAnObject},
      // Nesting one level past the limit, in arrays and in objects.
      {"arrays one level too deep", nested_call(kMaxNesting + 1), kNotAnObject},
      {"objects too deep",
       [] {
         // 300 nested objects, far past kMaxNesting; the final "}" after the 300 closers ends the
         // line's own object.
         std::string line = R"({"invoke":"get_settings","args":)";
         for (int i = 0; i < 300; ++i) line += R"({"a":)";
         return line + "null" + std::string(300, '}') + "}";
       }(),
       kNotAnObject},
      // Lines past the length limit, garbage or JSON, and binary garbage within it.
      {"huge garbage line", std::string(2 * kMaxLineBytes, 'x'), kTooLong},
      {"huge JSON line", R"({"sim":"state","pad":")" + std::string(2 * kMaxLineBytes, 'x') + R"("})", kTooLong},
      {"JSON padded past the limit", R"({"sim":"state"})" + padding, kTooLong},
      {"one byte past the limit", state_line_of_size(kMaxLineBytes + 1), kTooLong},
      {"binary garbage", garbage(64 * 1024), kNotAnObject},
      // Objects the protocol does not know.
      {"empty object", "{}", "a line holds `invoke` or `sim`"},
      {"other members only", R"({"call":"get_settings"})", "a line holds `invoke` or `sim`"},
      {"command name not text", R"({"invoke":5})", "`invoke` must be a command name"},
      {"command name null", R"({"invoke":null})", "`invoke` must be a command name"},
      {"bytes as text", R"({"invoke":"get_settings","bytes":"abc"})", kBadBytes},
      {"bytes as a number", R"({"invoke":"get_settings","bytes":5})", kBadBytes},
      {"bytes null", R"({"invoke":"get_settings","bytes":null})", kBadBytes},
      {"bytes as an object", R"({"invoke":"get_settings","bytes":{"a":1}})", kBadBytes},
      {"byte above 255", R"({"invoke":"get_settings","bytes":[1,256]})", kBadBytes},
      {"negative byte", R"({"invoke":"get_settings","bytes":[-1]})", kBadBytes},
      {"fractional byte", R"({"invoke":"get_settings","bytes":[1.5]})", kBadBytes},
      {"unknown sim line", R"({"sim":"nope"})", R"(unknown sim line "nope")"},
      {"sim line not text", R"({"sim":5})", "unknown sim line 5"},
      {"wait without ms", R"({"sim":"wait"})", kBadWait},
      {"negative wait", R"({"sim":"wait","ms":-1})", kBadWait},
      {"fractional wait", R"({"sim":"wait","ms":1.5})", kBadWait},
      {"wait as text", R"({"sim":"wait","ms":"10"})", kBadWait},
      {"wait past the limit", R"({"sim":"wait","ms":60001})", kBadWait},
      {"endless wait", R"({"sim":"wait","ms":18446744073709551615})", kBadWait},
      {"feed level as text", R"({"sim":"feed","level":"loud","ms":10})", kBadFeed},
      {"endless feed", R"({"sim":"feed","level":0.1,"ms":1000000000000})", kBadFeed},
      {"unplug without id", R"({"sim":"unplug"})", kBadId},
      {"unplug id not text", R"({"sim":"unplug","id":5})", kBadId},
      {"unplug unknown id", R"({"sim":"unplug","id":"nope"})", "no endpoint `nope`"},
      {"set_default unknown id", R"({"sim":"set_default","id":"nope"})", "no endpoint `nope`"},
      {"plug without endpoint", R"({"sim":"plug"})", "an endpoint must be an object"},
      {"plug without id", plug_line({{"name", "X"}}).dump(), "`id` must be a string"},
      {"plug present id", plug_line({{"id", "spk"}}).dump(), "endpoint `spk` is already present"},
      {"plug volume out of range", plug_line({{"id", "x"}, {"volume", 1e300}}).dump(),
       "`volume` must be a number from 0 to 1"},
      {"plug without channels", plug_line({{"id", "x"}, {"channels", 0}}).dump(),
       "`channels` must be an integer from 1 to 32"},
      {"plug channels past 16 bits", plug_line({{"id", "x"}, {"channels", 65538}}).dump(),
       "`channels` must be an integer from 1 to 32"},
      {"plug sample rate 0", plug_line({{"id", "x"}, {"sample_rate", 0}}).dump(),
       "`sample_rate` must be an integer from 8000 to 384000"},
      {"plug unknown sample format", plug_line({{"id", "x"}, {"sample_format", "F16"}}).dump(),
       "`sample_format` must be one of I8 I16 I32 I64 U8 U16 U32 U64 F32 F64"},
  };
}

// One session takes every case in turn. request_text returns the first non-event line, so a bad
// line that drew two answers, or none, would shift every later comparison and fail them.
TEST(SimMalformedInput, EveryBadLineGetsOneErrorAndTheHostServesOn) {
  SimSession sim(machine());
  ASSERT_TRUE(sim.wait_for_startup());
  for (const BadLine& bad : bad_lines()) {
    EXPECT_EQ(sim.request_text(bad.line), (json{{"error", bad.error}})) << bad.what;
  }

  // Served as before, with nothing of the bad lines left behind.
  json state = sim.state();
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["default"]["console"], "spk");
  // Every plug case in the list was refused, so only "spk" remains to be listed.
  EXPECT_EQ(sim.invoke("refresh_audio_devices")["reply"].size(), 1u) << "no endpoint was plugged";
  // After all the bad lines, quit still ends the process with code 0 and nothing on its error
  // output.
  EXPECT_EQ(sim.request({{"sim", "quit"}}), (json{{"ok", true}}));
  auto status = sim.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->clean_exit(0));
  EXPECT_EQ(sim.error_output(), "");
}

// Just inside a limit a line is served; just past it, refused (the cases above).
TEST(SimMalformedInput, LinesAtTheLimitsAreServed) {
  // No wait_for_startup here: request_text stores any start-up events it reads before each answer.
  SimSession sim(machine());
  // Exactly kMaxLineBytes, built by state_line_of_size, is still served.
  EXPECT_TRUE(sim.request_text(state_line_of_size(kMaxLineBytes)).contains("state"));
  // kMaxNesting levels, one fewer than the refused case, still get a reply.
  EXPECT_TRUE(sim.request_text(nested_call(kMaxNesting)).contains("reply"));
  // 0 is the lowest wait kBadWait allows.
  EXPECT_EQ(sim.request({{"sim", "wait"}, {"ms", 0}}), (json{{"ok", true}}));
  // A line ended by a carriage return and a line feed.
  EXPECT_TRUE(sim.request_text(R"({"sim":"state"})"
                               "\r")
                  .contains("state"));
}

}  // namespace
}  // namespace sonaquill
