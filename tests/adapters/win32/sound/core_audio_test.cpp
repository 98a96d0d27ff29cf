/*
 * Tests the Win32 Core Audio adapter against the endpoints a wine machine exposes, through
 * MmDeviceCoreAudio and Win32PolicyConfigService. The tests cover several areas: listing output
 * devices with their type, id, volume, mute and default flags; reading the default endpoint for
 * each role; reading endpoint properties as text and numbers; how operations enter a COM apartment
 * on the calling thread; how long a notification registration keeps its client alive; and the
 * error text when the policy-config object cannot be created. Each test builds its own adapter
 * objects, so no state passes between tests.
 */
#include "adapters/win32/sound/core_audio.h"

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "adapters/win32/sound/policy_config.h"
#include "adapters/win32/wine_machine.h"
#include "endpoints/default_endpoint.h"
#include "endpoints/endpoint_enumeration.h"
#include "endpoints/endpoint_watcher.h"

namespace sonaquill::win32::test {
namespace {

// Returns the first device whose name field equals name, or nullptr when none matches, so a
// missing endpoint fails an ASSERT_NE rather than dereferencing end().
const AudioDevice* find_named(const std::vector<AudioDevice>& devices, std::string_view name) {
  auto found = std::ranges::find(devices, name, &AudioDevice::name);
  return found == devices.end() ? nullptr : &*found;
}

// The whole enumeration of the endpoint control on wine's endpoints: names, classification by
// name, id, enumerator and form factor, the product naming, the left-out endpoint (its hiding
// fails under wine, which has no policy class, and is ignored), the defaults and the volumes.
TEST(MmDeviceCoreAudio, EnumerationReadsWinesEndpoints) {
  MmDeviceCoreAudio core_audio;
  Win32PolicyConfigService policy_config;
  auto devices = enumerate_output_devices(core_audio, policy_config);
  ASSERT_TRUE(devices.has_value()) << devices.error().display();

  struct Expected {
    std::string_view name;
    DeviceType type;
  };
  const Expected expected[] = {
      {kSpeakersSink, DeviceType::AuxLine},
      {kUsbSink, DeviceType::Usb},
      {"Sonaquill Virtual Speaker", DeviceType::Virtual},
      {kUnplugSink, DeviceType::AuxLine},  // wine gives every sink the form factor Speakers
  };
  // Each expected endpoint must be present, typed as listed, carry a system volume within [0, 1]
  // and report itself unmuted.
  for (const Expected& e : expected) {
    const AudioDevice* device = find_named(*devices, e.name);
    ASSERT_NE(device, nullptr) << e.name;
    EXPECT_EQ(device->device_type, e.type) << e.name;
    // Only the fixed prefix of the id is checked, not the rest of it.
    EXPECT_TRUE(device->id.starts_with("{0.0.0.00000000}.{")) << device->id;
    ASSERT_TRUE(device->system_volume.has_value()) << e.name;
    EXPECT_GE(*device->system_volume, 0.0f);
    EXPECT_LE(*device->system_volume, 1.0f);
    EXPECT_EQ(device->system_mute, std::optional<bool>(false)) << e.name;
  }
  EXPECT_EQ(find_named(*devices, kCableSink), nullptr) << "a virtual endpoint is listed under the product's name";
  EXPECT_EQ(find_named(*devices, kSixteenChannelSink), nullptr);

  // wine's own endpoint follows the server's default sink and is the default for every role.
  for (const AudioDevice& device : *devices) {
    // A device counts as default only when it is wine's own endpoint, and the same flag must hold
    // for the console default and the communications default.
    bool wine_default = device.name == kWineDefaultEndpoint;
    EXPECT_EQ(device.is_default, wine_default) << device.name;
    EXPECT_EQ(device.is_default_comm, wine_default) << device.name;
  }
}

TEST(MmDeviceCoreAudio, DefaultEndpointIsTheSameForEveryRole) {
  MmDeviceCoreAudio core_audio;
  auto enumerator = core_audio.create_enumerator();
  ASSERT_TRUE(enumerator.has_value());
  std::vector<std::string> ids;
  // The three roles are read on one enumerator; each must name wine's endpoint, and the collected
  // ids are then compared against the first.
  for (EndpointRole role : {EndpointRole::Console, EndpointRole::Multimedia, EndpointRole::Communications}) {
    auto endpoint = (*enumerator)->default_render_endpoint(role);
    ASSERT_TRUE(endpoint.has_value());
    auto store = (*endpoint)->open_property_store();
    ASSERT_TRUE(store.has_value());
    auto name = (*store)->read_text(EndpointProperty::FriendlyName);
    ASSERT_TRUE(name.has_value());
    // value_or("") makes an endpoint without a friendly name compare as the empty text, so the
    // check still fails with both texts shown.
    EXPECT_EQ(name->value_or(""), kWineDefaultEndpoint);
    ids.push_back((*endpoint)->id().value());
  }
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[0], ids[2]);
}

TEST(MmDeviceCoreAudio, PropertiesReadAsTextsAndNumbers) {
  MmDeviceCoreAudio core_audio;
  auto enumerator = core_audio.create_enumerator().value();
  auto collection = enumerator->active_render_endpoints().value();
  ASSERT_GT(collection->count().value(), 0u);
  auto store = collection->item(0).value()->open_property_store().value();
  // wine has no enumerator name: GetValue succeeds with an empty value, which reads as no text.
  auto enumerator_name = store->read_text(EndpointProperty::EnumeratorName);
  ASSERT_TRUE(enumerator_name.has_value());
  EXPECT_EQ(enumerator_name->value_or(""), "");
  auto interface_name = store->read_text(EndpointProperty::InterfaceFriendlyName);
  ASSERT_TRUE(interface_name.has_value());
  // read_text answers on two levels: the outer one says the read succeeded, the inner one whether
  // any text came back; both must be set here.
  EXPECT_TRUE(interface_name->has_value());
  EXPECT_EQ(store->read_uint32(EndpointProperty::FormFactor).value(),
            std::optional<std::uint32_t>(kFormFactorSpeakers));
  // count() is one past the last valid index, so asking for that item must give an error.
  EXPECT_FALSE(collection->item(collection->count().value()).has_value()) << "an index past the end fails";
}

// CoGetApartmentType fails when the thread has not entered COM; APTTYPE_CURRENT is returned then
// as the "no apartment" answer checked below.
APTTYPE apartment_of_this_thread() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  if (FAILED(CoGetApartmentType(&type, &qualifier))) return APTTYPE_CURRENT;  // none
  return type;
}

// Each operation joins the multithreaded apartment itself; a thread that is in a
// single-threaded apartment already (the window thread) stays there and still gets its answer.
TEST(MmDeviceCoreAudio, OperationsJoinTheMultithreadedApartmentThemselves) {
  struct Case {
    const char* thread;
    // The COM mode the thread enters before the adapter runs, or nullopt for a thread that never
    // enters COM itself.
    std::optional<DWORD> initialised_as;
    bool multithreaded_afterwards;
  };
  const Case cases[] = {
      {"a fresh thread", std::nullopt, true},
      {"a single-threaded apartment", COINIT_APARTMENTTHREADED, false},
  };
  for (const Case& c : cases) {
    bool listed = false;
    APTTYPE apartment = APTTYPE_CURRENT;
    // Each case runs on a new thread so it starts with no COM state; capturing by reference holds
    // because join() returns before the results are read.
    std::thread([&] {
      if (c.initialised_as) (void)CoInitializeEx(nullptr, *c.initialised_as);
      MmDeviceCoreAudio core_audio;
      auto enumerator = core_audio.create_enumerator();
      listed = enumerator.has_value() && (*enumerator)->active_render_endpoints().has_value();
      apartment = apartment_of_this_thread();
    }).join();
    EXPECT_TRUE(listed) << c.thread;
    // A fresh thread must end in the multithreaded apartment, while a single-threaded one keeps
    // its apartment yet still lists endpoints.
    EXPECT_EQ(apartment == APTTYPE_MTA, c.multithreaded_afterwards) << c.thread << ": " << apartment;
    EXPECT_NE(apartment, APTTYPE_CURRENT) << c.thread << " is in an apartment";
  }
}

// Ignores every notification; the test uses it only to watch when the registration gives up its
// reference.
class CountingClient final : public EndpointNotificationClient {
 public:
  void on_device_state_changed(std::string_view, std::uint32_t) noexcept override {}
  void on_device_added(std::string_view) noexcept override {}
  void on_device_removed(std::string_view) noexcept override {}
  void on_default_device_changed(DataFlow, EndpointRole, std::string_view) noexcept override {}
  void on_property_value_changed(std::string_view, PropertyKey) noexcept override {}
};

TEST(MmDeviceCoreAudio, RegistrationLastsAsLongAsTheEnumerator) {
  MmDeviceCoreAudio core_audio;
  auto client = std::make_shared<CountingClient>();
  // The weak_ptr observes the client without owning it, and the move below leaves the registration
  // as its only owner.
  std::weak_ptr<CountingClient> watched = client;
  {
    auto enumerator = core_audio.create_enumerator().value();
    ASSERT_TRUE(enumerator->register_endpoint_notification_callback(std::move(client)).has_value());
    EXPECT_FALSE(watched.expired()) << "the registration holds the client";
  }
  // Leaving the block destroys the enumerator, which must unregister and drop its shared
  // reference.
  EXPECT_TRUE(watched.expired()) << "the enumerator unregistered and released it";
}

// wine has no PolicyConfigClient class: both operations stop at its creation, with the system's
// HRESULT in the error text.
TEST(Win32PolicyConfigService, MissingClassIsReportedWithItsHresult) {
  Win32PolicyConfigService policy_config;
  auto failed = set_default_endpoint(policy_config, "{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}");
  ASSERT_FALSE(failed.has_value());
  std::string text = failed.error().display();
  EXPECT_TRUE(text.starts_with("Windows Core Audio initialization error: Failed to create PolicyConfigClient: "))
      << text;
  // The code is accepted at the end in either of two forms, in parentheses or after a colon.
  EXPECT_TRUE(text.ends_with("(0x80040154)") || text.ends_with(": 0x80040154")) << text;
}

}  // namespace
}  // namespace sonaquill::win32::test
