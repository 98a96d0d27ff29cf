#include "serve_window.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "common/fatal.h"
#include "host/bridge_protocol.h"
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

// One page load: the envelopes waiting for its event stream. A stream that drops leaves the
// session in place for a grace period, so EventSource's own reconnect finds it; each event
// carries its sequence number as its id, and the reconnect's Last-Event-ID tells which of
// the recently sent ones to send again (a dead socket can take a write without error).
struct Session {
  using Clock = std::chrono::steady_clock;
  using Envelope = std::pair<std::uint64_t, std::string>;  // sequence number, text
  static constexpr std::size_t kKeptSent = 256;

  PageBridge::PageId page = 0;
  std::mutex mutex;  // guards the members below
  std::condition_variable wake;
  std::deque<Envelope> waiting;
  std::deque<Envelope> sent;  // the last kKeptSent written, oldest first
  std::uint64_t sequence = 0;
  std::uint64_t stream = 0;  // the generation of the stream that owns the session; 0: none
  std::uint64_t generations = 0;
  Clock::time_point unattended_since = Clock::now();  // when it last had no stream

  void push(std::string envelope) {
    std::lock_guard lock(mutex);
    waiting.emplace_back(++sequence, std::move(envelope));
    wake.notify_all();
  }

  // A new stream takes the session over (an older one still open ends at its next chunk),
  // after the page's last received event `last_seen` (0: none).
  std::uint64_t attach(std::uint64_t last_seen) {
    std::lock_guard lock(mutex);
    auto resent = std::ranges::find_if(sent, [&](const Envelope& e) { return e.first > last_seen; });
    waiting.insert(waiting.begin(), std::make_move_iterator(resent), std::make_move_iterator(sent.end()));
    sent.clear();
    stream = ++generations;
    wake.notify_all();
    return stream;
  }

  void detach(std::uint64_t generation) {
    std::lock_guard lock(mutex);
    if (stream != generation) return;
    stream = 0;
    unattended_since = Clock::now();
  }

  bool expired(Clock::time_point now, std::chrono::milliseconds grace) {
    std::lock_guard lock(mutex);
    return stream == 0 && now - unattended_since > grace;
  }

  // The events-stream text of stream `generation`: every waiting envelope (none after `idle`:
  // an empty text); nullopt once another stream owns the session.
  std::optional<std::string> take(std::uint64_t generation, std::chrono::milliseconds idle) {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, idle, [&] { return !waiting.empty() || stream != generation; });
    if (stream != generation) return std::nullopt;
    std::string text;
    for (auto& envelope : waiting) {
      text += "id: " + std::to_string(envelope.first) + "\ndata: " + envelope.second + "\n\n";
      sent.push_back(std::move(envelope));
    }
    waiting.clear();
    while (sent.size() > kKeptSent) sent.pop_front();
    return text;
  }
};

// httplib's task queue with a thread per connection up to `limit` threads (then the
// connections wait their turn): event streams and slow clients each hold a thread for as
// long as they last, so a fixed small pool stalls every other request behind them.
class GrowingPool final : public httplib::TaskQueue {
 public:
  explicit GrowingPool(std::size_t limit) : limit_(limit) {}
  ~GrowingPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(fn));
    if (idle_ < jobs_.size() && threads_.size() < limit_) threads_.emplace_back([this] { work(); });
    ready_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      ready_.notify_all();
    }
    for (auto& thread : threads_) thread.join();  // no enqueue after shutdown, so no new thread
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;  // stopping
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const std::size_t limit_;
  std::mutex mutex_;  // guards the members below
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// How long a session waits for its stream to open or come back (milliseconds; the
// environment's SONAQUILL_SIM_SESSION_GRACE_MS, for tests, else 30 s).
std::chrono::milliseconds session_grace() {
  // getenv is safe here: the program never changes its own environment.
  const char* text = std::getenv("SONAQUILL_SIM_SESSION_GRACE_MS");  // NOLINT(concurrency-mt-unsafe)
  long value = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return std::chrono::milliseconds(value > 0 ? value : 30'000);
}

std::string random_token() {
  std::random_device device;
  std::uniform_int_distribution<std::uint64_t> bits;
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(bits(device)),
                static_cast<unsigned long long>(bits(device)));
  return text;
}

constexpr std::size_t kMaxStreams = 32;         // open event streams (pages) at once
constexpr std::size_t kMaxThreads = 160;        // streams, plus room for slow or idle clients
constexpr std::chrono::seconds kStreamIdle{5};  // keep-alive comment interval; finds dead streams

}  // namespace

struct ServeWindow::Server {
  using Clock = Session::Clock;

  Server(const AssetTable& table, std::uint16_t wanted, std::function<void(const std::string&)> told)
      : assets(table), port(wanted), announce(std::move(told)), grace(session_grace()) {}

  // Ends the streams, the listener and its workers, then the sweeper.
  ~Server() {
    stopping = true;
    {
      std::lock_guard lock(mutex);
      for (auto& [token, session] : sessions) session->attach(UINT64_MAX);  // ends its stream
    }
    http.stop();
    if (listener.joinable()) listener.join();
  }

  const AssetTable& assets;
  std::uint16_t port;
  std::function<void(const std::string&)> announce;
  const std::chrono::milliseconds grace;
  httplib::Server http;
  std::thread listener;
  std::unique_ptr<PageBridge> bridge;
  std::atomic<PageBridge*> live{nullptr};
  std::function<void(PageBridge::PageId)> forget;  // posts forget_page to the loop
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> streams{0};

  std::mutex mutex;  // guards sessions and next_page; taken before a session's own mutex
  std::map<std::string, std::shared_ptr<Session>> sessions;
  PageBridge::PageId next_page = 1;
  std::jthread sweeper;  // last member: stops before the members it reads go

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

  // Sweeper thread. Drops the sessions whose stream never opened or has not come back
  // within the grace period, and their pages' listeners.
  void sweep() {
    std::vector<PageBridge::PageId> gone;
    {
      std::lock_guard lock(mutex);
      auto now = Clock::now();
      std::erase_if(sessions, [&](const auto& entry) {
        if (!entry.second->expired(now, grace)) return false;
        gone.push_back(entry.second->page);
        return true;
      });
    }
    for (auto page : gone) forget(page);
  }

  void start_sweeper() {
    auto period = std::clamp(grace / 4, std::chrono::milliseconds(50), std::chrono::milliseconds(1000));
    sweeper = std::jthread([this, period](std::stop_token stop) {
      std::mutex idle;
      std::condition_variable_any tick;
      std::unique_lock lock(idle);
      while (!tick.wait_for(lock, stop, period, [] { return false; })) sweep();
    });
  }

  // Only this server's own pages may use it: the Host header names this server (no other
  // name resolving to the loopback), and a request made by a page carries this origin.
  bool trusted(const httplib::Request& request) const {
    std::string host = request.get_header_value("Host");
    std::string port_text = ":" + std::to_string(port);
    if (host != "127.0.0.1" + port_text && host != "localhost" + port_text) return false;
    return !request.has_header("Origin") || request.get_header_value("Origin") == "http://" + host;
  }

  // The declared body size; an unreadable one counts as too large.
  static std::uint64_t content_length(const httplib::Request& request) {
    std::string text = request.get_header_value("Content-Length");
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() ? value : UINT64_MAX;
  }

  // Called with the headers read and the body not yet: what is refused here is never read.
  // The refusal closes the connection, so the unread body is not taken for a next request.
  bool admit(const httplib::Request& request, httplib::Response& response) {
    auto refuse = [&](int status, const char* text) {
      response.status = status;
      response.set_header("Connection", "close");
      response.set_content(text, "text/plain");
      return false;
    };
    if (!trusted(request)) return refuse(403, "refused: not this server's page");
    bool call = request.method == "POST" && request.path == "/__sonaquill/ipc";
    if (!call && request.method != "GET" && request.method != "HEAD") return refuse(405, "refused: method");
    if (request.path.starts_with("/__sonaquill/") && !find(request)) return refuse(403, "refused: unknown session");
    if (request.has_header("Content-Length") && content_length(request) > (call ? kMaxPageMessageBytes : 0)) {
      return refuse(413, "refused: a call is at most 8 MiB");
    }
    return true;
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
  s.forget = [this, &s](PageBridge::PageId page) { loop_.post([&s, page] { s.bridge->forget_page(page); }); };

  s.http.new_task_queue = [] { return new GrowingPool(kMaxThreads); };
  s.http.set_keep_alive_timeout(3);
  s.http.set_read_timeout(std::chrono::seconds(3));
  s.http.set_write_timeout(std::chrono::seconds(3));
  s.http.set_payload_max_length(kMaxPageMessageBytes);  // bodies without a Content-Length
  s.http.set_default_headers({{"X-Frame-Options", "DENY"},
                              {"Content-Security-Policy", "frame-ancestors 'none'"},
                              {"X-Content-Type-Options", "nosniff"}});
  s.http.set_pre_routing_handler([&s](const httplib::Request& request, httplib::Response& response) {
    return s.admit(request, response) ? httplib::Server::HandlerResponse::Unhandled
                                      : httplib::Server::HandlerResponse::Handled;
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
    if (s.streams.fetch_add(1) >= kMaxStreams) {
      --s.streams;
      response.status = 503;
      response.set_content("refused: too many pages open", "text/plain");
      return;
    }
    std::uint64_t last_seen = 0;
    std::string last_id = request.get_header_value("Last-Event-ID");
    std::from_chars(last_id.data(), last_id.data() + last_id.size(), last_seen);
    std::uint64_t generation = session->attach(last_seen);
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [&s, session, generation, first = true](std::size_t, httplib::DataSink& sink) mutable {
          if (s.stopping) return false;
          if (std::exchange(first, false)) return sink.write("retry: 1000\n\n", 13);  // reconnect soon
          auto taken = session->take(generation, kStreamIdle);
          if (!taken) return false;  // another stream owns the session now
          std::string chunk = taken->empty() ? ": keep-alive\n\n" : std::move(*taken);
          return sink.write(chunk.data(), chunk.size());
        },
        [&s, session, generation](bool) {
          session->detach(generation);
          --s.streams;
        });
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
  s.start_sweeper();
  s.listener = std::thread([&s] { s.http.listen_after_bind(); });
  s.announce("http://127.0.0.1:" + std::to_string(s.port) + "/");
  return loop_.run(config, std::move(callbacks));
}

std::expected<void, std::string> ServeWindow::emit(std::string_view event, std::string_view payload_json) {
  auto shown = loop_.emit(event, payload_json);
  if (PageBridge* bridge = server_->live.load()) bridge->emit(event, payload_json);
  return shown;
}

}  // namespace sonaquill::sim
