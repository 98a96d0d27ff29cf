#pragma once

#include <string_view>

#include "host/app.h"

namespace sonaquill {

// The URL-opener plugin, registered under the name "opener". Its page commands and the
// link-click script come with the page bridge; until then it takes no calls.
class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  bool handle(CommandCall&) override { return false; }
};

}  // namespace sonaquill
