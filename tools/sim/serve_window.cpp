#include "serve_window.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "common/fatal.h"
#include "host/init_script.h"
#include "host/page_bridge.h"

namespace sonaquill::sim {
namespace {

// The init script's transport in a browser: calls are posted one after another, so they
// reach the loop in the order the page made them; envelopes come back as server-sent events.
std::string transport(const std::string& session) {
  return R"JS((function () {
  const session = ')JS" +
         session + R"JS(';
  let chain = Promise.resolve();
  return {
    post(text, receive, fail) {
      chain = chain.then(() => fetch('/__sonaquill/ipc?session=' + session,
          { method: 'POST', body: text, headers: { 'Content-Type': 'text/plain' } })
        .then((r) => { if (!r.ok) return r.text().then((t) => fail(t || r.statusText)); }, fail));
    },
    start(receive) {
      new EventSource('/__sonaquill/events?session=' + session).onmessage = (e) => receive(e.data);
    },
  };
})())JS";
}

// One page load: the envelopes waiting for its event stream.
struct Session {
  PageBridge::PageId page = 0;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> envelopes;

  void push(std::string envelope) {
    std::lock_guard lock(mutex);
    envelopes.push_back(std::move(envelope));
    wake.notify_one();
  }

  // The next events-stream chunk: the waiting envelopes, or a keep-alive comment after `idle`.
  std::string next_chunk(std::chrono::milliseconds idle) {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, idle, [&] { return !envelopes.empty(); });
    if (envelopes.empty()) return ": keep-alive\n\n";
    std::string chunk;
    while (!envelopes.empty()) {
      chunk += "data: " + envelopes.front() + "\n\n";
      envelopes.pop_front();
    }
    return chunk;
  }
};

std::string random_token() {
  std::random_device device;
  std::uniform_int_distribution<std::uint64_t> bits;
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(bits(device)),
                static_cast<unsigned long long>(bits(device)));
  return text;
}

}  // namespace

struct ServeWindow::Server {
  Server(const AssetTable& table, std::uint16_t wanted, std::function<void(const std::string&)> told)
      : assets(table), port(wanted), announce(std::move(told)) {}

  const AssetTable& assets;
  std::uint16_t port;
  std::function<void(const std::string&)> announce;
  httplib::Server http;
  std::unique_ptr<PageBridge> bridge;
  std::atomic<PageBridge*> live{nullptr};

  std::mutex mutex;  // guards sessions and next_page
  std::map<std::string, std::shared_ptr<Session>> sessions;
  PageBridge::PageId next_page = 1;

  std::shared_ptr<Session> open_session(std::string& token) {
    std::lock_guard lock(mutex);
    token = random_token();
    auto session = std::make_shared<Session>();
    session->page = next_page++;
    sessions[token] = session;
    return session;
  }

  std::shared_ptr<Session> find(const httplib::Request& request) {
    std::lock_guard lock(mutex);
    auto it = sessions.find(request.get_param_value("session"));
    return it == sessions.end() ? nullptr : it->second;
  }

  void close_session(const std::string& token) {
    std::shared_ptr<Session> session;
    {
      std::lock_guard lock(mutex);
      auto it = sessions.find(token);
      if (it == sessions.end()) return;
      session = it->second;
      sessions.erase(it);
    }
    if (PageBridge* b = live.load()) b->forget_page(session->page);
  }

  // Only this server's own pages may use it: the Host header names this server (no other
  // name resolving to the loopback), and a request made by a page carries this origin.
  bool trusted(const httplib::Request& request) const {
    std::string host = request.get_header_value("Host");
    std::string port_text = ":" + std::to_string(port);
    if (host != "127.0.0.1" + port_text && host != "localhost" + port_text) return false;
    return !request.has_header("Origin") || request.get_header_value("Origin") == "http://" + host;
  }
};

ServeWindow::ServeWindow(fake::HeadlessWindow& loop, const AssetTable& assets, std::uint16_t port,
                         std::function<void(const std::string& url)> announce)
    : loop_(loop), server_(std::make_unique<Server>(assets, port, std::move(announce))) {}

ServeWindow::~ServeWindow() = default;

int ServeWindow::run(const AppConfig& config, EventLoopCallbacks callbacks) {
  Server& s = *server_;
  s.bridge = std::make_unique<PageBridge>(config.permissions, [&s](PageBridge::PageId page, std::string envelope) {
    std::lock_guard lock(s.mutex);
    for (auto& [token, session] : s.sessions) {
      if (session->page != page) continue;
      session->push(std::move(envelope));
      break;  // one session per page
    }
  });
  // Calls go through the loop's queue behind the message that carried them, in order.
  s.bridge->attach([this](CommandCall call) { loop_.post_call(std::move(call)); });
  s.live.store(s.bridge.get());

  s.http.set_pre_routing_handler([&s](const httplib::Request& request, httplib::Response& response) {
    if (s.trusted(request)) return httplib::Server::HandlerResponse::Unhandled;
    response.status = 403;
    response.set_content("refused: not this server's page", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });

  s.http.Post("/__sonaquill/ipc", [this, &s](const httplib::Request& request, httplib::Response& response) {
    auto session = s.find(request);
    if (!session) {
      response.status = 403;
      response.set_content("refused: unknown session", "text/plain");
      return;
    }
    CallerPage caller{"main", "http://" + request.get_header_value("Host"), true};
    loop_.post([&s, session, caller, body = request.body] {
      s.bridge->receive(session->page, caller, body,
                        [session](std::string envelope) { session->push(std::move(envelope)); });
    });
    response.status = 204;
  });

  s.http.Get("/__sonaquill/events", [&s](const httplib::Request& request, httplib::Response& response) {
    auto session = s.find(request);
    if (!session) {
      response.status = 403;
      response.set_content("refused: unknown session", "text/plain");
      return;
    }
    std::string token = request.get_param_value("session");
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [session](std::size_t, httplib::DataSink& sink) {
          std::string chunk = session->next_chunk(std::chrono::seconds(10));
          return sink.write(chunk.data(), chunk.size());
        },
        [&s, token](bool) { s.close_session(token); });
  });

  s.http.Get(R"(/.*)", [&s](const httplib::Request& request, httplib::Response& response) {
    auto served = serve_asset(s.assets, request.path);
    if (!served) {
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    }
    response.set_header("Cache-Control", "no-store");
    std::string body(served->bytes.begin(), served->bytes.end());
    if (served->mime_type == "text/html") {
      std::string token;
      s.open_session(token);
      body = inject_into_html(body, init_script(transport(token)));
    }
    response.set_content(body, std::string(served->mime_type));
  });

  int bound =
      s.port == 0 ? s.http.bind_to_any_port("127.0.0.1") : (s.http.bind_to_port("127.0.0.1", s.port) ? s.port : -1);
  if (bound <= 0) fatal_stop("sonaquill-sim: cannot listen on 127.0.0.1:" + std::to_string(s.port));
  s.port = static_cast<std::uint16_t>(bound);
  std::thread([&s] { s.http.listen_after_bind(); }).detach();
  s.announce("http://127.0.0.1:" + std::to_string(s.port) + "/");
  return loop_.run(config, std::move(callbacks));
}

std::expected<void, std::string> ServeWindow::emit(std::string_view event, std::string_view payload_json) {
  auto shown = loop_.emit(event, payload_json);
  if (PageBridge* bridge = server_->live.load()) bridge->emit(event, payload_json);
  return shown;
}

}  // namespace sonaquill::sim
