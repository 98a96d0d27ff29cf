/*
 * Runs a private sound server for tests and drives it through pactl. start builds a temporary root
 * with runtime, home, config, state and data folders and points PULSE_SERVER at the server's
 * socket. For PipeWire, it also writes WirePlumber settings and starts a private D-Bus daemon
 * before the server. Every daemon goes through spawn, which forks with an environment confined to
 * that root and logs to a file per child, and through wait_until, which polls a readiness check
 * while watching for an early exit. Server processes are kept in start order and stopped in
 * reverse by stop_server, which restart and the destructor use; the destructor also stops the bus
 * and restores PULSE_SERVER.
 */
#include "system/sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/subprocess.h"

extern char** environ;

namespace sonaquill::test {
namespace {

using namespace std::chrono_literals;

// The first executable match in PATH order wins. Without PATH, /usr/bin:/bin is searched.
std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::string candidate = folder;
    candidate.append("/").append(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Used to put a child's log into error messages.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A session bus that only this server's processes use: no service is activated on it.
std::string bus_configuration(const std::string& address) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>)" +
         address + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

// WirePlumber's monitors stay off: the server has the test's null sinks and no real device.
constexpr const char* kWirePlumberMain =
    "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n";
constexpr const char* kWirePlumberBluetooth = "bluez_monitor.enabled = false\n";

// The sink the PipeWire session is probed with before the server counts as started.
constexpr const char* kProbeSink = "sonaquill_session_probe";

}  // namespace

// An unset or empty variable gives PulseAudio; any other value is an error.
std::expected<SoundServerKind, std::string> sound_server_kind_from_environment() {
  const std::string name = environment_value("SONAQUILL_TEST_SOUND_SERVER").value_or("pulseaudio");
  if (name == "pulseaudio" || name.empty()) return SoundServerKind::PulseAudio;
  if (name == "pipewire") return SoundServerKind::PipeWire;
  return std::unexpected("SONAQUILL_TEST_SOUND_SERVER is neither pulseaudio nor pipewire: " + name);
}

std::expected<std::unique_ptr<SoundServer>, std::string> SoundServer::start() {
  auto kind = sound_server_kind_from_environment();
  if (!kind) return std::unexpected(kind.error());
  return start(*kind);
}

std::expected<std::unique_ptr<SoundServer>, std::string> SoundServer::start(SoundServerKind kind) {
  // Owned from the start, so any early return destroys the server. That stops whatever was started
  // and restores PULSE_SERVER.
  std::unique_ptr<SoundServer> server(new SoundServer(kind));
  const std::filesystem::path root = server->dir_.path();
  for (const char* folder : {"runtime", "home", "config", "state", "data"})
    std::filesystem::create_directories(root / folder);
  // PipeWire and libpulse refuse a runtime folder that others may enter.
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  // PulseAudio gets its socket at root/native, passed to it at start. For PipeWire, this is the
  // path under the runtime folder where start_pipewire waits for pipewire-pulse's socket.
  server->address_ =
      "unix:" + (root / (kind == SoundServerKind::PulseAudio ? "native" : "runtime/pulse/native")).string();
  // Saved before it is overwritten, so the destructor can restore it, even after a failed start.
  server->previous_server_ = environment_value("PULSE_SERVER");
  ::setenv("PULSE_SERVER", server->address_.c_str(), 1);
  if (kind == SoundServerKind::PipeWire) {
    // WirePlumber finds these because spawn sets XDG_CONFIG_HOME to root/config.
    write_text(root / "config/wireplumber/main.lua.d/60-sonaquill-test.lua", kWirePlumberMain);
    write_text(root / "config/wireplumber/bluetooth.lua.d/60-sonaquill-test.lua", kWirePlumberBluetooth);
    // The bus comes first: spawn passes bus_address_ to children only once it is set.
    if (auto bus = server->start_bus(); !bus) return std::unexpected(bus.error());
  }
  if (auto started = server->start_server(); !started) return std::unexpected(started.error());
  return server;
}

// Only the server processes are restarted; the bus and the address stay, so clients find the same
// socket path.
std::expected<void, std::string> SoundServer::restart() {
  stop_server();
  return start_server();
}

std::expected<void, std::string> SoundServer::start_server() {
  return kind_ == SoundServerKind::PulseAudio ? start_pulseaudio() : start_pipewire();
}

std::expected<SoundServer::Child, std::string> SoundServer::spawn(const std::string& name,
                                                                  const std::vector<std::string>& argv_text) const {
  // argv_text must not be empty; its first entry is the program name looked up in PATH.
  auto program = find_program(argv_text.front());
  if (!program) return std::unexpected(argv_text.front() + " is not installed (scripts/setup installs it)");
  const std::filesystem::path root = dir_.path();

  // Everything the child needs is made before fork: after it only exec-safe calls run.
  std::vector<std::string> env_text;
  // Drops every variable that could lead a daemon to the user's real session, bus or folders, then
  // adds this root's own.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("PULSE_") || entry.starts_with("PIPEWIRE_") || entry.starts_with("WIREPLUMBER_") ||
        entry.starts_with("SPA_") || entry.starts_with("HOME=") || entry.starts_with("XDG_") ||
        entry.starts_with("DBUS_")) {
      continue;
    }
    env_text.emplace_back(entry);
  }
  env_text.push_back("HOME=" + (root / "home").string());
  env_text.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
  env_text.push_back("XDG_STATE_HOME=" + (root / "state").string());
  env_text.push_back("XDG_DATA_HOME=" + (root / "data").string());
  env_text.push_back("XDG_RUNTIME_DIR=" + (root / "runtime").string());
  if (!bus_address_.empty()) {
    env_text.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
    // No system service is asked either. PipeWire's data threads still run at realtime
    // priority where the process may set it itself (root, or RLIMIT_RTPRIO), as rtkit grants
    // on a desktop: without it, a busy machine breaks its few-millisecond cycles up, where
    // PulseAudio's deeper buffers hold.
    env_text.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + bus_address_);
  }
  std::vector<std::string> arg_text = argv_text;
  arg_text.front() = *program;
  std::vector<char*> argv;
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The log path is root/<name>.log; pid stays -1 until the fork succeeds.
  Child child{name, -1, (root / (name + ".log")).string()};
  // Taken before fork, for the child's check below.
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // The server must not outlive a test process that crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl ran, no death signal would ever come. The changed parent id
    // shows this, so the child ends.
    if (::getppid() != parent) ::_exit(127);
    // stdout and stderr go to the log, truncated on each start. If open fails, they stay where the
    // test's went. A failed exec exits with 127, which wait_until reports as an end at start, with
    // the log.
    int fd = ::open(child.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  child.pid = pid;
  return child;
}

template <typename Ready>
std::expected<void, std::string> SoundServer::wait_until(Child& child, Ready ready) const {
  // Polls every 20 ms for 10 s. An early exit is reaped and its pid set to -1, so stop later skips
  // it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
      child.pid = -1;
      return std::unexpected(child.name + " ended at start: " + read_text(child.log));
    }
    if (ready()) return {};
    std::this_thread::sleep_for(20ms);
  }
  return std::unexpected(child.name + " was not ready within 10 s: " + read_text(child.log));
}

std::expected<void, std::string> SoundServer::start_bus() {
  const std::filesystem::path root = dir_.path();
  // The bus socket lies in the owner-only runtime folder.
  const std::filesystem::path socket = root / "runtime/bus";
  bus_address_ = "unix:path=" + socket.string();
  write_text(root / "bus.conf", bus_configuration(bus_address_));
  auto bus = spawn("dbus-daemon", {"dbus-daemon", "--config-file=" + (root / "bus.conf").string(), "--nofork"});
  if (!bus) return std::unexpected(bus.error());
  // Stored before waiting, so a bus that never became ready is still stopped by the destructor.
  bus_ = *bus;
  return wait_until(bus_, [&] { return std::filesystem::exists(socket); });
}

std::expected<void, std::string> SoundServer::start_pulseaudio() {
  const std::string socket = (dir_.path() / "native").string();
  auto daemon = spawn(
      "pulseaudio", {"pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "--use-pid-file=no",
                     "--realtime=no", "--high-priority=no", "--no-cpu-limit=yes", "--log-target=stderr", "-L",
                     "module-native-protocol-unix auth-anonymous=1 socket=" + socket});
  if (!daemon) return std::unexpected(daemon.error());
  // Kept before waiting, so a daemon that timed out is still stopped by stop_server.
  server_.push_back(*daemon);
  // The socket file alone is not enough: pactl info must also get an answer.
  return wait_until(server_.back(), [&] { return std::filesystem::exists(socket) && pactl({"info"}).has_value(); });
}

std::expected<void, std::string> SoundServer::start_pipewire() {
  const std::filesystem::path runtime = dir_.path() / "runtime";
  // Each waits for the one before: WirePlumber and pipewire-pulse connect to pipewire-0 once.
  auto pipewire = spawn("pipewire", {"pipewire"});
  if (!pipewire) return std::unexpected(pipewire.error());
  server_.push_back(*pipewire);
  if (auto up = wait_until(server_.back(), [&] { return std::filesystem::exists(runtime / "pipewire-0"); }); !up)
    return up;
  auto session = spawn("wireplumber", {"wireplumber"});
  if (!session) return std::unexpected(session.error());
  server_.push_back(*session);
  // WirePlumber's readiness is not polled here; wait_for_session checks it.
  auto pulse = spawn("pipewire-pulse", {"pipewire-pulse"});
  if (!pulse) return std::unexpected(pulse.error());
  server_.push_back(*pulse);
  const std::filesystem::path socket = runtime / "pulse/native";
  // pactl's result converts to true when the command succeeded.
  if (auto up = wait_until(server_.back(), [&] { return std::filesystem::exists(socket) && pactl({"info"}); }); !up)
    return up;
  return wait_for_session();
}

// WirePlumber has linked its session once its policy makes a new sink the default; the probe
// sink goes again before the test starts.
std::expected<void, std::string> SoundServer::wait_for_session() const {
  auto probe = load_null_sink({kProbeSink, "Session probe"});
  if (!probe) return std::unexpected(probe.error());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool linked = false;
  while (!linked && std::chrono::steady_clock::now() < deadline) {
    // A failed query counts as not linked yet.
    linked = default_sink().value_or("") == kProbeSink;
    if (!linked) std::this_thread::sleep_for(20ms);
  }
  // The probe is unloaded whether or not the session linked, before any error is returned. server_
  // holds pipewire, wireplumber and pipewire-pulse in that order, so index 1 is WirePlumber's log.
  if (auto unloaded = unload_module(*probe); !unloaded) return unloaded;
  if (!linked)
    return std::unexpected("WirePlumber did not take up the session within 10 s: " + read_text(server_.at(1).log));
  return {};
}

SoundServer::~SoundServer() {
  // Server processes stop before the bus they use.
  stop_server();
  stop(bus_);
  if (previous_server_) {
    ::setenv("PULSE_SERVER", previous_server_->c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
}

void SoundServer::stop_server() {
  // Reverse start order: pipewire-pulse and WirePlumber stop before pipewire, which they connect
  // to.
  for (auto child = server_.rbegin(); child != server_.rend(); ++child) stop(*child);
  server_.clear();
}

// A pid of zero or less means never started or already reaped. Otherwise it sends SIGTERM, polls
// every 10 ms for 3 s, then sends SIGKILL and waits without limit. The pid ends at -1, so a second
// call does nothing.
void SoundServer::stop(Child& child) {
  if (child.pid <= 0) return;
  ::kill(child.pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  int status = 0;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    ended = ::waitpid(child.pid, &status, WNOHANG) == child.pid;
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  if (!ended) {
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, &status, 0);
  }
  child.pid = -1;
}

std::expected<std::string, std::string> SoundServer::pactl(const std::vector<std::string>& arguments) const {
  // Static: looked up once per process, with the PATH of the first call.
  static const std::optional<std::string> program = find_program("pactl");
  if (!program) return std::unexpected("pactl is not installed");
  // The address is given explicitly, so the result does not depend on the current PULSE_SERVER.
  std::vector<std::string> argv = {*program, "--server=" + address_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto child = Subprocess::start(argv);
  if (!child) return std::unexpected(child.error());
  (*child)->close_input();
  std::string output;
  while (auto line = (*child)->read_line(5000ms)) output += *line + "\n";
  auto status = (*child)->wait(5000ms);
  // A non-zero exit, or no exit within 5 s, gives an error carrying pactl's stderr.
  if (!status || !status->clean_exit()) return std::unexpected("pactl failed: " + (*child)->error_output());
  return output;
}

std::expected<std::uint32_t, std::string> SoundServer::load_null_sink(const NullSink& sink) const {
  // Builds one argument such as sink_properties='device.description="Out A" key="value"', quoted
  // so pactl passes it to the module as a single value.
  std::string properties = "sink_properties='device.description=\"" + sink.description + "\"";
  for (const auto& [key, value] : sink.properties)
    properties.append(" ").append(key).append("=\"").append(value).append("\"");
  properties += "'";
  auto loaded = pactl({"load-module", "module-null-sink", "sink_name=" + sink.name, "rate=" + std::to_string(sink.rate),
                       "format=" + sink.format, "channels=" + std::to_string(sink.channels), properties});
  if (!loaded) return std::unexpected(loaded.error());
  // load-module prints the module index. stoul skips leading whitespace and stops at the trailing
  // newline, so "17\n" gives 17. A non-numeric answer throws and becomes an error.
  try {
    return static_cast<std::uint32_t>(std::stoul(*loaded));
  } catch (const std::exception&) {
    return std::unexpected("pactl load-module answered: " + *loaded);
  }
}

std::expected<void, std::string> SoundServer::unload_module(std::uint32_t index) const {
  auto done = pactl({"unload-module", std::to_string(index)});
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<void, std::string> SoundServer::set_default_sink(const std::string& name) const {
  auto done = pactl({"set-default-sink", name});
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<std::string, std::string> SoundServer::default_sink() const {
  auto text = pactl({"get-default-sink"});
  if (!text) return std::unexpected(text.error());
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  return *text;
}

}  // namespace sonaquill::test
