/*
 * Tests enumerate_output_devices against scripted fake Core Audio and policy-config objects, and
 * tests classify_endpoint on its own. The fixture puts an endpoint list into the fake's script and
 * runs one enumeration. It then checks the resulting device records together with what the fakes
 * recorded: property reads, policy calls, hidden endpoints and live objects. The cases cover
 * display-name fallback, renaming of virtual endpoints, hiding of 16-channel and unwanted
 * endpoints, the classifier's row order, default flags, volume and mute, skipped endpoints, and
 * failures before the first endpoint.
 */
#include "endpoints/endpoint_enumeration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "adapters/fake/sound/core_audio.h"
#include "adapters/fake/sound/policy_config.h"
#include "endpoints/endpoint_classification.h"

namespace sonaquill {
namespace {

using fake::FakeCoreAudio;
using fake::FakeEndpoint;
using fake::FakePolicyConfig;
using fake::make_endpoint;
using fake::unreadable;

// Puts the tail inside the fixed id prefix, so test ids differ only in the braced part; for
// example "a" gives "{0.0.0.00000000}.{a}".
std::string endpoint_id(std::string_view guid) { return "{0.0.0.00000000}.{" + std::string(guid) + "}"; }

class EnumerationTest : public testing::Test {
 protected:
  // Replaces only the endpoint list in the fake's script; default ids and other fields already set
  // there are kept.
  void set_endpoints(std::vector<FakeEndpoint> endpoints) {
    core_audio.edit([&](auto& script) { script.endpoints = std::move(endpoints); });
  }

  // A failed enumeration records a test failure with its error detail and returns an empty list,
  // so the calling test continues and fails on its own checks.
  std::vector<AudioDevice> devices() {
    auto result = enumerate_output_devices(core_audio, policy);
    EXPECT_TRUE(result) << (result ? "" : result.error().detail);
    return result.value_or(std::vector<AudioDevice>{});
  }

  // If the count is not one, the test fails; an empty list returns a default AudioDevice instead
  // of reading past the end.
  AudioDevice only_device(FakeEndpoint endpoint) {
    set_endpoints({std::move(endpoint)});
    auto list = devices();
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? AudioDevice{} : list[0];
  }

  // Both fakes live for the whole test, so hidden endpoints, recorded calls and property reads
  // from one enumeration are still there for the next.
  FakeCoreAudio core_audio;
  FakePolicyConfig policy;
};

TEST_F(EnumerationTest, NoEndpointGivesEmptyList) { EXPECT_TRUE(devices().empty()); }

// The record is compared as a whole, so every field not set in expected must stay at its default.
// The speakers form factor together with the name leads to AuxLine.
TEST_F(EnumerationTest, ListedRecordCarriesReadValuesAndFixedOnes) {
  FakeEndpoint e = make_endpoint(endpoint_id("a"), "Speakers (Realtek(R) Audio)");
  e.form_factor = std::optional<std::uint32_t>(kFormFactorSpeakers);
  e.volume = 0.25f;
  e.mute = true;
  // Slot 0 of default_ids is the console default (see DefaultFlagsCompareIdsByteForByte), so this
  // endpoint gets is_default.
  core_audio.edit([](auto& script) { script.default_ids[0] = endpoint_id("a"); });

  AudioDevice expected;
  expected.id = endpoint_id("a");
  expected.name = "Speakers (Realtek(R) Audio)";
  expected.device_type = DeviceType::AuxLine;
  expected.is_default = true;
  expected.system_volume = 0.25f;
  expected.system_mute = true;
  EXPECT_EQ(only_device(e), expected);
}

TEST_F(EnumerationTest, DisplayNameRules) {
  // Each case sets both name properties and states the listed name and whether the interface
  // friendly name was read at all.
  struct Case {
    const char* label;
    fake::FakeProperty<std::string> friendly;
    fake::FakeProperty<std::string> interface_name;
    const char* name;
    bool reads_interface_name;
  };
  // An empty optional stands for a value that does not convert, and unreadable<> for a failed
  // read. Only a failed read of the friendly name falls back to the interface name. A result made
  // only of blanks, Unicode blanks included, becomes the fixed unknown name, while a name with
  // text keeps its surrounding blanks.
  const Case cases[] = {
      {"blank friendly name", std::optional<std::string>("   "), std::optional<std::string>("Realtek Audio"),
       "Unknown Output Device", false},
      {"Unicode blanks only", std::optional<std::string>("\u00A0\u3000\t"), std::optional<std::string>("Realtek Audio"),
       "Unknown Output Device", false},
      {"unconvertible friendly name", std::optional<std::string>(), std::optional<std::string>("Realtek Audio"),
       "Unknown Output Device", false},
      {"blanks around kept", std::optional<std::string>("  Desk Speakers "), unreadable<std::string>(),
       "  Desk Speakers ", false},
      {"unreadable friendly name", unreadable<std::string>(), std::optional<std::string>("Realtek Audio"),
       "Realtek Audio", true},
      {"unreadable both", unreadable<std::string>(), unreadable<std::string>(), "Unknown Output Device", true},
      {"unreadable friendly, blank interface", unreadable<std::string>(), std::optional<std::string>(" "),
       "Unknown Output Device", true},
  };
  for (const Case& c : cases) {
    // A fresh fake per case keeps property_reads limited to this case's reads.
    FakeCoreAudio fresh;
    FakeEndpoint e;
    e.id = endpoint_id("n");
    e.friendly_name = c.friendly;
    e.interface_friendly_name = c.interface_name;
    fresh.edit([&](auto& script) { script.endpoints = {e}; });
    auto list = enumerate_output_devices(fresh, policy);
    ASSERT_TRUE(list && list->size() == 1) << c.label;
    EXPECT_EQ((*list)[0].name, c.name) << c.label;
    bool read = false;
    // Any read of the interface friendly name, for any endpoint id, counts as read.
    for (const auto& [id, key] : fresh.property_reads()) read |= key == EndpointProperty::InterfaceFriendlyName;
    EXPECT_EQ(read, c.reads_interface_name) << c.label;
  }
}

// When the property store cannot be opened, nothing is read, so neither name nor type can be
// known. An id that would make classify_endpoint return Virtual does not change that.
TEST_F(EnumerationTest, UnopenablePropertyStoreGivesUnknownEvenForProductId) {
  FakeEndpoint e = make_endpoint(endpoint_id("sonaquill-virtual"), "Sonaquill Virtual Speaker");
  e.property_store_error = WindowsError{hresult(0x80070005), "Access is denied.\r\n"};
  AudioDevice device = only_device(e);
  EXPECT_EQ(device.name, "Unknown Output Device");
  EXPECT_EQ(device.device_type, DeviceType::Unknown);
  EXPECT_TRUE(core_audio.property_reads().empty());
}

TEST_F(EnumerationTest, VirtualEndpointsGetTheProductNameUnlessTheyCarryIt) {
  struct Case {
    const char* name;
    const char* id;
    const char* listed_as;
  };
  // A virtual endpoint, found by name or by id, is listed under the product name unless its name
  // already contains sonaquill in any case. The last row keeps its own name. Renaming makes no
  // policy-config call.
  const Case cases[] = {
      {"Virtual Cable A", "a", "Sonaquill Virtual Speaker"},
      {"CABLE Input (VB-Audio Virtual Cable)", "b", "Sonaquill Virtual Speaker"},
      {"Speakers", "sonaquill-endpoint", "Sonaquill Virtual Speaker"},  // virtual by its id
      {"SONAQUILL Loopback", "c", "SONAQUILL Loopback"},
  };
  for (const Case& c : cases) {
    AudioDevice device = only_device(make_endpoint(endpoint_id(c.id), c.name));
    EXPECT_EQ(device.device_type, DeviceType::Virtual) << c.name;
    EXPECT_EQ(device.name, c.listed_as) << c.name;
  }
  EXPECT_TRUE(policy.calls().empty());
}

TEST_F(EnumerationTest, SixteenChannelAndUnwantedEndpointsAreHiddenAndLeftOut) {
  // Endpoints 1 and 3 are dropped for their 16-channel names. Endpoint 2 has the same kind of name
  // but is renamed to the product name before that check, so it stays. The id tail 5565f021 drops
  // an endpoint whatever its letter case or its place in the id.
  set_endpoints({
      make_endpoint(endpoint_id("1"), "Sonaquill Virtual 16ch"),  // hidden
      make_endpoint(endpoint_id("2"), "Cable 16ch"),              // renamed first, so listed
      make_endpoint(endpoint_id("3"), "Speakers 16 CH"),          // hidden
      make_endpoint(endpoint_id("5565F021-aaaa"), "Cable 16ch"),  // renamed, hidden by its id
      make_endpoint(endpoint_id("x-5565f021"), "Speakers"),       // hidden by its id
      make_endpoint(endpoint_id("4"), "Headphones"),
  });
  std::vector<std::string> listed;
  for (const AudioDevice& d : devices()) listed.push_back(d.id + " " + d.name);
  EXPECT_EQ(listed, (std::vector<std::string>{endpoint_id("2") + " Sonaquill Virtual Speaker",
                                              endpoint_id("4") + " Headphones"}));
  // Every endpoint left out is also sent to the policy config to be hidden.
  EXPECT_EQ(policy.hidden_endpoints(),
            (std::set<std::string>{endpoint_id("1"), endpoint_id("3"), endpoint_id("5565F021-aaaa"),
                                   endpoint_id("x-5565f021")}));

  // Shown again by the user: hidden again by the next enumeration; a refused hiding still
  // leaves the endpoint out.
  fake::FakePolicyConfigScript refusing;
  // Hiding is refused from here on, yet the same two endpoints are listed. The call count covers
  // the hiding requests the fake recorded, and live_objects of 0 means no policy object outlives
  // an enumeration, even when hiding is refused.
  refusing.set_visibility_result = hresult(0x80070005);
  policy.set_script(refusing);
  EXPECT_EQ(devices().size(), 2u);
  EXPECT_EQ(policy.calls().size(), 8u);
  EXPECT_EQ(policy.live_objects(), 0);
}

// Rows in the trailing comments: 1 Virtual, 2 Bluetooth, 3 Usb, 4 HDMI/DisplayPort, 5 Headset, 6
// AuxLine, and Unknown when none matches. Form factors join rows: SPDIF row 4, headset and
// headphones row 5, speakers and line level row 6. In each pair case both rows match, so only
// their order decides the type.
TEST(ClassifyEndpoint, FirstMatchingRowWins) {
  struct Case {
    const char* name;
    const char* id;
    const char* enumerator;
    std::uint32_t form_factor;
    DeviceType type;
  };
  const Case cases[] = {
      {"speakers (usb audio)", "{x}", "", kFormFactorSpeakers, DeviceType::Usb},                    // row 3 before 6
      {"realtek hdmi output", "{x}", "hdaudio", kFormFactorSpeakers, DeviceType::HdmiDisplayPort},  // 4 before 6
      {"digital output", "{x}", "hdaudio", kFormFactorSpdif, DeviceType::HdmiDisplayPort},
      {"headphones (bluetooth)", "{x}", "", kFormFactorHeadphones, DeviceType::Bluetooth},
      {"headset", "{x}", "usb", kFormFactorHeadset, DeviceType::Usb},  // 3 before 5
      {"ear thing", "{x}", "bthhfenum", 0, DeviceType::Bluetooth},
      {"galaxy buds", "{x}", "", 0, DeviceType::Bluetooth},
      {"virtual usb cable", "{x}", "usb", 0, DeviceType::Virtual},  // 1 before 3
      {"speakers", "{x}.{audiorelay}", "", 0, DeviceType::Virtual},
      {"vb-audio voicemeeter vaio", "{x}", "", 0, DeviceType::Virtual},
      {"lg ultrafine (nvidia high definition audio)", "{x}", "", 0, DeviceType::HdmiDisplayPort},
      {"monitor", "{x}", "", kFormFactorHeadset, DeviceType::Headset},
      {"gaming headphone", "{x}", "", 0, DeviceType::Headset},
      {"line out", "{x}", "", 0, DeviceType::AuxLine},
      {"output", "{x}", "", kFormFactorLineLevel, DeviceType::AuxLine},
      {"output", "{x}", "", 0, DeviceType::Unknown},
      // Each row against the next one: both tests hold, the earlier row decides.
      {"usb audio", "{x}", "bthenum", 0, DeviceType::Bluetooth},                          // 2 before 3
      {"hdmi headphone", "{x}", "", kFormFactorHeadphones, DeviceType::HdmiDisplayPort},  // 4 before 5
      {"speakers", "{x}", "", kFormFactorSpdif, DeviceType::HdmiDisplayPort},             // 4 before 6
      {"headphone speakers", "{x}", "", kFormFactorSpeakers, DeviceType::Headset},        // 5 before 6
      {"speakers", "{x}", "", kFormFactorHeadset, DeviceType::Headset},                   // 5 before 6
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_endpoint(c.name, c.id, c.enumerator, c.form_factor), c.type) << c.name;
  }
}

// Each word is placed inside other text in exactly one field, while the other fields stay neutral.
// This shows its row matches by substring in that field alone.
TEST(ClassifyEndpoint, EveryWordOfEveryRow) {
  enum Field { Name, Id, Enumerator };
  struct Case {
    Field field;
    const char* word;
    DeviceType type;
  };
  const Case cases[] = {
      {Name, "virtual", DeviceType::Virtual},
      {Name, "audiorelay", DeviceType::Virtual},
      {Name, "sonaquill", DeviceType::Virtual},
      {Name, "cable", DeviceType::Virtual},
      {Name, "voicemeeter", DeviceType::Virtual},
      {Id, "audiorelay", DeviceType::Virtual},
      {Id, "sonaquill", DeviceType::Virtual},
      {Enumerator, "bth", DeviceType::Bluetooth},
      {Id, "bthenum", DeviceType::Bluetooth},
      {Id, "bluetooth", DeviceType::Bluetooth},
      {Name, "bluetooth", DeviceType::Bluetooth},
      {Name, "hands-free", DeviceType::Bluetooth},
      {Name, "airpods", DeviceType::Bluetooth},
      {Name, "wh-1000", DeviceType::Bluetooth},
      {Name, "buds", DeviceType::Bluetooth},
      {Name, "wireless stereo", DeviceType::Bluetooth},
      {Enumerator, "usb", DeviceType::Usb},
      {Id, "usb", DeviceType::Usb},
      {Name, "usb", DeviceType::Usb},
      {Name, "hdmi", DeviceType::HdmiDisplayPort},
      {Name, "displayport", DeviceType::HdmiDisplayPort},
      {Name, "nvidia", DeviceType::HdmiDisplayPort},
      {Name, "amd high definition", DeviceType::HdmiDisplayPort},
      {Name, "intel(r) display", DeviceType::HdmiDisplayPort},
      {Name, "headset", DeviceType::Headset},
      {Name, "headphone", DeviceType::Headset},
      {Name, "speakers", DeviceType::AuxLine},
      {Name, "realtek", DeviceType::AuxLine},
      {Name, "line out", DeviceType::AuxLine},
      {Name, "aux", DeviceType::AuxLine},
  };
  for (const Case& c : cases) {
    // The word inside other text, in a field that holds nothing else any row looks for.
    const std::string inside = std::string("x ") + c.word + " y";
    const std::string name = c.field == Name ? inside : "output";
    const std::string id = c.field == Id ? inside : "{0.0.0.00000000}.{1}";
    const std::string enumerator = c.field == Enumerator ? inside : "mmdevapi";
    // Form factor 0 matches no row, so only the word can decide the type.
    EXPECT_EQ(classify_endpoint(name, id, enumerator, 0), c.type) << c.word;
  }
  // Words are looked for only where their row says.
  EXPECT_EQ(classify_endpoint("output", "{0.0.0.00000000}.{cable}", "voicemeeter", 0), DeviceType::Unknown);
  // In the same way, hdmi and headset count only in the name, so finding them in the id or the
  // enumerator leaves the result Unknown.
  EXPECT_EQ(classify_endpoint("output", "{0.0.0.00000000}.{hdmi}", "headset", 0), DeviceType::Unknown);
}

// Enumeration lower-cases name, id and enumerator before classifying, so BTHENUM and USB# in upper
// case still match the lower-case words.
TEST_F(EnumerationTest, ClassificationSeesLowerCasedNameIdAndEnumerator) {
  FakeEndpoint by_enumerator = make_endpoint(endpoint_id("e"), "Ear Thing");
  by_enumerator.enumerator_name = std::optional<std::string>("BTHENUM");
  EXPECT_EQ(only_device(by_enumerator).device_type, DeviceType::Bluetooth);

  FakeEndpoint by_id = make_endpoint("{0.0.0.00000000}.{USB#VID_1234}", "Output");
  EXPECT_EQ(only_device(by_id).device_type, DeviceType::Usb);

  FakeEndpoint spdif = make_endpoint(endpoint_id("s"), "ÄUDIO OUT");
  spdif.form_factor = std::optional<std::uint32_t>(kFormFactorSpdif);
  // The name holds no word any row looks for, so the SPDIF form factor alone gives
  // HDMI/DisplayPort.
  EXPECT_EQ(only_device(spdif).device_type, DeviceType::HdmiDisplayPort);

  FakeEndpoint unreadable_form = make_endpoint(endpoint_id("u"), "Output");
  unreadable_form.form_factor = std::optional<std::uint32_t>();  // does not convert: 0
  EXPECT_EQ(only_device(unreadable_form).device_type, DeviceType::Unknown);

  // Both REALTEK and HDMI match once lower-cased, and the HDMI row comes before AuxLine.
  EXPECT_EQ(only_device(make_endpoint(endpoint_id("r"), "REALTEK HDMI Output")).device_type,
            DeviceType::HdmiDisplayPort);
}

// default_ids has three slots: slot 0 is the console default, slot 2 communications, and slot 1
// stays empty in these cases.
TEST_F(EnumerationTest, DefaultFlagsCompareIdsByteForByte) {
  struct Case {
    std::optional<std::string> console;
    std::optional<std::string> communications;
    std::vector<std::pair<bool, bool>> flags;  // per endpoint a, b
  };
  // The last case names "{A}" as the console default; ids are compared exactly and not
  // case-folded, so endpoint a is not marked.
  const Case cases[] = {
      {endpoint_id("a"), endpoint_id("a"), {{true, true}, {false, false}}},
      {endpoint_id("a"), endpoint_id("b"), {{true, false}, {false, true}}},
      {std::nullopt, std::nullopt, {{false, false}, {false, false}}},
      {endpoint_id("A"), std::nullopt, {{false, false}, {false, false}}},
  };
  for (const Case& c : cases) {
    core_audio.edit([&](auto& script) {
      script.endpoints = {make_endpoint(endpoint_id("a"), "Speakers"), make_endpoint(endpoint_id("b"), "Headphones")};
      script.default_ids = {c.console, std::nullopt, c.communications};
    });
    auto list = devices();
    ASSERT_EQ(list.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(std::make_pair(list[i].is_default, list[i].is_default_comm), c.flags[i]) << i;
    }
  }
}

// Only the console default lookup fails. Its flag is false, the communications flag still comes
// out true, and the enumeration as a whole still succeeds.
TEST_F(EnumerationTest, DefaultWhoseIdCannotBeReadIsAbsent) {
  core_audio.edit([](auto& script) {
    script.endpoints = {make_endpoint(endpoint_id("a"), "Speakers")};
    script.default_ids = {endpoint_id("a"), std::nullopt, endpoint_id("a")};
    script.default_id_errors[0] = WindowsError{hresult(0x8007000e), ""};
  });
  auto list = devices();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].is_default);
  EXPECT_TRUE(list[0].is_default_comm);
}

// Volume is clamped into 0..1, so 1.7 gives 1.0 and -0.2 gives 0.0, while NaN passes through. A
// failed read empties only that value, and a failed activation of the endpoint volume empties
// both.
TEST_F(EnumerationTest, SystemVolumeAndMuteAsRead) {
  const WindowsError failure{hresult(0x88890004), "The audio endpoint device has been unplugged.\r\n"};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::optional<WindowsError> activate_error;
    WinResult<float> volume;
    WinResult<bool> mute;
    std::optional<float> system_volume;  // NaN compared as NaN
    std::optional<bool> system_mute;
  };
  const Case cases[] = {
      {std::nullopt, 0.5f, true, 0.5f, true},
      {std::nullopt, 1.7f, false, 1.0f, false},
      {std::nullopt, -0.2f, false, 0.0f, false},
      {std::nullopt, nan, false, nan, false},
      {std::nullopt, std::unexpected(failure), true, std::nullopt, true},
      {std::nullopt, 0.3f, std::unexpected(failure), 0.3f, std::nullopt},
      {failure, 0.3f, true, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeEndpoint e = make_endpoint(endpoint_id("v"), "Speakers");
    e.endpoint_volume_error = c.activate_error;
    e.volume = c.volume;
    e.mute = c.mute;
    AudioDevice device = only_device(e);
    // has_value is asserted first so the NaN branch may dereference system_volume.
    ASSERT_EQ(device.system_volume.has_value(), c.system_volume.has_value());
    // NaN never equals itself, so NaN cases use isnan instead of EXPECT_EQ.
    if (c.system_volume && std::isnan(*c.system_volume)) {
      EXPECT_TRUE(std::isnan(*device.system_volume));
    } else {
      EXPECT_EQ(device.system_volume, c.system_volume);
    }
    EXPECT_EQ(device.system_mute, c.system_mute);
  }
}

// An endpoint whose item or id cannot be fetched is dropped without failing the enumeration. The
// error's code and text do not matter, even code 0 with an empty message.
TEST_F(EnumerationTest, EndpointsWithoutItemOrIdAreSkipped) {
  FakeEndpoint no_item = make_endpoint(endpoint_id("1"), "One");
  no_item.item_error = WindowsError{0, ""};
  FakeEndpoint no_id = make_endpoint(endpoint_id("2"), "Two");
  no_id.id_error = WindowsError{hresult(0x8007000e), "Out of memory"};
  set_endpoints({no_item, no_id, make_endpoint(endpoint_id("3"), "Three")});
  auto list = devices();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Three");
}

// Each case makes one setup step fail before any endpoint is visited. The detail names the step
// and adds the system message without its trailing line break, followed by the code in hex in
// parentheses, or just the code when the message is empty.
TEST_F(EnumerationTest, FailuresBeforeTheFirstEndpoint) {
  const WindowsError not_registered{hresult(0x80040154), "Class not registered\r\n"};
  const WindowsError silent{hresult(0x80004005), ""};
  using Step = std::optional<WindowsError> fake::FakeCoreAudioScript::*;
  struct Case {
    Step step = nullptr;
    WindowsError error;
    const char* detail = nullptr;
  };
  const Case cases[] = {
      {&fake::FakeCoreAudioScript::create_enumerator_error, not_registered,
       "Failed to create MMDeviceEnumerator: Class not registered (0x80040154)"},
      {&fake::FakeCoreAudioScript::enum_endpoints_error, silent, "Failed to enum audio endpoints: 0x80004005"},
      {&fake::FakeCoreAudioScript::count_error, not_registered,
       "Failed to get device count: Class not registered (0x80040154)"},
  };
  for (const Case& c : cases) {
    // A fresh script per case drops the previous case's error. The endpoint is present, so the
    // failure has to come from the step and not from an empty list.
    fake::FakeCoreAudioScript script;
    script.*c.step = c.error;
    script.endpoints = {make_endpoint(endpoint_id("a"), "Speakers")};
    core_audio.set_script(script);
    auto result = enumerate_output_devices(core_audio, policy);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (AudioError{AudioError::CoreAudio, c.detail}));
  }
}

}  // namespace
}  // namespace sonaquill
