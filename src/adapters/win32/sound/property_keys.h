/*
 * Maps each EndpointProperty to the PROPERTYKEY the system reads for it. The keys are constant
 * data, and property_key hands out references to them, so a lookup makes no copy.
 */
#pragma once

#include <windows.h>
#include <wtypes.h>

#include "platform/core_audio.h"

namespace sonaquill::win32 {

// The property keys the system reads, declared from their published values.
inline constexpr PROPERTYKEY kDeviceFriendlyName = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};
inline constexpr PROPERTYKEY kDeviceInterfaceFriendlyName = {
    {0x026E516E, 0xB814, 0x414B, {0x83, 0xCD, 0x85, 0x6D, 0x6F, 0xEF, 0x48, 0x22}}, 2};
inline constexpr PROPERTYKEY kAudioEndpointFormFactor = {
    {0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 0};
// This has the same GUID as the friendly-name key; only the property id differs.
inline constexpr PROPERTYKEY kDeviceEnumeratorName = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 24};

constexpr const PROPERTYKEY& property_key(EndpointProperty property) {
  switch (property) {
    case EndpointProperty::FriendlyName: return kDeviceFriendlyName;
    case EndpointProperty::InterfaceFriendlyName: return kDeviceInterfaceFriendlyName;
    case EndpointProperty::FormFactor: return kAudioEndpointFormFactor;
    case EndpointProperty::EnumeratorName: break;
  }
  // EnumeratorName and any value outside the enum both reach this line, so every input yields a
  // key.
  return kDeviceEnumeratorName;
}

}  // namespace sonaquill::win32
