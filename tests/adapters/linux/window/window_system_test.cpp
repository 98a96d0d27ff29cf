// The real window under a private X server and a private sound server: the `sonaquill`
// program itself for its size and what it draws, and the window probe (the same program with
// a test-only script hook) to drive the page through the real bridge.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace sonaquill {
namespace {

using namespace std::chrono_literals;
using test::Subprocess;

// Standard output of a shell command, or nullopt when it failed.
std::optional<std::string> command_output(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  return pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

// One private X server and one private sound server for the whole program, stopped by their
// process ids when it ends (Subprocess kills what still runs).
class Servers : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<test::TempDir>();
    const std::string home = home_->path().string();
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");

    auto x =
        Subprocess::start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
    ASSERT_TRUE(x) << x.error();
    xvfb_ = std::move(*x);
    auto display = xvfb_->read_line(10s);
    ASSERT_TRUE(display) << "Xvfb did not start: " << xvfb_->error_output();
    setenv("DISPLAY", (":" + *display).c_str(), 1);

    const std::string socket = home + "/pulse-native";
    auto pulse =
        Subprocess::start({"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                           "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
                           "module-null-sink sink_name=window_test"});
    ASSERT_TRUE(pulse) << pulse.error();
    pulse_ = std::move(*pulse);
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(socket)) << "PulseAudio did not start";
    ready = true;
  }

  // A failed set-up skips the tests; each test fails on this instead.
  static inline bool ready = false;

  void TearDown() override {
    pulse_.reset();
    xvfb_.reset();
    home_.reset();
  }

 private:
  std::unique_ptr<test::TempDir> home_;
  std::unique_ptr<Subprocess> xvfb_;
  std::unique_ptr<Subprocess> pulse_;
};

class Window : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Servers::ready) << "the private X server or PulseAudio did not start"; }
};

// The probe program with its page drawn.
class Probe {
 public:
  Probe() {
    auto started = Subprocess::start({SONAQUILL_WINDOW_PROBE_PATH});
    EXPECT_TRUE(started) << started.error();
    if (!started) return;
    process_ = std::move(*started);
    auto drawn = read_json(20s);
    EXPECT_TRUE(drawn.contains("drawn")) << drawn;
  }

  // Runs `body` (an async function body) in the page; its result, or {"error": TEXT}.
  nlohmann::json run(const std::string& body) {
    if (!process_) return {{"error", "no probe"}};
    process_->write_line(body);
    nlohmann::json answer = read_json(10s);
    return answer.contains("result") ? answer["result"] : answer;
  }

  // Runs a body written over several lines (without line comments): the probe takes one line.
  nlohmann::json run_lines(std::string body) {
    std::replace(body.begin(), body.end(), '\n', ' ');
    return run(body);
  }

  // Polls `body` until it gives something other than null.
  nlohmann::json run_until(const std::string& body) {
    for (int i = 0; i < 100; ++i) {
      nlohmann::json value = run(body);
      if (!value.is_null()) return value;
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  }

  nlohmann::json send(const std::string& line) {
    process_->write_line(line);
    return read_json(10s);
  }

  std::optional<test::ExitStatus> close() {
    process_->write_line("close");
    return process_->wait(10s);
  }

 private:
  nlohmann::json read_json(std::chrono::milliseconds timeout) {
    auto line = process_->read_line(timeout);
    if (!line) return {{"error", "no answer; stderr: " + process_->error_output()}};
    return nlohmann::json::parse(*line, nullptr, false);
  }

  std::unique_ptr<Subprocess> process_;
};

TEST_F(Window, OpensAtItsSizeWithThePageDrawn) {
  auto app = Subprocess::start({SONAQUILL_PROGRAM_PATH});
  ASSERT_TRUE(app) << app.error();

  // The window as the X server sees it: its title and size.
  std::smatch found;
  const std::regex window_line("(0x[0-9a-f]+) \"Sonaquill \u2014 Multi-Device Audio Mixer\".* (\\d+)x(\\d+)\\+");
  std::string tree;
  // Generous bounds: a loaded machine may take many seconds to start a web process.
  for (int i = 0; i < 300; ++i) {
    tree = command_output("xwininfo -root -tree").value_or("");
    if (std::regex_search(tree, found, window_line)) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(found.empty()) << "no main window in:\n" << tree;
  EXPECT_EQ(found[2].str() + "x" + found[3].str(), "1180x780");
  const std::string id = found[1].str();
  // The toolkit may set the size hints a moment after the window first shows.
  std::optional<std::string> hints;
  for (int i = 0; i < 50; ++i) {
    hints = command_output("xprop -id " + id + " WM_NORMAL_HINTS");
    if (hints && hints->find("minimum size") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(hints);
  EXPECT_NE(hints->find("minimum size: 900 by 620"), std::string::npos) << *hints;
  EXPECT_EQ(hints->find("maximum size"), std::string::npos) << *hints;

  // What it draws: a blank or error page has a handful of colours; the mixer's header and
  // device area have text, icons and borders. The page draws a moment after it loads.
  const std::string shot = std::string(SONAQUILL_SCREENSHOT_DIR) + "/window.png";
  auto colours = [&](const std::string& crop) {
    auto out = command_output("convert '" + shot + "' -crop " + crop + " +repage -format %k info:");
    return out ? std::stoi(*out) : 0;
  };
  const std::string take_shot = "import -window " + id + " '" + shot + "'";
  int header = 0, body = 0;
  for (int i = 0; i < 150 && (header < 20 || body < 20); ++i) {
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(command_output(take_shot)) << "no screenshot";
    header = colours("1180x64+0+0");
    body = colours("1180x400+0+80");
  }
  EXPECT_GE(header, 20) << "the header is not drawn; see " << shot;
  EXPECT_GE(body, 20) << "the device area is not drawn; see " << shot;
  std::cout << "screenshot: " << shot << "\n";
}

TEST_F(Window, CommandsRoundTripThroughTheBridge) {
  Probe probe;
  nlohmann::json state = probe.run("return await window.__SONAQUILL_IPC__.invoke('get_playback_state');");
  ASSERT_TRUE(state.is_object()) << state;
  // The page's own launch may already have routed and started playback: any status will do.
  EXPECT_TRUE(state["status"] == "stopped" || state["status"] == "playing" || state["status"] == "paused") << state;
  EXPECT_TRUE(state["capture_device"].is_string()) << state;

  nlohmann::json rejected = probe.run(
      "try { await window.__SONAQUILL_IPC__.invoke('no_such_command', {}); return 'resolved'; }"
      " catch (e) { return e; }");
  EXPECT_EQ(rejected, "Command no_such_command not found");

  nlohmann::json bad_args = probe.run(
      "try { await window.__SONAQUILL_IPC__.invoke('set_device_delay', {deviceId: 'x', delayMs: 12.5}); return "
      "'resolved'; }"
      " catch (e) { return e; }");
  ASSERT_TRUE(bad_args.is_string()) << bad_args;
  EXPECT_TRUE(bad_args.get<std::string>().starts_with("invalid args `delayMs` for command `set_device_delay`"))
      << bad_args;
  EXPECT_TRUE(probe.close()->clean_exit(0));
}

TEST_F(Window, EventsFromAnyThreadReachTheListeningPage) {
  Probe probe;
  nlohmann::json event_id = probe.run(
      "window.__got = [];"
      "const handler = window.__SONAQUILL_IPC__.transformCallback((m) => window.__got.push(m));"
      "return await window.__SONAQUILL_IPC__.invoke('host:event.listen',"
      " {event: 'device-state-changed', target: 'any', handler});");
  ASSERT_TRUE(event_id.is_number()) << event_id;
  EXPECT_EQ(probe.send("emit device-state-changed"), (nlohmann::json{{"result", nullptr}}));
  nlohmann::json got = probe.run_until("return window.__got.length ? window.__got : null;");
  EXPECT_EQ(got,
            (nlohmann::json::array({{{"event", "device-state-changed"}, {"id", event_id}, {"payload", nullptr}}})));

  // Forgotten by the page, then by the host: nothing more arrives.
  probe.run("window.__SONAQUILL_EVENTS__.unregisterListener('device-state-changed', " + event_id.dump() +
            ");"
            "await window.__SONAQUILL_IPC__.invoke('host:event.unlisten', {event: 'device-state-changed', eventId: " +
            event_id.dump() + "});");
  probe.send("emit device-state-changed");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(probe.run("return window.__got.length;"), 1);
}

// Every call settles, however malformed: the init script refuses what the host would, with the
// host's texts, and the host answers what it cannot read whenever the message names its call
// (sent here past the init script, straight to the relay).
TEST_F(Window, MalformedCallsSettleWithARejection) {
  Probe probe;
  nlohmann::json from_page = probe.run_lines(R"JS(
    const nest = (levels) => { let v = 0; for (let i = 0; i < levels; i++) v = [v]; return v; };
    const settle = (call) => Promise.race([
      call.then((v) => ['resolved', v], (e) => ['rejected', String(e)]),
      new Promise((r) => setTimeout(() => r(['pending']), 8000))]);
    const ipc = window.__SONAQUILL_IPC__;
    return [
      await settle(ipc.invoke('set_master_volume', {volume: nest(63)})),
      await settle(ipc.invoke('set_master_volume', {volume: 'a'.repeat(8 * 1024 * 1024)})),
      await settle(ipc.invoke('set_master_volume', {volume: 'a\ud800'})),
      await settle(ipc.invoke('set_master_volume', {['\udc00']: 1})),
      await settle(ipc.invoke('get_playback_state', {})).then((r) => r[0]),
    ];
  )JS");
  EXPECT_EQ(from_page, (nlohmann::json::array({
                           {"rejected", "invalid args `volume` for command `set_master_volume`: nested too deeply"},
                           {"rejected", "call too large (at most 8388608 bytes)"},
                           {"rejected",
                            "invalid args `volume` for command `set_master_volume`: unpaired UTF-16 "
                            "surrogate"},
                           {"rejected", "call has an unpaired UTF-16 surrogate"},
                           "resolved",
                       })));

  // The relay's answer to each raw message: "ok\n" and the host's envelope.
  nlohmann::json raw = probe.run_lines(R"JS(
    let next = 1000000;
    const send = (text) => new Promise((resolve) => {
      const tag = String(++next);
      document.addEventListener('sonaquill:answer', function heard(event) {
        if (!event.detail.startsWith(tag + '\n')) return;
        document.removeEventListener('sonaquill:answer', heard);
        resolve(event.detail.slice(tag.length + 1));
      });
      const taken = !document.dispatchEvent(new CustomEvent('sonaquill:call', {detail: tag + '\n' + text, cancelable: true}));
      if (!taken) resolve('not taken');
      setTimeout(() => resolve('pending'), 8000);
    });
    return [
      await send('{"id":901,"cmd":"set_master_volume","args":{"volume":' + '['.repeat(70) + ']'.repeat(70) + '}}'),
      await send('{"id":902,"cmd":"x","args":{"t":"' + 'a'.repeat(8 * 1024 * 1024) + '"}}'),
      await send('{"id":903,"cmd":"x","args":{"v":"\\ud800"}}'),
      await send('{"id":904,"cmd":"x","args":{"\\udc00":1}}'),
      await send('{"id":905,"cmd":"x","args":{'),
      await send('{"id":906,"cmd":"x","args":{"v":"\ud800"}}'),
      await send('{"id":907,"cmd":"get_playback_state"}'),
      await send('{"cmd":"get_playback_state"'),
    ];
  )JS");
  ASSERT_TRUE(raw.is_array() && raw.size() == 8) << raw;
  auto envelope = [&](std::size_t i) {
    const std::string answer = raw[i].is_string() ? raw[i].get<std::string>() : raw[i].dump();
    EXPECT_TRUE(answer.starts_with("ok\n")) << i << ": " << answer;
    return nlohmann::json::parse(answer.substr(std::min<std::size_t>(3, answer.size())), nullptr, false);
  };
  const std::pair<std::uint64_t, const char*> rejected[] = {
      {901, "invalid args `volume` for command `set_master_volume`: nested too deeply"},
      {902, "call too large (at most 8388608 bytes)"},
      {903, "invalid args `v` for command `x`: unpaired UTF-16 surrogate"},
      {904, "call has an unpaired UTF-16 surrogate"},
      {905, "call is not valid JSON"},
  };
  for (std::size_t i = 0; i < std::size(rejected); ++i) {
    EXPECT_EQ(envelope(i), (nlohmann::json{{"id", rejected[i].first}, {"ok", false}, {"error", rejected[i].second}}));
  }
  // An unescaped lone surrogate leaves the page as U+FFFD or as bytes that are not UTF-8:
  // either way the call is answered.
  nlohmann::json lone = envelope(5);
  EXPECT_EQ(lone["id"], 906) << lone;
  EXPECT_EQ(lone["ok"], false) << lone;
  EXPECT_EQ(envelope(6)["ok"], true) << raw[6];
  // Nothing names the call: the host drops it and WebKit settles the relay's call with undefined.
  EXPECT_EQ(raw[7], "ok\nundefined");
  EXPECT_TRUE(probe.close()->clean_exit(0));
}

TEST_F(Window, RefusesOutsideAddressesAndForeignPages) {
  Probe probe;
  nlohmann::json refused = probe.run(
      "try { await window.__SONAQUILL_IPC__.invoke('host:opener.open_url', {url: 'file:///etc/passwd'});"
      " return 'resolved'; } catch (e) { return e; }");
  EXPECT_EQ(refused, "Not allowed to open url file:///etc/passwd");

  // Navigation away from the application's origin is blocked, so no other page gets the bridge.
  probe.run("window.location.href = 'http://127.0.0.1:9/'; return null;");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(probe.run("return window.location.origin;"), "sonaquill://localhost");
}

// Frames inside the application's page that are not the application's own never reach the
// host: a frame the page makes (srcdoc, sandboxed or not) has the bridge's objects, but every
// call of it is refused with the host's text, and the host's message handler is out of its
// scripts' reach; a frame of another origin is not even loaded.
TEST_F(Window, FramesThatAreNotTheApplicationsAreRefused) {
  Probe probe;
  // inFrame runs inside each frame and tells the page what the frame's calls gave.
  nlohmann::json frames = probe.run_lines(R"JS(
    async function inFrame() {
      const report = {};
      const handlers = window.webkit && window.webkit.messageHandlers;
      report.handler = typeof (handlers && handlers.sonaquill);
      const call = async (cmd, args) => {
        try { return ['resolved', await window.__SONAQUILL_IPC__.invoke(cmd, args)]; } catch (e) { return ['rejected', String(e)]; }
      };
      report.listen = await call('host:event.listen', {event: 'device-state-changed', target: 'any', handler: 1});
      report.command = await call('get_settings');
      parent.postMessage(report, '*');
    }
    const load = (sandboxed) => new Promise((resolve) => {
      const frame = document.createElement('iframe');
      if (sandboxed) frame.sandbox = 'allow-scripts';
      frame.srcdoc = '<script>(' + inFrame.toString() + ')();</' + 'script>';
      window.addEventListener('message', function heard(event) {
        if (event.source !== frame.contentWindow) return;
        window.removeEventListener('message', heard);
        frame.remove();
        resolve(event.data);
      });
      document.body.append(frame);
    });
    const handlers = window.webkit && window.webkit.messageHandlers;
    return {page: typeof (handlers && handlers.sonaquill), sandboxed: await load(true), plain: await load(false)};
  )JS");
  EXPECT_EQ(frames["page"], "undefined") << "the page's own scripts cannot post to the host past the relay";
  for (const char* kind : {"sandboxed", "plain"}) {
    const nlohmann::json& frame = frames[kind];
    ASSERT_TRUE(frame.is_object()) << kind << ": " << frames;
    EXPECT_EQ(frame["handler"], "undefined") << kind;
    EXPECT_EQ(frame["listen"], nlohmann::json::array({"rejected",
                                                      "host:event.listen not allowed on window \"main\" for "
                                                      "the page at about:srcdoc"}))
        << kind;
    EXPECT_EQ(
        frame["command"],
        nlohmann::json::array({"rejected", "get_settings not allowed on window \"main\" for the page at about:srcdoc"}))
        << kind;
  }

  // A frame of another origin is never loaded: its server is never asked for the page.
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(server, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 4), 0);
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  nlohmann::json foreign = probe.run_lines(R"JS(
    const frame = document.createElement('iframe');
    frame.src = 'http://127.0.0.1:)JS" + std::to_string(ntohs(address.sin_port)) +
                                           R"JS(/';
    document.body.append(frame);
    await new Promise((r) => setTimeout(r, 1000));
    let shown;
    try { shown = frame.contentWindow ? frame.contentWindow.location.href : 'no document'; } catch (e) { shown = String(e); }
    frame.remove();
    return shown;
  )JS");
  EXPECT_TRUE(foreign == "no document" || foreign == "about:blank") << foreign;
  EXPECT_LT(::accept(server, nullptr, nullptr), 0) << "the frame's address was requested";
  ::close(server);
}

}  // namespace
}  // namespace sonaquill

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new sonaquill::Servers);
  return RUN_ALL_TESTS();
}
