#pragma once

#include <expected>
#include <functional>
#include <optional>

#include "platform/instance_gate.h"

namespace sonaquill::fake {

class FakeInstanceGate;

// The user's one place as the operating system keeps it, shared by the gates of several
// simulated processes. One thread uses the seat and its gates.
struct FakeInstanceSeat {
  FakeInstanceGate* holder = nullptr;
};

// One simulated process's gate. Scripted failures stand for a lock folder that cannot be used,
// a channel that cannot be opened, and a holder that is not listening yet.
class FakeInstanceGate final : public InstanceGate {
 public:
  explicit FakeInstanceGate(FakeInstanceSeat& seat) : seat_(seat) {}
  ~FakeInstanceGate() override { end(); }
  FakeInstanceGate(const FakeInstanceGate&) = delete;
  FakeInstanceGate& operator=(const FakeInstanceGate&) = delete;

  std::expected<Claim, OsError> claim() override;
  std::expected<void, OsError> listen(std::function<void()> on_show) override;
  std::expected<void, OsError> ask_holder_to_show() override;

  // The process ends: the seat is free again, as the system frees it after any end.
  void end();

  std::optional<OsError> claim_failure;   // claim() fails with it
  std::optional<OsError> listen_failure;  // listen() fails with it
  int refuse_asks = 0;                    // as holder: that many asks fail, then it answers
  std::function<void()> on_refused;       // as holder: called after each refused ask

  bool listening() const { return static_cast<bool>(on_show_); }
  int asks_made() const { return asks_made_; }

 private:
  FakeInstanceSeat& seat_;
  std::function<void()> on_show_;
  int asks_made_ = 0;
};

}  // namespace sonaquill::fake
