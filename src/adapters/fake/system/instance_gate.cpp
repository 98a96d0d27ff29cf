/*
 * Simulates one instance per user on a shared seat: the first gate to claim becomes holder, and
 * the others get taken until it ends. Asks from any gate go straight to the holder's listener.
 */
#include "adapters/fake/system/instance_gate.h"

#include <cerrno>
#include <utility>

namespace sonaquill::fake {

std::expected<InstanceGate::Claim, OsError> FakeInstanceGate::claim() {
  if (claim_failure) return std::unexpected(*claim_failure);
  // A gate that already holds the seat gets held again.
  if (seat_.holder != nullptr && seat_.holder != this) return Claim::taken;
  seat_.holder = this;
  return Claim::held;
}

std::expected<void, OsError> FakeInstanceGate::listen(std::function<void()> on_show) {
  if (listen_failure) return std::unexpected(*listen_failure);
  on_show_ = std::move(on_show);
  return {};
}

std::expected<void, OsError> FakeInstanceGate::ask_holder_to_show() {
  ++asks_made_;
  FakeInstanceGate* holder = seat_.holder;
  if (holder == nullptr) return std::unexpected(OsError{ENOENT, "No such file or directory"});
  // Example: refuse_asks 2 refuses the first two asks and answers the third. A holder with no
  // listener refuses every ask without using up refuse_asks.
  if (holder->refuse_asks > 0 || !holder->listening()) {
    if (holder->refuse_asks > 0) --holder->refuse_asks;
    if (holder->on_refused) holder->on_refused();
    return std::unexpected(OsError{ECONNREFUSED, "Connection refused"});
  }
  holder->on_show_();
  return {};
}

void FakeInstanceGate::end() {
  if (seat_.holder == this) seat_.holder = nullptr;
  on_show_ = nullptr;
}

}  // namespace sonaquill::fake
