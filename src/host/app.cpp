/*
 * Builder gathers the backend, plugins, typed states, setup hook and command handler into one
 * shared AppCore, and build() initialises the plugins in order before handing that core to App.
 * App::run turns the core into loop callbacks: ready runs the setup hook once, and each page call
 * tries the plugins first, then the application's handler, and is rejected as not found when
 * neither takes it.
 */
#include "host/app.h"

#include <cxxabi.h>

#include <cstdlib>
#include <utility>

#include "common/fatal.h"
#include "host/command_call.h"

namespace sonaquill {

namespace detail {

// Shared through shared_ptr by the builder, the app, every handle and the loop callbacks, so it
// lives as long as the last of them.
struct AppCore {
  WindowBackend* backend = nullptr;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  std::vector<std::unique_ptr<Plugin>> plugins;
  SetupHook setup;
  CommandHandler handler;
};

}  // namespace detail

namespace {

std::string type_name(std::type_index type) {
  int status = 0;
  // The buffer __cxa_demangle returns is malloc'd, hence std::free; on failure it is null and the
  // mangled name is used.
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  return name;
}

}  // namespace

std::expected<void, std::string> AppHandle::emit(std::string_view event, std::string_view payload_json) const {
  return core_->backend->emit(event, payload_json);
}

void* AppHandle::find_state(std::type_index type) const {
  auto it = core_->states.find(type);
  return it == core_->states.end() ? nullptr : it->second.get();
}

Builder::Builder(WindowBackend& backend) : core_(std::make_shared<detail::AppCore>()) { core_->backend = &backend; }

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  core_->plugins.push_back(std::move(plugin));
  return *this;
}

void Builder::add_state(std::type_index type, std::shared_ptr<void> value) {
  // emplace keeps the first value when the key exists, so without the stop a second state of one
  // type would be silently lost.
  if (!core_->states.emplace(type, std::move(value)).second) {
    fatal_stop("state for type '" + type_name(type) + "' is already being managed");
  }
}

Builder& Builder::setup(SetupHook hook) {
  core_->setup = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  core_->handler = std::move(handler);
  return *this;
}

std::expected<App, std::string> Builder::build(AppConfig config) {
  AppHandle handle(core_);
  for (auto& plugin : core_->plugins) {
    if (auto ok = plugin->initialize(handle); !ok) {
      return std::unexpected("plugin " + std::string(plugin->name()) + " failed to initialize: " + ok.error());
    }
  }
  return App(core_, std::move(config));
}

int App::run() {
  std::shared_ptr<detail::AppCore> core = core_;
  EventLoopCallbacks callbacks;
  callbacks.ready = [core] {
    // The hook runs once: it is taken out of the application before it is called.
    SetupHook hook = std::exchange(core->setup, nullptr);
    if (!hook) return;
    if (auto ok = hook(AppHandle(core)); !ok) fatal_stop("Failed to setup app: " + ok.error());
  };
  // The first plugin that returns true ends the search; name and responder are copied first
  // because the call is moved into the handler and could no longer be answered from.
  callbacks.call = [core](CommandCall call) {
    for (auto& plugin : core->plugins) {
      if (plugin->handle(call)) return;
    }
    Responder responder = call.responder;
    std::string name = call.name;
    bool taken = core->handler && core->handler(AppHandle(core), std::move(call));
    if (!taken) responder.answer(std::unexpected(command_not_found_text(name)));
  };
  return core->backend->run(config_, std::move(callbacks));
}

}  // namespace sonaquill
