#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "support/subprocess.h"

namespace sonaquill::test {

// A private Xvfb display for one test; the server stops when `server` goes.
struct PrivateDisplay {
  std::unique_ptr<Subprocess> server;
  std::string name;  // ":N", for DISPLAY
};

inline std::expected<PrivateDisplay, std::string> start_private_display() {
  auto xvfb =
      Subprocess::start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
  if (!xvfb) return std::unexpected(xvfb.error());
  auto number = (*xvfb)->read_line(std::chrono::seconds(10));
  if (!number) return std::unexpected(std::string("Xvfb did not start"));
  return PrivateDisplay{std::move(*xvfb), ":" + *number};
}

}  // namespace sonaquill::test
