#pragma once

#include <string_view>
#include <utility>

#include "endpoints/event_emitter.h"
#include "host/app.h"

namespace sonaquill {

// Endpoint events through the host: sends to every page from whatever thread calls it. Owns
// its copy of the application handle.
class AppEventEmitter final : public EventEmitter {
 public:
  explicit AppEventEmitter(AppHandle app) : app_(std::move(app)) {}

  bool emit(std::string_view event, std::string_view payload_json) override {
    return app_.emit(event, payload_json).has_value();
  }

 private:
  AppHandle app_;
};

}  // namespace sonaquill
