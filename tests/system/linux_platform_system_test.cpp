#include "adapters/linux/platform.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"
#include "system/sound_server.h"

namespace sonaquill {
namespace {

using namespace std::chrono_literals;

TEST(LinuxPlatform, ComposesEveryPortOnTheUsersServer) {
  auto server = test::SoundServer::start();
  ASSERT_TRUE(server) << server.error();
  ASSERT_TRUE((*server)->load_null_sink({"out", "Out"}));
  auto made = make_linux_platform();
  ASSERT_TRUE(made) << made.error();
  Platform& platform = (*made)->platform();

  EXPECT_EQ(platform.audio_io.output_devices().value_or(std::vector<audio_io::Device>{}),
            std::vector<audio_io::Device>{{"out"}});
  test::TempDir dir;
  const auto file = dir.path() / "settings.json";
  ASSERT_TRUE(platform.file_system.write_file(file, "{}"));
  EXPECT_EQ(platform.file_system.read_file(file).value_or(""), "{}");
  EXPECT_TRUE(platform.known_folders.current_directory().has_value());
  EXPECT_GT(platform.clock.now(), kUnixEpochFileTime);
  bool ran = false;
  EXPECT_TRUE(platform.threads.run_with_stack(1 << 20, [&] { ran = true; }));
  EXPECT_TRUE(ran);
  // The MMDevices registry has no Linux meaning: every key is missing.
  auto key = platform.registry.open_local_machine_key_for_writing("SOFTWARE\\Microsoft");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), 2);
}

TEST(LinuxPlatform, WithoutAServerItsSoundPortsSayWhyUntilOneAnswers) {
  test::TempDir dir;
  const char* previous = std::getenv("PULSE_SERVER");
  const std::string saved = previous ? previous : "";
  // A link that leads nowhere until the server is there.
  const auto link = dir.path() / "pulse-socket";
  ::setenv("PULSE_SERVER", ("unix:" + link.string()).c_str(), 1);
  auto made = make_linux_platform();
  ASSERT_TRUE(made) << made.error();
  Platform& platform = (*made)->platform();
  auto devices = platform.audio_io.output_devices();
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error().text(), "A backend-specific error has occurred: Connection refused");
  auto enumerator = platform.core_audio.create_enumerator();
  ASSERT_TRUE(enumerator);
  auto endpoints = (*enumerator)->active_render_endpoints();
  ASSERT_FALSE(endpoints);
  EXPECT_EQ(endpoints.error().message, "Connection refused");

  {
    auto server = test::SoundServer::start();
    ASSERT_TRUE(server) << server.error();
    ASSERT_TRUE((*server)->load_null_sink({"out", "Out"}));
    std::filesystem::create_symlink((*server)->address().substr(5), link);
    // The connection tries again every second.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !platform.audio_io.output_devices() && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(platform.audio_io.output_devices().value_or(std::vector<audio_io::Device>{}),
              std::vector<audio_io::Device>{{"out"}});
    made->reset();  // before the server goes
  }
  if (previous) {
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
}

// What a test sees of one stream's callbacks. Outlives the stream.
struct Calls {
  std::atomic<std::uint64_t> data{0};
  std::atomic<int> errors{0};
  std::atomic<bool> device_gone{false};
  std::atomic<pid_t> thread{0};
  std::atomic<int> policy{-1};
  // Outputs: the most any request said was queued, and what the last said is usual (frames).
  std::atomic<std::size_t> most_queued{0};
  std::atomic<std::size_t> usual_queued{0};
  std::function<void()> in_data;  // set before the stream plays

  void on_data() {
    thread.store(gettid());
    policy.store(sched_getscheduler(0) & ~SCHED_RESET_ON_FORK);
    if (in_data) in_data();
    data.fetch_add(1);
  }
  audio_io::OutputDataCallback output() {
    return audio_io::OutputCallbackF32([this](std::span<float> out, audio_io::OutputRequest request) {
      std::ranges::fill(out, 0.1f);
      if (request.queued > most_queued.load()) most_queued.store(request.queued);
      usual_queued.store(request.usual_queued);
      on_data();
      return out.size();
    });
  }
  audio_io::InputDataCallback input() {
    return audio_io::InputCallbackF32([this](std::span<const float>) { on_data(); });
  }
  audio_io::ErrorCallback error() {
    return [this](const audio_io::StreamError& e) {
      device_gone.store(e.kind == audio_io::StreamError::DeviceNotAvailable);
      errors.fetch_add(1);
    };
  }
};

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Whether this process may make a thread SCHED_FIFO itself (root, or CAP_SYS_NICE and an
// RLIMIT_RTPRIO), asked on a scratch thread.
bool fifo_allowed() {
  bool allowed = false;
  std::thread([&] {
    sched_param param{};
    param.sched_priority = 1;
    allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
  }).join();
  return allowed;
}

class PulseStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = test::SoundServer::start();
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(server_->load_null_sink({name, name}));
    auto made = make_linux_platform();
    ASSERT_TRUE(made) << made.error();
    linux_ = std::move(*made);
  }

  AudioIo& io() { return linux_->platform().audio_io; }

  std::unique_ptr<audio_io::Stream> output(const std::string& sink, Calls& calls) {
    auto built = io().build_output_stream({sink}, {2, 48000}, calls.output(), calls.error());
    EXPECT_TRUE(built) << (built ? "" : built.error().text());
    return built ? std::move(*built) : nullptr;
  }

  // The server's client index of each stream `pactl list short KIND` lists (sink-inputs,
  // source-outputs).
  std::multiset<std::string> stream_clients(const std::string& kind) const {
    std::multiset<std::string> clients;
    auto listed = server_->pactl({"list", "short", kind});
    EXPECT_TRUE(listed) << listed.error();
    std::istringstream lines(listed.value_or(""));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string index, device, client;
      if (fields >> index >> device >> client) clients.insert(client);
    }
    return clients;
  }

  std::unique_ptr<test::SoundServer> server_;
  std::unique_ptr<LinuxPlatform> linux_;
};

// The capture and every output run on one audio thread, real-time where the process may ask
// for it; releasing one stream while all play stops its callbacks at once and no other's.
// The capture has a server connection of its own: PipeWire's pulse server holds recorded
// sound back while anything else for the same client waits to be sent, and the outputs'
// write requests kept a shared connection's capture waiting for seconds on a busy machine.
TEST_F(PulseStreams, ShareOneAudioThreadAndReleaseOneWhileAllPlay) {
  Calls capture_calls, a_calls, b_calls;
  auto capture = io().build_loopback_stream({"a"}, {2, 48000}, capture_calls.input(), capture_calls.error());
  ASSERT_TRUE(capture) << capture.error().text();
  auto a = output("a", a_calls);
  auto b = output("b", b_calls);
  ASSERT_TRUE(a && b);
  for (audio_io::Stream* s : {capture->get(), a.get(), b.get()}) ASSERT_TRUE(s->play());
  ASSERT_TRUE(eventually([&] { return capture_calls.data > 5 && a_calls.data > 5 && b_calls.data > 5; }));

  const pid_t audio_thread = a_calls.thread;
  EXPECT_NE(audio_thread, gettid());
  EXPECT_EQ(b_calls.thread, audio_thread);
  EXPECT_EQ(capture_calls.thread, audio_thread);
  if (fifo_allowed()) {
    EXPECT_EQ(a_calls.policy, SCHED_FIFO);
  }
  const std::multiset<std::string> output_clients = stream_clients("sink-inputs");
  const std::multiset<std::string> capture_clients = stream_clients("source-outputs");
  ASSERT_EQ(output_clients.size(), 2u);
  ASSERT_EQ(capture_clients.size(), 1u);
  EXPECT_EQ(output_clients.count(*output_clients.begin()), 2u) << "the outputs share one connection";
  EXPECT_EQ(output_clients.count(*capture_clients.begin()), 0u) << "the capture shares the outputs' connection";
  // Each output buffer comes with what the server holds ahead of it, in frames: in the steady
  // rhythm the queue (at most 30 ms) less a 10 ms period; never more than the queue.
  constexpr std::size_t kFramesPerMs = 48;
  EXPECT_GT(a_calls.usual_queued, 0u);
  EXPECT_LE(a_calls.usual_queued, 20 * kFramesPerMs);
  EXPECT_LE(a_calls.most_queued, a_calls.usual_queued + 10 * kFramesPerMs);

  a.reset();
  const std::uint64_t a_after_release = a_calls.data;
  const std::uint64_t b_at_release = b_calls.data;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(a_calls.data, a_after_release);
  EXPECT_GT(b_calls.data, b_at_release);
  EXPECT_TRUE(b->pause());
  EXPECT_TRUE(b->play());
  EXPECT_EQ(a_calls.errors + b_calls.errors + capture_calls.errors, 0);
}

// An audio thread that runs away (here: a data callback that keeps the CPU for 300 ms) loses
// its real-time policy at half the RLIMIT_RTTIME bound, instead of the kernel killing the whole
// process at the bound; the stream plays on.
TEST_F(PulseStreams, ARunawayAudioThreadLosesRealTimeAndTheProgramLives) {
  if (!fifo_allowed()) GTEST_SKIP() << "this process may not make a thread real-time";
  Calls calls;
  std::atomic<bool> run_away{false};
  std::atomic<bool> came_back{false};
  calls.in_data = [&] {
    if (!run_away.exchange(false)) return;
    timespec start{};
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    do {
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000 < 300);
    came_back = true;
  };
  auto stream = output("a", calls);
  ASSERT_TRUE(stream && stream->play());
  ASSERT_TRUE(eventually([&] { return calls.data > 5; }));
  ASSERT_EQ(calls.policy, SCHED_FIFO);

  run_away = true;
  ASSERT_TRUE(eventually([&] { return came_back.load(); }));
  const std::uint64_t after = calls.data;
  EXPECT_TRUE(eventually([&] { return calls.data > after + 5; })) << "the stream stopped";
  EXPECT_EQ(calls.policy, SCHED_OTHER);
  EXPECT_EQ(calls.errors, 0);
}

// A sink that goes away ends its stream alone, with one error; play then fails.
TEST_F(PulseStreams, AGoneDeviceEndsOnlyItsStreamWithOneError) {
  auto index = server_->load_null_sink({"gone", "Gone"});
  ASSERT_TRUE(index) << index.error();
  Calls gone_calls, kept_calls;
  auto gone = output("gone", gone_calls);
  auto kept = output("b", kept_calls);
  ASSERT_TRUE(gone && kept);
  ASSERT_TRUE(gone->play());
  ASSERT_TRUE(kept->play());
  ASSERT_TRUE(eventually([&] { return gone_calls.data > 2 && kept_calls.data > 2; }));

  ASSERT_TRUE(server_->unload_module(*index));
  ASSERT_TRUE(eventually([&] { return gone_calls.errors > 0; }));
  EXPECT_TRUE(gone_calls.device_gone);
  const std::uint64_t kept_before = kept_calls.data;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(gone_calls.errors, 1);
  EXPECT_EQ(kept_calls.errors, 0);
  EXPECT_GT(kept_calls.data, kept_before);
  auto played = gone->play();
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error().kind, audio_io::StreamControlError::DeviceNotAvailable);
  EXPECT_TRUE(kept->pause());
}

// A restarted server: every stream of the old one fails once, and a stream built afterwards
// plays on the new one.
TEST_F(PulseStreams, BuildAfterTheServerRestartedJustWorks) {
  Calls capture_calls, a_calls, b_calls;
  auto capture = io().build_loopback_stream({"a"}, {2, 48000}, capture_calls.input(), capture_calls.error());
  ASSERT_TRUE(capture) << capture.error().text();
  auto a = output("a", a_calls);
  auto b = output("b", b_calls);  // never played
  ASSERT_TRUE(a && b);
  ASSERT_TRUE((*capture)->play());
  ASSERT_TRUE(a->play());

  ASSERT_TRUE(server_->restart());
  EXPECT_TRUE(eventually([&] { return capture_calls.errors > 0 && a_calls.errors > 0 && b_calls.errors > 0; }));
  ASSERT_TRUE(server_->load_null_sink({"a", "a"}));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(capture_calls.errors + a_calls.errors + b_calls.errors, 3);
  EXPECT_FALSE(a->pause());

  Calls again_calls;
  auto again = output("a", again_calls);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->play());
  EXPECT_TRUE(eventually([&] { return again_calls.data > 5; }));
  EXPECT_EQ(again_calls.errors, 0);
  // The old streams go after the new one plays: the old loop is theirs alone.
  capture->reset();
  a.reset();
  b.reset();
  const std::uint64_t at = again_calls.data;
  EXPECT_TRUE(eventually([&] { return again_calls.data > at + 5; }));
}

// An audio thread held up longer than an output's queue: the server runs out of its sound,
// and the output counts it.
TEST_F(PulseStreams, AnOutputCountsTheTimesItsQueueRanDry) {
  Calls calls;
  std::atomic<bool> stall{false};
  calls.in_data = [&] {
    if (stall.exchange(false)) std::this_thread::sleep_for(200ms);
  };
  auto out = output("a", calls);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->underrun_count(), 0u);  // paused: nothing asked of it
  ASSERT_TRUE(out->play());
  ASSERT_TRUE(eventually([&] { return calls.data > 10; }));
  const std::uint64_t before = out->underrun_count();
  stall = true;
  EXPECT_TRUE(eventually([&] { return out->underrun_count() > before; }));
}

}  // namespace
}  // namespace sonaquill
