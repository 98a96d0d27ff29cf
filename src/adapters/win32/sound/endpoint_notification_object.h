#pragma once

#include <windows.h>
#include <mmdeviceapi.h>

#include <memory>

#include "platform/core_audio.h"

namespace sonaquill::win32 {

// The COM object that Windows calls with endpoint notifications. It answers IUnknown,
// IMMNotificationClient and IAgileObject (any thread may call it, so the system never marshals
// it); another interface id gets E_NOINTERFACE, and a null id or result pointer E_POINTER.
// Every notification is forwarded to `client` with its texts in UTF-8 (an ill-formed endpoint
// id as the empty text) and answered S_OK. AddRef and Release change an atomic count and return
// the new count; the release to zero gives up the client and frees the object.
//
// Returns the object with a count of 1, owned by the caller.
IMMNotificationClient* create_endpoint_notification_object(std::shared_ptr<EndpointNotificationClient> client);

}  // namespace sonaquill::win32
