// The Sonaquill side of bench/combine_sink_vs_sonaquill.sh and
// bench/steadiness_vs_server_modules.sh, against the sound server that PULSE_SERVER names:
//   route_harness route SINK[@MS]...     routes the default sink to the virtual speaker and
//                                        plays it on the sinks (each with a sync delay of MS),
//                                        as the program does, until SIGTERM or SIGINT; prints
//                                        "routing" once it plays
//   route_harness play SECONDS [MS]      plays a 440 Hz tone to the default sink, asking for
//                                        MS of latency (default: the server's choice)
//   route_harness latency SECONDS FROM TO  plays 5 ms clicks every 250 ms to the default sink
//                                        and prints the p50 and p95 of how much later each
//                                        is heard on source TO than on source FROM, in ms
//   route_harness steadiness SECONDS SOURCE CHANNELS TRACKS [PAIRS]
//                                        plays noise to the virtual speaker, records SOURCE
//                                        (CHANNELS channels) for SECONDS after every track
//                                        sounds, and prints each track's gaps and latency
//                                        against the first one. TRACKS: NAME:CHANNEL,... (the
//                                        input first); PAIRS: A:B:MS,... (B should be MS
//                                        later than A)
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapters/linux/platform.h"
#include "commands/app_state.h"
#include "commands/device_list_commands.h"
#include "commands/device_tuning_commands.h"
#include "commands/routing.h"
#include "system/sound_probe.h"
#include "system/steadiness_probe.h"

namespace {

// Every stream in this file runs at this rate, so the quiet threshold and onset times in on_read
// and the click timing in latency are counted in frames of it.
constexpr std::uint32_t kRate = 48000;

// Takes each argument as SINK or SINK@MS, selects the sink and sets its delay, turns on routing,
// then blocks until SIGTERM or SIGINT; any failing step prints a message and returns 1.
int route(const std::vector<std::string>& sinks) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocking these signals before the platform starts its threads means no thread takes their
  // default action, so they stay pending for the sigwait at the end.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // every thread started below inherits it

  auto made = sonaquill::make_linux_platform();
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    return 1;
  }
  sonaquill::AppState state((*made)->platform(), {}, 1.0f, false, sonaquill::ToneType::SystemLoopback);
  if (!sonaquill::list_audio_devices(state)) return 1;
  for (const std::string& entry : sinks) {
    // With no '@', at is npos and substr(0, npos) keeps the whole entry as the sink name; "spk@40"
    // gives sink "spk" and a delay of 40 ms, and a delay that is not a number makes stoul throw.
    const std::size_t at = entry.find('@');
    const std::string sink = entry.substr(0, at);
    if (!sonaquill::select_output_device(state, sink)) {
      std::fprintf(stderr, "no sink %s\n", sink.c_str());
      return 1;
    }
    if (at != std::string::npos &&
        !sonaquill::set_device_delay(state, sink, static_cast<std::uint32_t>(std::stoul(entry.substr(at + 1))))) {
      std::fprintf(stderr, "cannot delay %s\n", sink.c_str());
      return 1;
    }
  }
  auto routed = sonaquill::activate_sonaquill_routing(state);
  if (!routed) {
    std::fprintf(stderr, "%s\n", routed.error().display().c_str());
    return 1;
  }
  std::printf("routing %llu streams\n", static_cast<unsigned long long>(routed->active_stream_count));
  // stdout is fully buffered when it is a pipe, so without the flush a script reading for
  // "routing" could wait until the process exits.
  std::fflush(stdout);
  int signal = 0;
  // Returns only once one of the two blocked signals arrives; the routing state is then destroyed
  // as the function returns.
  sigwait(&stop, &signal);
  return 0;
}

// With latency_ms 0 or below, no buffer attributes are passed and the server picks every size
// itself.
int play(double seconds, int latency_ms) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 2};
  // PulseAudio reads (uint32_t)-1 in a pa_buffer_attr field as "server's choice", so only tlength
  // is set below.
  const auto unset = static_cast<std::uint32_t>(-1);
  pa_buffer_attr attr{unset, unset, unset, unset, unset};
  // tlength is in bytes: 20 ms of stereo float at 48 kHz is 960 frames of 8 bytes, 7680 bytes.
  if (latency_ms > 0) attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(latency_ms * 1000ULL, &spec));
  int error = 0;
  pa_simple* out = pa_simple_new(nullptr, "bench-player", PA_STREAM_PLAYBACK, nullptr, "tone", &spec, nullptr,
                                 latency_ms > 0 ? &attr : nullptr, &error);
  if (out == nullptr) {
    std::fprintf(stderr, "cannot play: %s\n", pa_strerror(error));
    return 1;
  }
  // One chunk is 10 ms: 480 stereo frames, 960 floats.
  std::vector<float> chunk(2 * kRate / 100);
  const auto total = static_cast<std::uint64_t>(seconds * kRate);
  // n counts frames across chunks, so the sine's phase runs on without a jump; whole chunks are
  // written, so 1.001 s (48048 frames) plays up to 48480 frames.
  for (std::uint64_t n = 0; n < total;) {
    for (std::size_t i = 0; i < chunk.size() / 2; ++i, ++n) {
      chunk[2 * i] = chunk[2 * i + 1] = 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * n / kRate));
    }
    // pa_simple_write blocks until the server has room, which paces the loop; a write error just
    // ends playback and still returns 0.
    if (pa_simple_write(out, chunk.data(), chunk.size() * sizeof(float), &error) < 0) break;
  }
  pa_simple_free(out);
  return 0;
}

// Records one source with the server's timing, and notes when each click began there, in
// microseconds of the real-time clock.
struct Track {
  pa_stream* stream = nullptr;
  // Count of samples in a row below the click threshold.
  std::uint64_t quiet = 0;
  // Times, in microseconds of the real-time clock, at which a click began on this source, in the
  // order heard.
  std::vector<pa_usec_t> onsets;
};

struct Latency {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  // Index 0 records the FROM source and index 1 the TO source.
  Track tracks[2];
};

void on_read(pa_stream* stream, std::size_t, void* userdata) {
  auto* track = static_cast<Track*>(userdata);
  const void* data = nullptr;
  std::size_t bytes = 0;
  // A peek with data null and bytes above zero is a hole in the stream; it is skipped but still
  // dropped so the read index moves on.
  while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
    pa_usec_t age = 0;
    int negative = 0;
    // How old the first sample of this fragment is: the stream's latency at the read index.
    if (data != nullptr && pa_stream_get_latency(stream, &age, &negative) == 0) {
      // A negative latency is taken as zero, so first is then the current time.
      const pa_usec_t first = pa_rtclock_now() - (negative ? 0 : age);
      const auto* samples = static_cast<const float*>(data);
      for (std::size_t i = 0; i < bytes / sizeof(float); ++i) {
        if (std::fabs(samples[i]) > 0.05f) {
          // A loud sample starts a new onset only after more than kRate / 20 = 2400 quiet samples
          // (50 ms), so the zero crossings inside one 5 ms click never count twice; sample i is i
          // * 1e6 / 48000 us later, e.g. i = 480 is 10000 us.
          if (track->quiet > kRate / 20) track->onsets.push_back(first + i * 1'000'000 / kRate);
          track->quiet = 0;
        } else {
          ++track->quiet;
        }
      }
    }
    pa_stream_drop(stream);
  }
}

int latency(double seconds, const std::string& from, const std::string& to) {
  Latency m;
  m.loop = pa_threaded_mainloop_new();
  m.context = pa_context_new(pa_threaded_mainloop_get_api(m.loop), "bench-latency");
  // The callback only wakes the waiter; the loop below reads the state again each time it wakes.
  pa_context_set_state_callback(
      m.context,
      [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
      m.loop);
  pa_context_connect(m.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
  pa_threaded_mainloop_start(m.loop);
  pa_threaded_mainloop_lock(m.loop);
  // The mainloop lock is held here, and pa_threaded_mainloop_wait releases it while it sleeps so
  // the loop thread can run the callback.
  while (pa_context_get_state(m.context) != PA_CONTEXT_READY) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m.context))) {
      std::fprintf(stderr, "cannot connect\n");
      return 1;
    }
    pa_threaded_mainloop_wait(m.loop);
  }
  const pa_sample_spec mono{PA_SAMPLE_FLOAT32NE, kRate, 1};
  const std::string sources[2] = {from, to};
  for (int i = 0; i < 2; ++i) {
    m.tracks[i].stream = pa_stream_new(m.context, "latency probe", &mono, nullptr);
    pa_stream_set_read_callback(m.tracks[i].stream, on_read, &m.tracks[i]);
    pa_buffer_attr attr{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                        static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(pa_usec_to_bytes(5000, &mono))};
    pa_stream_connect_record(m.tracks[i].stream, sources[i].c_str(), &attr,
                             static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING |
                                                            PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY));
  }
  pa_threaded_mainloop_unlock(m.loop);

  std::thread player([seconds] {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 2};
    int error = 0;
    pa_simple* out =
        pa_simple_new(nullptr, "bench-clicks", PA_STREAM_PLAYBACK, nullptr, "clicks", &spec, nullptr, nullptr, &error);
    if (out == nullptr) return;
    std::vector<float> chunk(2 * kRate / 100);
    const auto total = static_cast<std::uint64_t>(seconds * kRate);
    for (std::uint64_t n = 0; n < total;) {
      for (std::size_t i = 0; i < chunk.size() / 2; ++i, ++n) {
        // A click is the first kRate / 200 = 240 frames (5 ms) of every kRate / 4 = 12000 frames
        // (250 ms).
        const bool on = n % (kRate / 4) < kRate / 200;
        chunk[2 * i] = chunk[2 * i + 1] =
            on ? 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 3000.0 * n / kRate)) : 0.0f;
      }
      if (pa_simple_write(out, chunk.data(), chunk.size() * sizeof(float), &error) < 0) break;
    }
    pa_simple_drain(out, &error);
    pa_simple_free(out);
  });
  // The player drains before it ends, and the 500 ms sleep after the join leaves time for the last
  // click to reach both recordings.
  player.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // Taking the lock stops the read callbacks from adding onsets while they are matched below.
  pa_threaded_mainloop_lock(m.loop);
  std::vector<double> delays;
  // Each FROM onset is paired with the first TO onset at or after it and less than 200 ms later; a
  // FROM onset with none is left out of the figures.
  for (pa_usec_t onset : m.tracks[0].onsets) {
    for (pa_usec_t heard : m.tracks[1].onsets) {
      if (heard >= onset && heard - onset < 200'000) {
        delays.push_back(static_cast<double>(heard - onset) / 1000.0);
        break;
      }
    }
  }
  for (Track& track : m.tracks) pa_stream_disconnect(track.stream);
  pa_context_disconnect(m.context);
  pa_threaded_mainloop_unlock(m.loop);
  pa_threaded_mainloop_stop(m.loop);

  if (delays.empty()) {
    std::fprintf(stderr, "no click was heard on %s\n", to.c_str());
    return 1;
  }
  std::ranges::sort(delays);
  auto percentile = [&](double p) {
    // Index p * size is clamped to the last element: with 20 delays, p = 0.95 gives index 19 and p
    // = 0.5 gives index 10.
    return delays[std::min(delays.size() - 1, static_cast<std::size_t>(p * delays.size()))];
  };
  std::printf("clicks %zu p50 %.1f p95 %.1f max %.1f\n", delays.size(), percentile(0.5), percentile(0.95),
              delays.back());
  return 0;
}

// Empty parts are dropped, so "a,,b" yields two parts and a trailing separator changes nothing.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// Malformed TRACKS or PAIRS text returns 2; failures to start the player or recorder, or a silent
// track, return 1.
int steadiness(double seconds, const std::string& source, int channels, const std::string& tracks_text,
               const std::string& pairs_text) {
  namespace t = sonaquill::test;
  std::vector<std::string> names;
  std::vector<int> kept;
  // Tracks keep their order: recorder track i is names[i], so the first entry is the input the
  // others are measured against.
  for (const std::string& track : split(tracks_text, ',')) {
    const std::vector<std::string> parts = split(track, ':');
    if (parts.size() != 2) return 2;
    names.push_back(parts[0]);
    kept.push_back(std::stoi(parts[1]));
  }
  // At least one track besides the input is needed to have anything to analyse.
  if (names.size() < 2) return 2;
  auto player = t::SignalPlayer::start("sonaquill_virtual_speaker", t::steadiness_noise);
  if (!player) {
    std::fprintf(stderr, "%s\n", player.error().c_str());
    return 1;
  }
  auto recorder = t::BusRecorder::start(source, channels, kept);
  if (!recorder) {
    std::fprintf(stderr, "%s\n", recorder.error().c_str());
    return 1;
  }
  if (!(*recorder)->wait_for_all(0, 10'000)) {
    std::fprintf(stderr, "not every track sounded within 10 s\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // The measured span starts 2 s after every track has sounded, at the recorder's size then, and
  // runs for SECONDS.
  const std::size_t from = (*recorder)->size();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const std::size_t to = (*recorder)->size();
  player->reset();

  t::SteadinessOptions options;
  options.from = from;
  // Every track is read up to the same end, to, and options.from marks where measuring starts
  // within it.
  const std::vector<float> input = (*recorder)->samples(0, 0, to);
  std::vector<t::TrackFigures> figures;
  for (std::size_t i = 1; i < names.size(); ++i)
    figures.push_back(t::analyse_track(names[i], input, (*recorder)->samples(i, 0, to), options));
  recorder->reset();
  // The measured time is the frame count divided by kRate, e.g. 480000 frames print as 10 s.
  std::printf("%.0f s measured; the player's own gaps: %zu\n%s", static_cast<double>(to - from) / kRate,
              t::silent_runs(input, options).size(), t::describe(figures).c_str());
  auto find = [&](const std::string& name) {
    return std::ranges::find_if(figures, [&](const t::TrackFigures& f) { return f.name == name; });
  };
  for (const std::string& pair : split(pairs_text, ',')) {
    const std::vector<std::string> parts = split(pair, ':');
    // A pair with other than three parts or a name not among the analysed tracks returns 2, after
    // the track figures have been printed.
    if (parts.size() != 3 || find(parts[0]) == figures.end() || find(parts[1]) == figures.end()) return 2;
    const double offset = std::stod(parts[2]);
    const t::PairFigures p = t::compare_pair(*find(parts[0]), *find(parts[1]), offset);
    std::printf("%s - %s - %.0f ms: max |error| %.2f ms, median %.2f ms, over %zu windows\n", parts[1].c_str(),
                parts[0].c_str(), offset, p.max_error_ms, p.median_error_ms, p.compared);
  }
  return 0;
}

}  // namespace

// Chooses the mode by its first word and argument count; anything else prints the usage line and
// returns 2, and a number that does not parse makes stod or stoi throw.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "route") return route({args.begin() + 1, args.end()});
  if ((args.size() == 2 || args.size() == 3) && args[0] == "play") {
    return play(std::stod(args[1]), args.size() == 3 ? std::stoi(args[2]) : 0);
  }
  if (args.size() == 4 && args[0] == "latency") return latency(std::stod(args[1]), args[2], args[3]);
  if ((args.size() == 5 || args.size() == 6) && args[0] == "steadiness") {
    return steadiness(std::stod(args[1]), args[2], std::stoi(args[3]), args[4], args.size() == 6 ? args[5] : "");
  }
  std::fprintf(stderr,
               "usage: route_harness route SINK[@MS]... | play SECONDS [MS] | latency SECONDS FROM_SOURCE TO_SOURCE"
               " | steadiness SECONDS SOURCE CHANNELS NAME:CHANNEL,... [A:B:MS,...]\n");
  return 2;
}
