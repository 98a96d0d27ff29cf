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

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::expected<std::unique_ptr<SoundServer>, std::string> SoundServer::start() {
  std::unique_ptr<SoundServer> server(new SoundServer());
  const std::filesystem::path root = server->dir_.path();
  for (const char* folder : {"runtime", "home", "home/.config"}) std::filesystem::create_directories(root / folder);
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  server->address_ = "unix:" + (root / "native").string();
  server->previous_server_ = environment_value("PULSE_SERVER");
  ::setenv("PULSE_SERVER", server->address_.c_str(), 1);
  if (auto spawned = server->spawn(); !spawned) return std::unexpected(spawned.error());
  return server;
}

std::expected<void, std::string> SoundServer::restart() {
  kill_daemon();
  return spawn();
}

std::expected<void, std::string> SoundServer::spawn() {
  auto daemon = find_program("pulseaudio");
  if (!daemon) return std::unexpected("pulseaudio is not installed");
  const std::filesystem::path root = dir_.path();
  const std::string socket = (root / "native").string();

  // Everything the child needs is made before fork: after it only exec-safe calls run.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("PULSE_") || entry.starts_with("HOME=") || entry.starts_with("XDG_") ||
        entry.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
      continue;
    }
    env_text.emplace_back(entry);
  }
  env_text.push_back("HOME=" + (root / "home").string());
  env_text.push_back("XDG_CONFIG_HOME=" + (root / "home/.config").string());
  env_text.push_back("XDG_RUNTIME_DIR=" + (root / "runtime").string());
  std::vector<std::string> arg_text = {*daemon,
                                       "-n",
                                       "--daemonize=no",
                                       "--system=false",
                                       "--exit-idle-time=-1",
                                       "--use-pid-file=no",
                                       "--realtime=no",
                                       "--high-priority=no",
                                       "--no-cpu-limit=yes",
                                       "--log-target=stderr",
                                       "-L",
                                       "module-native-protocol-unix auth-anonymous=1 socket=" + socket};
  std::vector<char*> argv;
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string log = (root / "daemon.log").string();
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // The daemon must not outlive a test process that crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  pid_ = pid;

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid_ = -1;
      return std::unexpected("the PulseAudio daemon ended at start: " + read_text(log));
    }
    if (std::filesystem::exists(socket) && pactl({"info"})) return {};
    std::this_thread::sleep_for(20ms);
  }
  return std::unexpected("the PulseAudio daemon did not answer within 10 s: " + read_text(log));
}

SoundServer::~SoundServer() {
  kill_daemon();
  if (previous_server_) {
    ::setenv("PULSE_SERVER", previous_server_->c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
}

void SoundServer::kill_daemon() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    int status = 0;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(10ms);
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
}

std::expected<std::string, std::string> SoundServer::pactl(const std::vector<std::string>& arguments) const {
  static const std::optional<std::string> program = find_program("pactl");
  if (!program) return std::unexpected("pactl is not installed");
  std::vector<std::string> argv = {*program, "--server=" + address_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto child = Subprocess::start(argv);
  if (!child) return std::unexpected(child.error());
  (*child)->close_input();
  std::string output;
  while (auto line = (*child)->read_line(5000ms)) output += *line + "\n";
  auto status = (*child)->wait(5000ms);
  if (!status || !status->clean_exit()) return std::unexpected("pactl failed: " + (*child)->error_output());
  return output;
}

std::expected<std::uint32_t, std::string> SoundServer::load_null_sink(const NullSink& sink) const {
  std::string properties = "sink_properties='device.description=\"" + sink.description + "\"";
  for (const auto& [key, value] : sink.properties)
    properties.append(" ").append(key).append("=\"").append(value).append("\"");
  properties += "'";
  auto loaded = pactl({"load-module", "module-null-sink", "sink_name=" + sink.name, "rate=" + std::to_string(sink.rate),
                       "format=" + sink.format, "channels=" + std::to_string(sink.channels), properties});
  if (!loaded) return std::unexpected(loaded.error());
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
