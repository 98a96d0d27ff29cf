// Two starts of the real `sonaquill` program for one user, on a private X server and sound
// server: the later start hands over to the running copy and ends; a crashed copy's files do
// not stop the next start. Built where the program is, and not under the sanitizers.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/private_display.h"
#include "support/scoped_variable.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "system/sound_server.h"

namespace sonaquill {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

#ifdef SONAQUILL_PROGRAM_PATH

// The lines a short command prints.
std::vector<std::string> output_lines(const std::vector<std::string>& argv) {
  // Returns an empty list when the command cannot start. Reading stops at the first call of
  // read_line(5s) that yields no line, and then the child gets up to 5 s more to end.
  std::vector<std::string> lines;
  auto command = test::Subprocess::start(argv);
  if (!command) return lines;
  while (auto line = (*command)->read_line(5s)) lines.push_back(*line);
  (*command)->wait(5s);
  return lines;
}

// Polls done every 100 ms until the deadline. It checks once more after the deadline, so a
// condition that turns true during the last sleep still counts. A zero timeout means a single
// check.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets its own sound server with three null sinks, a settings file, owner-only config
// and runtime folders, and a private display. All of them are published through environment
// variables so the started program uses them. Members are destroyed in reverse order: the
// variables go first, then the display, the server and the temporary home.
class OneCopyPerUser : public testing::Test {
 protected:
  void SetUp() override {
    auto server = test::SoundServer::start();
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    for (const test::NullSink& sink : {test::NullSink{"sonaquill_virtual_speaker", "Sonaquill Virtual Speaker"},
                                       test::NullSink{"out_a", "Out A"}, test::NullSink{"out_b", "Out B"}}) {
      ASSERT_TRUE(server_->load_null_sink(sink));
    }
    ASSERT_TRUE(server_->set_default_sink("out_a"));

    fs::create_directories(home_.path() / "config" / "Sonaquill");
    fs::create_directories(runtime_dir());
    // Owner-only, as XDG_RUNTIME_DIR folders are expected to be.
    fs::permissions(runtime_dir(), fs::perms::owner_all);
    // Two selected outputs, so a running copy opens at least two streams, which
    // wait_for_running_copy requires before it counts the copy as running.
    std::ofstream(settings_path())
        << R"({"selected_device_ids": ["out_a", "out_b"], "device_volumes": {"out_b": 0.3}, "device_mutes": {},
               "device_delays": {}, "master_volume": 1.0, "master_mute": false, "tone_type": "system_loopback",
               "buffer_size_frames": null, "theme": "dark", "auto_reconnect": true})";
    // The variables live in variables_, so they stay set as long as the fixture.
    variables_.emplace_back(std::make_unique<test::ScopedVariable>("XDG_CONFIG_HOME", config_dir().string()));
    variables_.emplace_back(std::make_unique<test::ScopedVariable>("XDG_RUNTIME_DIR", runtime_dir().string()));

    auto display = test::start_private_display();
    ASSERT_TRUE(display) << display.error();
    display_ = std::move(*display);
    variables_.emplace_back(std::make_unique<test::ScopedVariable>("DISPLAY", display_.name));
  }

  fs::path config_dir() const { return home_.path() / "config"; }
  fs::path settings_path() const { return config_dir() / "Sonaquill" / "settings.json"; }
  fs::path runtime_dir() const { return home_.path() / "runtime"; }

  // A failed start records a non-fatal failure and yields nullptr, so each caller asserts on the
  // pointer.
  std::unique_ptr<test::Subprocess> start_program() {
    auto program = test::Subprocess::start({SONAQUILL_PROGRAM_PATH});
    EXPECT_TRUE(program) << program.error();
    return program ? std::move(*program) : nullptr;
  }

  // The program's mapped windows on the display, by their title. (Each copy also has a hidden
  // leader window of that name.)
  std::vector<std::string> windows() const {
    // --onlyvisible leaves out unmapped windows, including the hidden leader. Each output line is
    // one window id.
    return output_lines({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Sonaquill"});
  }

  // Counts the non-empty lines of the short listing, one per stream played into any sink of this
  // server by any client. Gives 0 when pactl fails.
  std::size_t sink_inputs() const {
    auto listed = server_->pactl({"list", "short", "sink-inputs"});
    if (!listed) return 0;
    std::size_t count = 0;
    std::istringstream lines(*listed);
    for (std::string line; std::getline(lines, line);) count += line.empty() ? 0 : 1;
    return count;
  }

  // A started copy that runs: its window is shown and its streams to the two selected outputs
  // play (settled: the count holds for a second).
  std::size_t wait_for_running_copy(test::Subprocess& program) {
    // The window check must pass before the stream count is watched; its failure is not fatal, and
    // the stream check still runs.
    EXPECT_TRUE(wait_until([&] { return windows().size() == 1; }, 30s)) << "no window";
    std::size_t settled = 0;
    // True only once the count is at least 2, equals the previous poll, and still holds after a 1
    // s sleep. For example, polls of 0, 2, 2 give: settled becomes 0, then 2, then the third poll
    // sleeps 1 s and rechecks. The 1 s sleeps count against the 30 s timeout.
    EXPECT_TRUE(wait_until(
        [&] {
          std::size_t now = sink_inputs();
          if (now < 2 || now != settled) {
            settled = now;
            return false;
          }
          std::this_thread::sleep_for(1s);
          return sink_inputs() == settled;
        },
        30s))
        << "the selected outputs do not play: " << settled << " streams";
    // wait(0ms) only looks, without waiting. gtest evaluates the streamed message only when the
    // expectation fails, that is when ended holds a value, so describe() is reached only then.
    const auto ended = program.wait(0ms);
    EXPECT_FALSE(ended) << "the program ended " << ended->describe() << ": " << program.error_output();
    return settled;
  }

  test::TempDir home_;
  std::unique_ptr<test::SoundServer> server_;
  test::PrivateDisplay display_;
  std::vector<std::unique_ptr<test::ScopedVariable>> variables_;
};

TEST_F(OneCopyPerUser, ASecondStartShowsTheFirstWindowAndEndsWithoutTouchingStreamsOrSettings) {
  auto first = start_program();
  ASSERT_TRUE(first);
  const std::size_t streams = wait_for_running_copy(*first);
  // Keeps the window id, so later checks demand that same window and not a new one.
  const std::vector<std::string> window = windows();
  ASSERT_EQ(window.size(), 1u);
  // Hidden, so that showing it again proves the request reached the first copy's window.
  output_lines({"/usr/bin/xdotool", "windowunmap", "--sync", window.front()});
  ASSERT_TRUE(windows().empty());
  // Both the content and the write time are kept: rewriting identical text would still change the
  // time.
  const std::string settings_before = file_text(settings_path());
  const auto written_before = fs::last_write_time(settings_path());

  // Two later starts show that the hand-over works again after the first one. The window is
  // unmapped at the end of each round, so each start must map it once more.
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("later start " + std::to_string(start));
    auto later = start_program();
    ASSERT_TRUE(later);
    auto ended = later->wait(5s);
    EXPECT_TRUE(ended) << "the later start still runs after 5 s";
    if (ended) {
      EXPECT_TRUE(ended->clean_exit(0)) << later->error_output();
    }

    EXPECT_TRUE(wait_until([&] { return windows() == window; }, 5s)) << "the first window was not shown again";
    std::this_thread::sleep_for(1s);  // a second engine would have opened its streams by now
    EXPECT_EQ(windows(), window) << "another window is shown";
    // Equal to the first copy's settled count, so the later start left no stream of its own
    // playing.
    EXPECT_EQ(sink_inputs(), streams);
    EXPECT_EQ(file_text(settings_path()), settings_before);
    EXPECT_EQ(fs::last_write_time(settings_path()), written_before);
    const auto first_ended = first->wait(0ms);
    EXPECT_FALSE(first_ended) << "the first copy ended " << first_ended->describe() << ": " << first->error_output();
    output_lines({"/usr/bin/xdotool", "windowunmap", "--sync", window.front()});
  }
}

TEST_F(OneCopyPerUser, TheFilesOfACrashedCopyDoNotStopTheNextStart) {
  {
    auto crashed = start_program();
    ASSERT_TRUE(crashed);
    wait_for_running_copy(*crashed);
  }  // killed by its process id (SIGKILL): its lock file and socket stay
  // The files left behind are the situation under test, so their presence is asserted before the
  // next start.
  ASSERT_TRUE(fs::exists(runtime_dir() / "sonaquill.lock"));
  ASSERT_TRUE(fs::exists(runtime_dir() / "sonaquill.sock"));
  // Waits for the server and display to drop the dead copy's streams and window, so the checks
  // that follow count only the next copy.
  ASSERT_TRUE(wait_until([&] { return windows().empty() && sink_inputs() == 0; }, 10s));

  auto next = start_program();
  ASSERT_TRUE(next);
  wait_for_running_copy(*next);

  auto later = start_program();
  ASSERT_TRUE(later);
  auto ended = later->wait(5s);
  ASSERT_TRUE(ended) << "the later start still runs after 5 s";
  EXPECT_TRUE(ended->clean_exit(0)) << later->error_output();
  // No unmapping happens here, so one visible window means the later start added none.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(windows().size(), 1u);
  const auto next_ended = next->wait(0ms);
  EXPECT_FALSE(next_ended) << "the running copy ended " << next_ended->describe() << ": " << next->error_output();
}

#else

// Without the program path, a skipped test under the same name reports the test as skipped instead
// of leaving it out.
TEST(OneCopyPerUser, ASecondStartShowsTheFirstWindowAndEndsWithoutTouchingStreamsOrSettings) {
  GTEST_SKIP() << "the sonaquill program is not built here";
}

#endif

}  // namespace
}  // namespace sonaquill
