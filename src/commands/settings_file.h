#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "commands/app_settings.h"
#include "common/audio_error.h"
#include "platform/file_system.h"
#include "platform/known_folders.h"

namespace sonaquill {

// Where settings.json lives: the roaming application-data folder joined with "Sonaquill",
// or "." when any of the profile, roaming and local application-data folders cannot be
// resolved. A missing settings folder is created with its parents; a failure to create it
// is dropped (the save that follows reports the system's error). Evaluated afresh on every
// call, never cached.
std::filesystem::path settings_path(KnownFolders& folders, FileSystem& files);

// The record in settings.json, or the defaults when the file is missing or cannot be read
// by the reading rules. Never fails, reports nothing and writes nothing.
// Main thread, at start-up, before any other thread exists.
AppSettings load_settings(KnownFolders& folders, FileSystem& files);

// Reads settings.json's text: strict JSON without byte-order mark, an object (each field at
// most once, every field but buffer_size_frames present) or an array of the ten fields,
// nested at most 127 levels, valid UTF-8. nullopt for anything else.
std::optional<AppSettings> app_settings_from_file_text(std::string_view text);

// Writes the record's pretty JSON over settings.json. The text goes to a temporary file in
// the same folder first and is renamed over settings.json, so a failed or interrupted save
// leaves the previous file whole; the file keeps its permissions, and a settings.json that is
// a symbolic link stays one (the file it points at is replaced). Fails with AudioError::Persistence,
// "Failed to write settings to {path}: {system error}".
// Caller holds the settings lock for the whole call.
std::expected<void, AudioError> save_settings(const AppSettings& settings, KnownFolders& folders, FileSystem& files);

}  // namespace sonaquill
