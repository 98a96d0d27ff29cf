/*
 * Provides test doubles for three platform interfaces. A known-folders stub answers only the
 * working directory. A file system stub answers exists() from a fixed set of paths and records
 * each query, while every other operation returns an access-denied error. An event emitter records
 * every event under a mutex and can be switched to report failure or to throw. The three types
 * share no state.
 */
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "endpoints/event_emitter.h"
#include "platform/file_system.h"
#include "platform/known_folders.h"

namespace sonaquill::test {

// A working directory that is set, or unreadable (nullopt).
class StubKnownFolders final : public KnownFolders {
 public:
  explicit StubKnownFolders(std::optional<std::filesystem::path> current) : current_(std::move(current)) {}
  // Every known-folder lookup returns nullopt, so current_directory is the only source of a path.
  std::optional<std::filesystem::path> known_folder(KnownFolder) override { return std::nullopt; }
  std::optional<std::filesystem::path> current_directory() override { return current_; }

 private:
  std::optional<std::filesystem::path> current_;
};

// Answers exists() from a set of paths and records every query; all other work fails.
class StubFileSystem final : public FileSystem {
 public:
  explicit StubFileSystem(std::set<std::filesystem::path> existing = {}) : existing_(std::move(existing)) {}

  bool exists(const std::filesystem::path& path) override {
    // Each path is recorded before it is answered, so queries keeps misses too, in call order;
    // unlike the emitter, this has no lock.
    queries.push_back(path);
    return existing_.contains(path);
  }
  std::expected<void, OsError> create_directories(const std::filesystem::path&) override { return refused(); }
  std::expected<std::string, OsError> read_file(const std::filesystem::path&) override { return refused(); }
  std::expected<void, OsError> write_file(const std::filesystem::path&, std::string_view) override { return refused(); }
  std::expected<void, OsError> rename(const std::filesystem::path&, const std::filesystem::path&) override {
    return refused();
  }
  std::expected<void, OsError> remove(const std::filesystem::path&) override { return refused(); }
  std::expected<std::filesystem::path, OsError> resolve_links(const std::filesystem::path&) override {
    return refused();
  }

  std::vector<std::filesystem::path> queries;

 private:
  // Every operation except exists() fails with this same error.
  static std::unexpected<OsError> refused() { return std::unexpected(OsError{5, "Access is denied."}); }
  std::set<std::filesystem::path> existing_;
};

// Records every event from any thread; can be told to fail or to throw.
class RecordingEmitter final : public EventEmitter {
 public:
  enum class Mode { Deliver, Fail, Throw };

  bool emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    // The event is stored before the mode is checked, so failed and thrown emits still appear in
    // events().
    events_.emplace_back(event, payload_json);
    if (mode_ == Mode::Throw) throw std::runtime_error("emitter gone");
    // Returns true in Deliver mode and false in Fail mode.
    return mode_ == Mode::Deliver;
  }

  void set_mode(Mode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
  }

  // Returns a copy taken under the lock, so callers can iterate over it while other threads keep
  // emitting.
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::size_t count(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // The comparison adds 1 for each match and 0 otherwise.
    for (const auto& e : events_) n += e.first == event;
    return n;
  }

 private:
  // The mutex is mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  Mode mode_ = Mode::Deliver;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace sonaquill::test
