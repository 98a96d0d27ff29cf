#pragma once

#include <expected>
#include <functional>

#include "platform/file_system.h"

namespace sonaquill {

// The one place per user that the running copy of the program holds, and the channel by
// which a later start reaches that copy. The place is the operating system's (a lock on a file,
// a named mutex), so it is released when its holder ends in any way, a crash included.
// Used by the main thread at start-up only, before any other thread exists.
class InstanceGate {
 public:
  enum class Claim {
    held,   // this process now holds the place, until it ends
    taken,  // another process of the same user holds it
  };

  virtual ~InstanceGate() = default;
  // Takes the place when it is free; never waits.
  virtual std::expected<Claim, OsError> claim() = 0;
  // Holder only. Starts answering later starts: `on_show` runs once per request, on a thread of
  // the gate's own (never an audio thread) and must not block.
  virtual std::expected<void, OsError> listen(std::function<void()> on_show) = 0;
  // Not the holder. Asks the holder to show its window; succeeds once the holder has taken the
  // request. Fails while the holder is not listening yet, or is ending. Waits at most about
  // two seconds for an answer.
  virtual std::expected<void, OsError> ask_holder_to_show() = 0;
};

}  // namespace sonaquill
