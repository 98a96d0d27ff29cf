/*
 * Tests device lookup and the life of one output stream against a fake audio backend.
 * find_output_device is checked first by a table of device lists, defaults and requests, then on
 * its error paths: no match, a fallback that would land on the captured endpoint, and a failed
 * listing. The DeviceStream tests build a stream through the fake and then drive it with start,
 * pause, unplug, backend failures, drop and the timed auto-stop. Each step checks the shared cells
 * (volume, muted, delay, effect, active, error) against what the fake reports as registered and
 * playing.
 */
#include "audio/device_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "adapters/fake/system/clock.h"
#include "support/audio_fixture.h"

namespace sonaquill {
namespace {

using namespace std::chrono_literals;
using audio_io::BuildStreamError;
using audio_io::DefaultConfigError;
using audio_io::SampleFormat;
using test::endpoint;
using test::key_of;

// One row of the lookup table: the fake's devices in listing order, an optional default output,
// the requested name and the name of the device expected back.
struct FindCase {
  const char* label;
  std::vector<std::optional<std::string>> names;  // listed in this order; nullopt: unreadable
  std::optional<std::string> default_name;
  std::string request;
  std::string expected;  // name of the device found
};

// gtest's printing hook, so a failing row is shown by its label and not by its raw bytes.
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.label; }

class FindOutputDevice : public testing::TestWithParam<FindCase> {};

TEST_P(FindOutputDevice, PicksTheFirstMatchOrTheDefault) {
  const FindCase& c = GetParam();
  fake::FakeAudioIo io;
  // Gives each unreadable device its own key, unreadable0, unreadable1 and so on, so that two of
  // them in one row do not share a key.
  int unreadable = 0;
  for (const auto& name : c.names) {
    if (name) {
      io.add_device(endpoint(*name));
    } else {
      // The key is set but the name is nullopt; the lookup must pass over such an endpoint.
      io.add_device({"unreadable" + std::to_string(unreadable++), std::nullopt});
    }
  }
  // Rows without a default leave the fake with none, so a row that failed to match would get an
  // error and stop at the ASSERT_TRUE below.
  if (c.default_name) io.set_default_output(key_of(*c.default_name));

  // The id only appears in error text; every row here expects a device back.
  auto found = find_output_device(io, "id-1", c.request);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->key, key_of(c.expected));
}

// The rows pin these rules: a match is a substring either way and is case-sensitive; names marked
// 16ch or 16 CH never match by name but can still be the default; an empty request takes the first
// readable non-16ch device; a request that looks virtual takes the first device that looks virtual
// after lower-casing, even if a later one matches exactly.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindOutputDevice,
    testing::Values(
        FindCase{"DeviceNameContainsRequest",
                 {"Headphones", "Speakers (Realtek(R) Audio)"},
                 {},
                 "Speakers",
                 "Speakers (Realtek(R) Audio)"},
        FindCase{
            "RequestContainsDeviceName", {"Headphones", "Speakers"}, {}, "Speakers (Realtek(R) Audio)", "Speakers"},
        FindCase{"NameMatchIsCaseSensitive", {"Speakers (USB)", "Headphones"}, "Headphones", "speakers", "Headphones"},
        FindCase{"NoMatchFallsBackToDefault", {"Speakers", "Headphones"}, "Headphones", "Monitor", "Headphones"},
        FindCase{"EmptyRequestTakesFirstReadableNon16ch",
                 {std::nullopt, "Line 1 (16ch)", "Speakers", "Headphones"},
                 {},
                 "",
                 "Speakers"},
        FindCase{"UnreadableNamesArePassedOver", {std::nullopt, "Speakers"}, {}, "Speakers", "Speakers"},
        FindCase{"SixteenChannelDeviceNeverMatchesByName",
                 {"Line 1 (16ch)", "Speakers"},
                 "Speakers",
                 "Line 1 (16ch)",
                 "Speakers"},
        FindCase{
            "SixteenChannelWithSpaceToo", {"Line 2 (16 CH)", "Speakers"}, "Speakers", "Line 2 (16 CH)", "Speakers"},
        FindCase{"SixteenChannelDeviceCanStillBeTheDefault",
                 {"Line 1 (16ch)"},
                 "Line 1 (16ch)",
                 "Line 1 (16ch)",
                 "Line 1 (16ch)"},
        FindCase{"VirtualRequestTakesFirstVirtualCable",
                 {"Speakers", "CABLE Input (VB-Audio Virtual Cable)", "CABLE Input (Virtual Cable)"},
                 {},
                 "CABLE Input (Virtual Cable)",
                 "CABLE Input (VB-Audio Virtual Cable)"},
        FindCase{"VirtualKeywordsAreLowerCasedFirst",
                 {"Speakers", "SONAQUILL VIRTUAL SPEAKER"},
                 {},
                 "Sonaquill Virtual Speaker",
                 "SONAQUILL VIRTUAL SPEAKER"},
        FindCase{"PlainRequestIgnoresVirtualKeywords",
                 {"CABLE Input (Virtual Cable)", "Headphones"},
                 {},
                 "Headphones",
                 "Headphones"},
        FindCase{"VirtualSixteenChannelIsSkippedToo",
                 {"Virtual Cable (16ch)", "CABLE Input"},
                 {},
                 "Virtual Cable",
                 "CABLE Input"}),
    [](const auto& info) { return std::string(info.param.label); });

// With neither a match nor a default, the error quotes the request and carries the id exactly as
// it was given.
TEST(FindOutputDeviceErrors, NoMatchAndNoDefaultNamesTheRequest) {
  fake::FakeAudioIo io;
  io.add_device(endpoint("Speakers"));
  auto found = find_output_device(io, "{0.0.0.00000000}.{abc}", "Monitor");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "Could not find audio device 'Monitor' (ID: {0.0.0.00000000}.{abc})");
}

// Falling back onto the endpoint that the loopback capture reads would feed the capture its
// own output: the device is not found instead. The capture is asked only for a fallback.
TEST(FindOutputDeviceErrors, NeverFallsBackOntoTheCapturedEndpoint) {
  fake::FakeAudioIo io;
  io.add_device(endpoint("Sonaquill Virtual Speaker"));
  io.add_device(endpoint("Speakers"));
  io.set_default_output(key_of("Sonaquill Virtual Speaker"));
  int asked = 0;
  std::optional<audio_io::Device> captured = audio_io::Device{key_of("Sonaquill Virtual Speaker")};
  // Captures by reference, so reassigning captured below changes what later lookups see without
  // building a new callback.
  const CapturedEndpoint capture = [&] {
    ++asked;
    return captured;
  };

  // Headphones is absent and the default is the captured endpoint, so the fallback is refused and
  // the lookup reports not found.
  auto gone = find_output_device(io, "{h}", "Headphones", capture);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Could not find audio device 'Headphones' (ID: {h})");
  EXPECT_EQ(asked, 1);

  EXPECT_EQ(find_output_device(io, "{s}", "Speakers", capture)->key, key_of("Speakers"));
  EXPECT_EQ(asked, 1) << "a match by name never asks";

  // Once the capture reads Speakers, the default no longer clashes and the fallback goes through;
  // with no captured endpoint at all, after reset, it goes through as well.
  captured = audio_io::Device{key_of("Speakers")};
  EXPECT_EQ(find_output_device(io, "{h}", "Headphones", capture)->key, key_of("Sonaquill Virtual Speaker"));
  captured.reset();
  EXPECT_EQ(find_output_device(io, "{h}", "Headphones", capture)->key, key_of("Sonaquill Virtual Speaker"));
}

// The listing failure wins even though the requested device and a default both exist; only the
// start and the end of the message are pinned, and the end reuses the backend-specific wording.
TEST(FindOutputDeviceErrors, FailedListingCarriesTheLibraryText) {
  fake::FakeAudioIo io;
  io.add_device(endpoint("Speakers"));
  io.set_default_output(key_of("Speakers"));
  io.set_listing_failure("no enumerator");
  auto found = find_output_device(io, "id", "Speakers");
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().starts_with("Failed to enumerate ")) << found.error();
  EXPECT_TRUE(found.error().ends_with(": A backend-specific error has occurred: no enumerator")) << found.error();
}

// Each test gets a fresh fake backend, a shared mix ring and a fake clock; build passes them to
// DeviceStream::build with id "id-" plus the name, and only the volume varies.
class DeviceStreamTest : public testing::Test {
 protected:
  std::expected<DeviceStream, AudioError> build(const std::string& name, float volume = 1.0f) {
    return DeviceStream::build(io, {key_of(name)},
                               {.id = "id-" + name, .name = name, .volume = volume, .ring = mix, .clock = &clock});
  }

  fake::FakeAudioIo io;
  // Held by shared_ptr so that owners can be counted: a built stream's callbacks hold extra
  // references, and a use_count back at 1 shows that they were released.
  std::shared_ptr<MixBuffer> mix = std::make_shared<MixBuffer>();
  fake::FakeClock clock;
};

// Volume 1.5 is clamped to 1.0, a delay of 800 ms to 500 and volume -0.5 to 0.0, while muted and
// effect pass through unchanged; the device's default config of 6 channels, 44100 Hz and I16
// reaches both the record and the fake's stream, which is left paused.
TEST_F(DeviceStreamTest, BuildStoresClampedValuesAndLeavesTheStreamPaused) {
  io.add_device(endpoint("Speakers", {6, 44100, SampleFormat::I16}));
  auto built = DeviceStream::build(io, {key_of("Speakers")},
                                   {.id = "id-Speakers",
                                    .name = "Speakers",
                                    .volume = 1.5f,
                                    .muted = true,
                                    .delay_ms = 800,
                                    .effect = 3,
                                    .ring = mix,
                                    .clock = &clock});
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_EQ(built->device_id, "id-Speakers");
  EXPECT_EQ(built->device_name, "Speakers");
  EXPECT_EQ(built->cells->volume.load(), 1.0f);
  EXPECT_TRUE(built->cells->muted.load());
  EXPECT_EQ(built->cells->delay_ms.load(), 500u);
  EXPECT_EQ(built->cells->effect.load(), 3u);
  EXPECT_FALSE(built->cells->active.load());
  EXPECT_EQ(built->cells->error.get(), std::nullopt);
  EXPECT_EQ(built->channels, 6);
  EXPECT_EQ(built->sample_rate, 44100u);

  auto seen = io.output_stream_on(key_of("Speakers"));
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seen->playing);
  EXPECT_EQ(seen->channels, 6);
  EXPECT_EQ(seen->sample_rate, 44100u);
  EXPECT_EQ(seen->format, SampleFormat::I16);
  EXPECT_FALSE(io.pump(seen->id)) << "a paused stream gets no data callback";

  auto low = build("Speakers", -0.5f);
  ASSERT_TRUE(low);
  EXPECT_EQ(low->cells->volume.load(), 0.0f);
}

// Each pass adds Line Out with another format; every one is rejected as UnsupportedFormat, with
// the format's display name in the text, and no stream stays registered in the fake.
TEST_F(DeviceStreamTest, UnsupportedFormatsFailAndLeaveNothingRunning) {
  for (SampleFormat format : {SampleFormat::I32, SampleFormat::U8, SampleFormat::F64}) {
    io.add_device(endpoint("Line Out", {2, 48000, format}));
    auto built = build("Line Out");
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(),
              (AudioError{AudioError::UnsupportedFormat, "Unsupported sample format " +
                                                             std::string(audio_io::sample_format_name(format)) +
                                                             " for device Line Out"}));
    EXPECT_TRUE(io.streams().empty());
  }
  EXPECT_EQ(audio_io::sample_format_name(SampleFormat::I32), "I32");
}

// The default-config query fails before any stream is built; each library error maps to a fixed
// text, and the backend-specific one appends its detail.
TEST_F(DeviceStreamTest, ConfigFailuresGiveTheLibraryTexts) {
  const std::pair<DefaultConfigError, std::string> cases[] = {
      {{DefaultConfigError::DeviceNotAvailable, {}},
       "The requested device is no longer available. For example, it has been unplugged."},
      {{DefaultConfigError::StreamTypeNotSupported, {}}, "The requested stream type is not supported by the device."},
      {{DefaultConfigError::BackendSpecific, "E_FAIL"}, "A backend-specific error has occurred: E_FAIL"},
  };
  for (const auto& [error, text] : cases) {
    // A device entry whose config query yields this error instead of a config.
    io.add_device({key_of("Speakers"), "Speakers", std::unexpected(error)});
    auto built = build("Speakers");
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(),
              (AudioError{AudioError::StreamInit, "Failed to query default config for Speakers: " + text}));
  }
  EXPECT_TRUE(io.streams().empty());
}

// The config succeeds but stream creation fails; the kind stays StreamInit and the prefix becomes
// "Failed to build stream".
TEST_F(DeviceStreamTest, BuildFailuresGiveTheLibraryTexts) {
  io.add_device(endpoint("Speakers"));
  const std::pair<BuildStreamError, std::string> cases[] = {
      {{BuildStreamError::DeviceNotAvailable, {}},
       "The requested device is no longer available. For example, it has been unplugged."},
      {{BuildStreamError::StreamConfigNotSupported, {}},
       "The requested stream configuration is not supported by the device."},
      {{BuildStreamError::InvalidArgument, {}},
       "The requested device does not support this capability (invalid argument)"},
      {{BuildStreamError::StreamIdOverflow, {}}, "Adding a new stream ID would cause an overflow"},
      {{BuildStreamError::BackendSpecific, "AUDCLNT_E_DEVICE_IN_USE"},
       "A backend-specific error has occurred: AUDCLNT_E_DEVICE_IN_USE"},
  };
  for (const auto& [error, text] : cases) {
    io.set_build_failure(key_of("Speakers"), error);
    auto built = build("Speakers");
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), (AudioError{AudioError::StreamInit, "Failed to build stream for Speakers: " + text}));
  }
  EXPECT_TRUE(io.streams().empty());
  EXPECT_EQ(mix.use_count(), 1) << "a failed build keeps no callback state";
}

// start plays the fake stream, sets active and clears a previously recorded error; pause then
// clears both playing and active.
TEST_F(DeviceStreamTest, StartPlaysSetsActiveAndClearsTheError) {
  io.add_device(endpoint("Speakers"));
  auto built = build("Speakers");
  ASSERT_TRUE(built);
  built->cells->error.set("old failure");
  ASSERT_TRUE(built->start());
  EXPECT_TRUE(built->cells->active.load());
  EXPECT_EQ(built->cells->error.get(), std::nullopt);
  EXPECT_TRUE(io.output_stream_on(key_of("Speakers"))->playing);

  EXPECT_TRUE(built->pause());
  EXPECT_FALSE(built->cells->active.load());
  EXPECT_FALSE(io.output_stream_on(key_of("Speakers"))->playing);

  DeviceStream empty;
  EXPECT_TRUE(empty.start()) << "a record without a stream starts as a no-op";
}

// Unplugging while playing fires the error callback: it clears active, records the library's text
// and stops any further data callback.
TEST_F(DeviceStreamTest, DeviceGoneWhilePlayingKillsTheStreamAndStartFailsKeepingTheRecord) {
  io.add_device(endpoint("Speakers"));
  auto built = build("Speakers");
  ASSERT_TRUE(built && built->start());
  const auto id = io.output_stream_on(key_of("Speakers"))->id;

  io.unplug(key_of("Speakers"));
  EXPECT_FALSE(built->cells->active.load());
  EXPECT_EQ(built->cells->error.get(),
            "The requested device is no longer available. For example, it has been unplugged.");
  EXPECT_FALSE(io.pump(id)) << "no data callback after the error";

  // A later start fails with StreamInit and the play error's text, yet the record keeps its stream
  // pointer and its recorded error, and pause fails as well.
  auto started = built->start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), (AudioError{AudioError::StreamInit,
                                         "Failed to start stream on Speakers: the device associated with the stream "
                                         "is no longer available"}));
  EXPECT_NE(built->stream, nullptr);
  EXPECT_FALSE(built->cells->active.load());
  EXPECT_TRUE(built->cells->error.get().has_value());
  EXPECT_FALSE(built->pause()) << "pause fails on a dead stream too";
}

// The error callback stores the description of any stream error that arrives, here a
// backend-specific one with its detail.
TEST_F(DeviceStreamTest, BackendFailureWhilePlayingIsRecordedWithItsDescription) {
  io.add_device(endpoint("Speakers"));
  auto built = build("Speakers");
  ASSERT_TRUE(built && built->start());
  io.fail_streams(key_of("Speakers"), AudioStreamError::backend_specific("AUDCLNT_E_SERVICE_NOT_RUNNING"));
  EXPECT_EQ(built->cells->error.get(), "A backend-specific error has occurred: AUDCLNT_E_SERVICE_NOT_RUNNING");
}

// When play itself is refused, start fails, leaves the recorded error as it was and keeps active
// false and the fake stream paused.
TEST_F(DeviceStreamTest, RefusedPlayLeavesTheRecordPaused) {
  io.add_device(endpoint("Speakers"));
  auto built = build("Speakers");
  ASSERT_TRUE(built);
  built->cells->error.set("kept");
  io.set_play_failure(key_of("Speakers"), audio_io::StreamControlError{});
  EXPECT_FALSE(built->start());
  EXPECT_FALSE(built->cells->active.load());
  EXPECT_EQ(built->cells->error.get(), "kept");
  EXPECT_FALSE(io.output_stream_on(key_of("Speakers"))->playing);
}

// The pause failure does not stop drop from releasing: the stream leaves the fake, the cells
// expire and the mix ring is back to a single owner.
TEST_F(DeviceStreamTest, DropReleasesTheStreamAndItsCallbacks) {
  io.add_device(endpoint("Speakers"));
  io.set_pause_failure(key_of("Speakers"), audio_io::StreamControlError{});  // released all the same
  auto built = build("Speakers");
  ASSERT_TRUE(built && built->start());
  // Watches the cells without keeping them alive, so expiry shows that every holder is gone.
  std::weak_ptr<StreamCells> cells = built->cells;

  DeviceStream::drop(*std::move(built));
  EXPECT_TRUE(io.streams().empty());
  EXPECT_TRUE(cells.expired()) << "the callbacks, which hold the cells, are gone";
  EXPECT_EQ(mix.use_count(), 1);
}

// Runs once with a working pause and once with a failing one; the release comes either way after a
// single 2500 ms sleep.
TEST_F(DeviceStreamTest, AutoStopReleasesAfterTwoAndAHalfSecondsEvenWhenPauseFails) {
  for (bool pause_fails : {false, true}) {
    io.add_device(endpoint("Speakers"));
    io.set_pause_failure(key_of("Speakers"),
                         pause_fails ? std::optional(audio_io::StreamControlError{}) : std::nullopt);
    auto built = build("Speakers");
    ASSERT_TRUE(built && built->start());
    std::shared_ptr<StreamCells> cells = built->cells;

    // A local clock with auto-advance off, so the stopper's sleep blocks until the test moves time
    // by hand.
    fake::FakeClock clock;
    clock.set_auto_advance(false);
    std::thread stopper(test_stream_auto_stop, *std::move(built), std::ref(clock));
    // Waits until the stopper thread is asleep, so that the advances below happen during its
    // sleep.
    clock.wait_for_sleepers(1);
    // One millisecond short of the sleep, so the stream must still be registered.
    clock.advance(2499ms);
    EXPECT_EQ(io.streams().size(), 1u) << "still playing before 2.5 s";
    clock.advance(1ms);
    stopper.join();

    EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::nanoseconds>{2500ms});
    EXPECT_TRUE(io.streams().empty());
    EXPECT_EQ(cells->active.load(), pause_fails) << "active is cleared only by a successful pause";
  }
}

}  // namespace
}  // namespace sonaquill
