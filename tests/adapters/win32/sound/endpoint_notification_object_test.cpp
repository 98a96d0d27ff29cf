/*
 * Tests the COM object that create_endpoint_notification_object builds around an
 * EndpointNotificationClient. The tests check which interfaces it answers and with what reference,
 * how refusals leave the out pointer, and when the last Release lets go of the client. They also
 * check how each notification reaches the client with its wide strings as UTF-8. The fixture
 * creates one object holding one reference per test and releases it at the end unless a test has
 * already done so.
 */
#include "adapters/win32/sound/endpoint_notification_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonaquill::win32::test {
namespace {

// Interface ids written out as constants because they are compared by value; the first must be
// answered and the second refused.
constexpr GUID kIidAgileObject = {0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
constexpr GUID kIidMarshal = {0x00000003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Each callback appends one line naming the call and its arguments, so order and contents compare
// as a list of strings.
class RecordingClient final : public EndpointNotificationClient {
 public:
  void on_device_state_changed(std::string_view id, std::uint32_t state) noexcept override {
    calls.push_back("state " + std::string(id) + " " + std::to_string(state));
  }
  void on_device_added(std::string_view id) noexcept override { calls.push_back("added " + std::string(id)); }
  void on_device_removed(std::string_view id) noexcept override { calls.push_back("removed " + std::string(id)); }
  void on_default_device_changed(DataFlow flow, EndpointRole role, std::string_view id) noexcept override {
    calls.push_back("default " + std::to_string(int(flow)) + " " + std::to_string(int(role)) + " " + std::string(id));
  }
  void on_property_value_changed(std::string_view id, PropertyKey key) noexcept override {
    calls.push_back("property " + std::string(id) + " " + std::string(key.format_id) + "," +
                    std::to_string(key.property_id));
  }
  std::vector<std::string> calls;
};

// The first three slots as a caller in C sees them, which may pass a null interface id.
struct RawUnknown {
  // Only QueryInterface, the first slot of every COM vtable, is declared; calling through it lets
  // a test pass a null interface id, which the C++ REFIID signature cannot take.
  struct Functions {
    HRESULT(STDMETHODCALLTYPE* query_interface)(RawUnknown*, const GUID*, void**);
  };
  const Functions* functions;
};

struct NotificationObject : testing::Test {
  NotificationObject()
      : client(std::make_shared<RecordingClient>()), object(create_endpoint_notification_object(client)) {}
  ~NotificationObject() override {
    if (object != nullptr) object->Release();
  }
  std::shared_ptr<RecordingClient> client;
  IMMNotificationClient* object;
};

TEST_F(NotificationObject, AnswersItsThreeInterfacesWithItselfAndAReference) {
  for (const GUID& id : {__uuidof(IUnknown), __uuidof(IMMNotificationClient), kIidAgileObject}) {
    void* answer = nullptr;
    EXPECT_EQ(object->QueryInterface(id, &answer), S_OK);
    EXPECT_EQ(answer, object);
    EXPECT_EQ(object->Release(), 1u) << "the answer carried one reference";
  }
}

TEST_F(NotificationObject, RefusesOtherInterfacesAndNullPointersWithoutAReference) {
  for (const GUID& id : {kIidMarshal, __uuidof(IDispatch), GUID{}}) {
    void* answer = object;  // must be cleared
    EXPECT_EQ(object->QueryInterface(id, &answer), E_NOINTERFACE);
    EXPECT_EQ(answer, nullptr);
  }
  EXPECT_EQ(object->QueryInterface(__uuidof(IUnknown), nullptr), E_POINTER);

  // The cast holds because a COM object's first member is its vtable pointer, the layout
  // RawUnknown mirrors.
  auto* raw = reinterpret_cast<RawUnknown*>(object);
  void* answer = object;
  EXPECT_EQ(raw->functions->query_interface(raw, nullptr, &answer), E_POINTER);
  EXPECT_EQ(answer, nullptr);

  // AddRef giving 2 shows that none of the refusals above added a reference to the fixture's one.
  EXPECT_EQ(object->AddRef(), 2u) << "no refusal added a reference";
  EXPECT_EQ(object->Release(), 1u);
}

TEST_F(NotificationObject, LastReleaseGivesUpTheClient) {
  std::weak_ptr<RecordingClient> watched = client;
  // Dropping the test's share leaves the object as the client's only owner.
  client.reset();
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_FALSE(watched.expired());
  // exchange clears object first, so the fixture's destructor does not release it a second time.
  EXPECT_EQ(std::exchange(object, nullptr)->Release(), 0u);
  EXPECT_TRUE(watched.expired());
}

TEST_F(NotificationObject, ForwardsEveryNotificationWithUtf8TextsAndAnswersOk) {
  const PROPERTYKEY key = {{0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};
  // A lone high surrogate has no partner, so this id is not valid UTF-16.
  const wchar_t ill_formed[] = {L'{', 0xD800, L'}', 0};
  EXPECT_EQ(object->OnDeviceStateChanged(L"{a}", DEVICE_STATE_UNPLUGGED), S_OK);
  EXPECT_EQ(object->OnDeviceAdded(L"{\u00e9}"), S_OK);
  EXPECT_EQ(object->OnDeviceRemoved(ill_formed), S_OK);
  EXPECT_EQ(object->OnDefaultDeviceChanged(eCapture, eCommunications, L"{c}"), S_OK);
  EXPECT_EQ(object->OnDefaultDeviceChanged(eRender, eConsole, nullptr), S_OK);
  EXPECT_EQ(object->OnPropertyValueChanged(L"{d}", key), S_OK);
  // 8 is the value of DEVICE_STATE_UNPLUGGED; flow and role appear as their integer values, and
  // the null id arrives as empty text.
  const std::vector<std::string> expected = {
      "state {a} 8",     "added {\xc3\xa9}",
      "removed ",  // an ill-formed id reads as the empty text
      "default 1 2 {c}", "default 0 0 ",     "property {d} {A45C254E-DF1C-4EFD-8020-67D146A850E0},14",
  };
  EXPECT_EQ(client->calls, expected);
}

}  // namespace
}  // namespace sonaquill::win32::test
