#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "adapters/fake/window/headless_window.h"
#include "host/app.h"
#include "host/asset_table.h"

namespace sonaquill::sim {

// The browser mode's window backend: the headless loop, plus an HTTP server on
// 127.0.0.1:PORT that serves the asset table (every HTML page with the init script) and
// carries the page bridge: calls as POST /__sonaquill/ipc, replies and events as the
// server-sent events of GET /__sonaquill/events. Each page load gets a session token that
// both requests must name; requests from another origin or for another host are refused.
class ServeWindow final : public WindowBackend {
 public:
  // `announce` gets the server's address once it listens (port 0 takes a free port).
  ServeWindow(fake::HeadlessWindow& loop, const AssetTable& assets, std::uint16_t port,
              std::function<void(const std::string& url)> announce);
  ~ServeWindow() override;

  // Main thread. Starts the server (a fatal stop when the port cannot be bound), then runs
  // the headless loop.
  int run(const AppConfig& config, EventLoopCallbacks callbacks) override;
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override;

 private:
  struct Server;
  fake::HeadlessWindow& loop_;
  std::unique_ptr<Server> server_;
};

}  // namespace sonaquill::sim
