/*
 * Resolves the three known folders and the working directory to paths, and returns nullopt
 * whenever the system call fails.
 */
#include "adapters/win32/system/known_folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "adapters/win32/system/com.h"

namespace sonaquill::win32 {
namespace {

const KNOWNFOLDERID& folder_id(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::Profile: return FOLDERID_Profile;
    case KnownFolder::RoamingAppData: return FOLDERID_RoamingAppData;
    case KnownFolder::LocalAppData: break;
  }
  // Reached by LocalAppData and by any value outside the enum.
  return FOLDERID_LocalAppData;
}

}  // namespace

std::optional<std::filesystem::path> Win32KnownFolders::known_folder(KnownFolder folder) {
  CoTaskText text;  // freed also after a failed call
  if (FAILED(SHGetKnownFolderPath(folder_id(folder), 0, nullptr, text.put())) || text.get() == nullptr) {
    return std::nullopt;
  }
  return std::filesystem::path(text.get());
}

std::optional<std::filesystem::path> Win32KnownFolders::current_directory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return std::nullopt;
    // A length below the buffer size is the copied path without its NUL. Otherwise the loop grows
    // the buffer and asks again, which also covers a directory that changed in between.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(length);  // too small: length is the size needed, NUL included
  }
}

}  // namespace sonaquill::win32
