/*
 * Fakes writable registry keys: FakeRegistry opens keys by path and hands out FakeRegistryKey
 * objects that share its State, so writes and the open-key count land in one place behind one
 * mutex. Opens and writes are recorded before their scripted status is applied. open_keys goes up
 * when a key is handed out and down when that key is destroyed.
 */
#include "adapters/fake/system/registry.h"

#include <utility>

namespace sonaquill::fake {
namespace {

using State = FakeRegistry::State;

class FakeRegistryKey final : public RegistryKey {
 public:
  // The constructor leaves open_keys alone; the opener raises it, so only keys handed out by
  // open_local_machine_key_for_writing are counted.
  FakeRegistryKey(std::shared_ptr<State> state, std::string path) : state_(std::move(state)), path_(std::move(path)) {}
  ~FakeRegistryKey() override {
    std::lock_guard lock(state_->mutex);
    --state_->open_keys;
  }
  FakeRegistryKey(const FakeRegistryKey&) = delete;
  FakeRegistryKey& operator=(const FakeRegistryKey&) = delete;

  RegistryStatus set_string_value(std::string_view name, std::span<const std::byte> data) override {
    std::lock_guard lock(state_->mutex);
    state_->writes.push_back({path_, std::string(name), std::vector<std::byte>(data.begin(), data.end())});
    auto status = state_->write_status.find(std::string(name));
    // A value name with no scripted status succeeds with 0.
    return status == state_->write_status.end() ? 0 : status->second;
  }

 private:
  std::shared_ptr<State> state_;
  std::string path_;
};

}  // namespace

FakeRegistry::FakeRegistry() : state_(std::make_shared<State>()) {}

std::expected<std::unique_ptr<RegistryKey>, RegistryStatus> FakeRegistry::open_local_machine_key_for_writing(
    std::string_view path) {
  std::lock_guard lock(state_->mutex);
  state_->opened.emplace_back(path);
  RegistryStatus status = state_->open_status_all;
  // A per-path status overrides the all-paths one, even when it is 0. After fail_open(s) with s
  // nonzero and fail_open("x", 0), only "x" opens.
  if (auto it = state_->open_status.find(std::string(path)); it != state_->open_status.end()) status = it->second;
  if (status != 0) return std::unexpected(status);
  ++state_->open_keys;
  return std::make_unique<FakeRegistryKey>(state_, std::string(path));
}

void FakeRegistry::fail_open(RegistryStatus status) {
  std::lock_guard lock(state_->mutex);
  state_->open_status_all = status;
}

void FakeRegistry::fail_open(std::string path, RegistryStatus status) {
  std::lock_guard lock(state_->mutex);
  state_->open_status[std::move(path)] = status;
}

void FakeRegistry::fail_write(std::string value_name, RegistryStatus status) {
  std::lock_guard lock(state_->mutex);
  state_->write_status[std::move(value_name)] = status;
}

std::vector<std::string> FakeRegistry::opened_keys() const {
  std::lock_guard lock(state_->mutex);
  return state_->opened;
}

std::vector<RegistryWrite> FakeRegistry::writes() const {
  std::lock_guard lock(state_->mutex);
  return state_->writes;
}

int FakeRegistry::open_keys() const {
  std::lock_guard lock(state_->mutex);
  return state_->open_keys;
}

}  // namespace sonaquill::fake
