/*
 * Helpers for the Windows test program: reading the environment, detecting wine, locating the
 * running executable, launching a command without waiting for it, polling for a file, and finding
 * an audio endpoint id by friendly name through the MMDevice API. TempFolder gives each test a
 * private folder named after the process id and a per-process counter. The endpoint lookup joins
 * the multithreaded apartment itself, so a caller needs no COM setup of its own.
 */
#include "adapters/win32/wine_support.h"

#include <windows.h>
#include <mmdeviceapi.h>
#include <propvarutil.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "adapters/win32/sound/property_keys.h"
#include "adapters/win32/system/com.h"
#include "adapters/win32/system/wide_text.h"

namespace sonaquill::win32::test {

std::optional<std::string> environment(std::string_view name) {
  std::wstring wide_name = to_wide(name);
  // With a null buffer the call returns the size needed, terminator included, so the value can be
  // allocated exactly once.
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  // The second call returns the length without the terminator, so the resize drops the trailing
  // NUL.
  size = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(size);
  return to_utf8_lossy(value);
}

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::filesystem::path this_executable() {
  // When the path does not fit, the call fills the whole buffer and returns its size, so only a
  // shorter result is complete. For example, a 300-character path against 260 slots comes back as
  // 260, the buffer grows to 520, and the next call fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool start_command(std::string_view command_line) {
  // CreateProcessW may write into the command line, so it gets a mutable copy rather than the
  // view's characters.
  std::wstring line = to_wide(command_line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  // The handles are closed at once: nothing waits on the started process, and a null handle is
  // skipped.
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  return true;
}

std::optional<std::string> endpoint_id_named(int flow, std::string_view name) {
  // Done before CoCreateInstance, so callers on any thread can use this without setting up COM.
  join_multithreaded_apartment();
  ComPtr<IMMDeviceEnumerator> enumerator;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                              enumerator.put_void()))) {
    return std::nullopt;
  }
  ComPtr<IMMDeviceCollection> collection;
  UINT count = 0;
  if (FAILED(enumerator->EnumAudioEndpoints(static_cast<EDataFlow>(flow), DEVICE_STATE_ACTIVE, collection.put())) ||
      FAILED(collection->GetCount(&count))) {
    return std::nullopt;
  }
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    ComPtr<IPropertyStore> store;
    // An endpoint whose item or property store cannot be opened is skipped, and the search goes
    // on.
    if (FAILED(collection->Item(i, device.put())) || FAILED(device->OpenPropertyStore(STGM_READ, store.put())))
      continue;
    PROPVARIANT value;
    PropVariantInit(&value);
    bool match = SUCCEEDED(store->GetValue(kDeviceFriendlyName, &value)) && value.vt == VT_LPWSTR &&
                 to_utf8_lossy(value.pwszVal) == name;
    // Clears the name string in every case, whether or not it matched.
    PropVariantClear(&value);
    if (!match) continue;
    CoTaskText id;
    // Returns at the first name match. If that endpoint's id cannot be read, the search ends with
    // nullopt instead of moving on to a later endpoint of the same name.
    if (FAILED(device->GetId(id.put()))) return std::nullopt;
    return to_utf8_strict(id.get());
  }
  return std::nullopt;
}

bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::error_code ec;
    // On error file_size returns the largest uintmax_t, which is above zero, so only `!ec` rejects
    // a missing file.
    if (std::filesystem::file_size(path, ec) > 0 && !ec) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TempFolder::TempFolder() {
  // The process id keeps separate processes apart, and the counter keeps folders within one
  // process apart. For example, the third folder made by process 4120 is "sonaquill-test-4120-2".
  static std::atomic<unsigned> counter{0};
  wchar_t base[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, base);
  path_ = std::filesystem::path(base) /
          (L"sonaquill-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++));
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  // Only error_code overloads are used, so the destructor never throws.
  std::error_code ec;
  // Read-only files left by a test would stop the removal.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ec)) {
    SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(path_, ec);
}

}  // namespace sonaquill::win32::test
