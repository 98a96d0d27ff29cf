#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace sonaquill::fake {

// One REG_SZ value written, byte for byte.
struct RegistryWrite {
  std::string key_path;
  std::string value_name;
  std::vector<std::byte> data;

  friend bool operator==(const RegistryWrite&, const RegistryWrite&) = default;
};

// In-memory HKEY_LOCAL_MACHINE: every key opens unless a status is scripted for its path (or
// for all paths); writes are recorded in order, failing ones included. Thread-safe.
class FakeRegistry final : public Registry {
 public:
  FakeRegistry();

  std::expected<std::unique_ptr<RegistryKey>, RegistryStatus> open_local_machine_key_for_writing(
      std::string_view path) override;

  void fail_open(RegistryStatus status);                           // every path
  void fail_open(std::string path, RegistryStatus status);         // one path
  void fail_write(std::string value_name, RegistryStatus status);  // value still recorded as attempted

  std::vector<std::string> opened_keys() const;
  std::vector<RegistryWrite> writes() const;
  // Keys open right now.
  int open_keys() const;

  struct State {
    mutable std::mutex mutex;
    RegistryStatus open_status_all = 0;
    std::map<std::string, RegistryStatus> open_status;
    std::map<std::string, RegistryStatus> write_status;
    std::vector<std::string> opened;
    std::vector<RegistryWrite> writes;
    int open_keys = 0;
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace sonaquill::fake
