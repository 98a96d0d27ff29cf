#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "host/app_config.h"

namespace sonaquill {

class AppHandle;
// One call of a page (host/command_call.h); only passed through here.
struct CommandCall;

// What a window backend calls into. Both run on the main thread.
struct EventLoopCallbacks {
  // Once, after the configured window exists and before any page call is delivered.
  std::function<void()> ready;
  // Every call of a page, one at a time.
  std::function<void(CommandCall)> call;
};

// The window, web view and event loop of one operating system (or a headless stand-in).
// It only moves messages and bytes; routing, state and permissions are the host's.
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  // Main thread. Creates the windows of `config`, calls `callbacks.ready`, delivers page calls
  // until the last window has closed, and returns the loop's exit code.
  virtual int run(const AppConfig& config, EventLoopCallbacks callbacks) = 0;
  // Any thread. Delivers a named event with a JSON payload to every page.
  virtual std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) = 0;
};

// A framework service offered to the page beside the application's own commands.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called once by Builder::build, on the main thread.
  virtual std::expected<void, std::string> initialize(const AppHandle&) { return {}; }
  // Main thread. Takes and answers the call when it is one of the plugin's own.
  virtual bool handle(CommandCall& call) = 0;
};

namespace detail {
struct AppCore;
}

// A copyable handle to the running application, usable from any thread: state lookup by
// type and event emission to every page.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

  // The managed state of type T, or nullptr when none was registered. States are
  // registered before the loop runs and never removed, so the pointer stays valid.
  template <typename T>
  T* state() const {
    return static_cast<T*>(find_state(typeid(T)));
  }

  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) const;

 private:
  void* find_state(std::type_index type) const;
  std::shared_ptr<detail::AppCore> core_;
};

using SetupHook = std::function<std::expected<void, std::string>(const AppHandle&)>;
// Main thread. Takes the call (answering it once) and returns true, or returns false and
// leaves it unanswered for the host. The handle is the running application's.
using CommandHandler = std::function<bool(const AppHandle&, CommandCall)>;

class App {
 public:
  // Main thread. Runs the event loop to its end and returns its exit code.
  int run();
  AppHandle handle() const { return AppHandle(core_); }

 private:
  friend class Builder;
  App(std::shared_ptr<detail::AppCore> core, AppConfig config) : core_(std::move(core)), config_(std::move(config)) {}
  std::shared_ptr<detail::AppCore> core_;
  AppConfig config_;
};

// Collects the application's pieces on the main thread before anything runs.
class Builder {
 public:
  explicit Builder(WindowBackend& backend);

  Builder& plugin(std::unique_ptr<Plugin> plugin);

  // Registers `value` as the state of type T. A second state of the same type is a fatal stop.
  template <typename T>
  Builder& manage(std::shared_ptr<T> value) {
    add_state(typeid(T), std::shared_ptr<void>(std::move(value)));
    return *this;
  }

  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);

  // Initialises the plugins; their failure is the build's error.
  std::expected<App, std::string> build(AppConfig config);

 private:
  void add_state(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<detail::AppCore> core_;
};

}  // namespace sonaquill
