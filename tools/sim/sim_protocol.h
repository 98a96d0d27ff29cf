#pragma once

#include <istream>
#include <mutex>
#include <string_view>

#include "adapters/fake/window/headless_window.h"
#include "sim_machine.h"

namespace sonaquill::sim {

// Standard output, one JSON object per line, whole lines from any thread.
class LineWriter {
 public:
  void write(std::string_view json_object);
  void event(std::string_view name, std::string_view payload_json);

 private:
  std::mutex mutex_;
};

// Serves protocol lines from `in`, one at a time and each answered before the next is read,
// until {"sim":"quit"} or the end of input; either closes the window with exit code 0.
// Runs on a reader thread of its own beside the event loop.
void serve(std::istream& in, SimMachine& machine, fake::HeadlessWindow& window, LineWriter& out);

}  // namespace sonaquill::sim
