/*
 * Builds the endpoint-notification COM object by hand. A NotificationObject starts with a pointer
 * to the static kFunctions table, whose free functions take the object as their first argument,
 * where COM passes `this`. QueryInterface, AddRef and Release work on the object's atomic count.
 * Each notification slot converts the wide endpoint id, and for a property change the key's format
 * id, to UTF-8 text before calling the shared client. The client lives as long as the object,
 * which the last Release deletes.
 */
#include "adapters/win32/sound/endpoint_notification_object.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "adapters/win32/system/wide_text.h"

// The object is laid out by hand as a COM object (a pointer to a table of functions, then the
// state) rather than as a C++ class, so that QueryInterface can see a null interface id: the
// C++ interface passes the id as a reference, which the compiler may assume is never null.

namespace sonaquill::win32 {
namespace {

constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kIidNotificationClient = {0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};
constexpr GUID kIidAgileObject = {0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};

struct NotificationObject;

// IMMNotificationClient's slots in order.
struct NotificationFunctions {
  // The order must match IMMNotificationClient's slots, since callers index the table by position,
  // with the three IUnknown slots first.
  HRESULT(STDMETHODCALLTYPE* query_interface)(NotificationObject*, const GUID*, void**);
  ULONG(STDMETHODCALLTYPE* add_ref)(NotificationObject*);
  ULONG(STDMETHODCALLTYPE* release)(NotificationObject*);
  HRESULT(STDMETHODCALLTYPE* on_device_state_changed)(NotificationObject*, LPCWSTR, DWORD);
  HRESULT(STDMETHODCALLTYPE* on_device_added)(NotificationObject*, LPCWSTR);
  HRESULT(STDMETHODCALLTYPE* on_device_removed)(NotificationObject*, LPCWSTR);
  HRESULT(STDMETHODCALLTYPE* on_default_device_changed)(NotificationObject*, EDataFlow, ERole, LPCWSTR);
  HRESULT(STDMETHODCALLTYPE* on_property_value_changed)(NotificationObject*, LPCWSTR, const PROPERTYKEY);
};

struct NotificationObject {
  const NotificationFunctions* functions;
  // Starts at 1 for the reference create_endpoint_notification_object hands to its caller.
  std::atomic<ULONG> references{1};
  std::shared_ptr<EndpointNotificationClient> client;
};
static_assert(std::atomic<ULONG>::is_always_lock_free);

std::string endpoint_id(LPCWSTR id) {
  // A null id becomes the empty text, as an ill-formed one does.
  if (id == nullptr) return {};
  return to_utf8_strict(id).value_or(std::string());
}

std::string format_guid(const GUID& id) {
  // A formatted GUID needs 38 characters: 32 hex digits, 4 hyphens and 2 braces. With the
  // terminating null that is 39, which fits in 40.
  char text[40];
  std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.Data1, id.Data2, id.Data3,
                id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return text;
}

// *result is cleared before `id` is checked, so every failure leaves the caller a null pointer.
// All three accepted ids get the same `self`, since the object has a single table.
HRESULT STDMETHODCALLTYPE query_interface(NotificationObject* self, const GUID* id, void** result) {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  if (id == nullptr) return E_POINTER;
  if (!IsEqualGUID(*id, kIidUnknown) && !IsEqualGUID(*id, kIidNotificationClient) &&
      !IsEqualGUID(*id, kIidAgileObject)) {
    return E_NOINTERFACE;
  }
  self->references.fetch_add(1);
  *result = self;
  return S_OK;
}

// fetch_add returns the old count, so adding 1 gives the new count that COM expects back.
ULONG STDMETHODCALLTYPE add_ref(NotificationObject* self) { return self->references.fetch_add(1) + 1; }

ULONG STDMETHODCALLTYPE release(NotificationObject* self) {
  // fetch_sub returns the old count, so from 1 `count` is 0 and the object is deleted, dropping
  // its shared_ptr to the client. `count` is kept in a local so the return never reads the freed
  // object.
  ULONG count = self->references.fetch_sub(1) - 1;
  if (count == 0) delete self;
  return count;
}

HRESULT STDMETHODCALLTYPE on_device_state_changed(NotificationObject* self, LPCWSTR id, DWORD state) {
  self->client->on_device_state_changed(endpoint_id(id), state);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE on_device_added(NotificationObject* self, LPCWSTR id) {
  self->client->on_device_added(endpoint_id(id));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE on_device_removed(NotificationObject* self, LPCWSTR id) {
  self->client->on_device_removed(endpoint_id(id));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE on_default_device_changed(NotificationObject* self, EDataFlow flow, ERole role, LPCWSTR id) {
  self->client->on_default_device_changed(static_cast<DataFlow>(flow), static_cast<EndpointRole>(role),
                                          endpoint_id(id));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE on_property_value_changed(NotificationObject* self, LPCWSTR id, const PROPERTYKEY key) {
  std::string format_id = format_guid(key.fmtid);
  self->client->on_property_value_changed(endpoint_id(id), PropertyKey{format_id, key.pid});
  return S_OK;
}

constexpr NotificationFunctions kFunctions = {
    query_interface,
    add_ref,
    release,
    on_device_state_changed,
    on_device_added,
    on_device_removed,
    on_default_device_changed,
    on_property_value_changed,
};

}  // namespace

IMMNotificationClient* create_endpoint_notification_object(std::shared_ptr<EndpointNotificationClient> client) {
  // The reinterpret_cast works as a COM pointer only because `functions` is the first member,
  // where callers look for the table.
  auto* object = new NotificationObject{.functions = &kFunctions, .client = std::move(client)};
  return reinterpret_cast<IMMNotificationClient*>(object);
}

}  // namespace sonaquill::win32
