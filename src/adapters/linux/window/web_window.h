#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/app.h"

namespace sonaquill {

class GtkWebWindow;

// Test and benchmark access to the window; the product passes none.
struct GtkWindowProbe {
  // UI thread, after each document of the window has finished loading.
  std::function<void(GtkWebWindow&)> page_loaded;
};

// The Linux window backend: one GTK 3 window per configured window with a WebKitGTK 4.1 view
// showing the page from the configuration's asset table at sonaquill://localhost/ (or from
// the development server). Every frame's calls reach the host through a relay in a script
// world of the bridge's own, stamped with the frame's address; the host's window core decides
// what to do with them. This backend only moves messages and bytes.
class GtkWebWindow final : public WindowBackend {
 public:
  explicit GtkWebWindow(GtkWindowProbe probe = {});
  ~GtkWebWindow() override;

  // Main thread. Opens the display (a fatal stop when there is none), creates the windows,
  // calls the ready callback, runs the GTK loop until the last window has closed; returns the
  // loop's exit code.
  int run(const AppConfig& config, EventLoopCallbacks callbacks) override;
  // Any thread.
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override;

  // Any thread. Runs `task` on the UI thread.
  void post(std::function<void()> task);
  // UI thread. Runs `body` as the body of an async function in the page of the first window;
  // `done` gets its result as JSON text, or the error.
  void evaluate(const std::string& body, std::function<void(std::expected<std::string, std::string>)> done);
  // UI thread. Closes every window, which ends the loop.
  void close();
  // Any thread. Brings every open window to the front (on the UI thread, later); nothing
  // while none is open yet.
  void present();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The origin the application's own pages are served from.
inline constexpr std::string_view kAppOrigin = "sonaquill://localhost";

}  // namespace sonaquill
