/*
 * Launches programs on Linux in place of the Windows launcher. start resolves a name on PATH and
 * runs it with posix_spawn, except for one recognised PowerShell call, which opens a desktop sound
 * settings tool instead. start_command_line accepts just two known Windows command lines and turns
 * them into VirtualSpeakerSink calls. The injected Environment serves only the PATH lookup;
 * children get the process's own environment. No caller waits for a child: a detached thread reaps
 * each one.
 */
#include "adapters/linux/system/process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "adapters/linux/system/file_system.h"

// Passed unchanged to every child as its environment.
extern char** environ;

namespace sonaquill {
namespace {

constexpr std::string_view kInstallerScriptName = "install_virtual_speaker.ps1";
constexpr std::string_view kVirtualSpeakerBatchCommandEnd = "setup_sonaquill_virtual_speaker.bat\"\"";
constexpr std::string_view kSoundSettingsCommand = "Start-Process 'ms-settings:sound'";

// Matches the bare name or the name plus ".exe". For example, "powershell.exe" has length 14 = 10
// + 4 and matches "powershell", while "powershell.exe2" does not.
bool is_program(std::string_view program, std::string_view name) {
  return program == name ||
         (program.size() == name.size() + 4 && program.starts_with(name) && program.ends_with(".exe"));
}

// stat follows symbolic links. Directories fail the regular-file test even when they carry an
// execute bit.
bool is_executable_file(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Ends the child's life as a zombie: nobody else waits for it.
void reap_in_background(pid_t pid) {
  // Creating the thread can throw std::system_error.
  try {
    std::thread([pid] {
      int status;
      // Retries only on EINTR; any other result ends the thread.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until the program ends; it still ran.
  }
}

}  // namespace

PosixProcessLauncher::PosixProcessLauncher(VirtualSpeakerSink& speaker)
    : PosixProcessLauncher(speaker, [](std::string_view name) -> std::optional<std::string> {
        // getenv is safe here: the program never changes its own environment.
        const char* value = std::getenv(std::string(name).c_str());  // NOLINT(concurrency-mt-unsafe)
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      }) {}

PosixProcessLauncher::PosixProcessLauncher(VirtualSpeakerSink& speaker, Environment environment)
    : speaker_(speaker), environment_(std::move(environment)) {}

std::expected<void, OsError> PosixProcessLauncher::start(std::string_view program,
                                                         std::span<const std::string> arguments) {
  // The first argument is not examined; only the "-Command" pair must match exactly.
  if (is_program(program, "powershell") && arguments.size() == 3 && arguments[1] == "-Command" &&
      arguments[2] == kSoundSettingsCommand) {
    return open_sound_settings();
  }
  auto path = find_on_path(program);
  if (!path) return std::unexpected(os_error_from_errno(ENOENT));
  return spawn(*path, arguments);
}

std::expected<void, OsError> PosixProcessLauncher::start_command_line(std::string_view command_line) {
  // The installer line may be quoted or bare, and the script name may appear anywhere in it.
  const bool powershell = command_line.starts_with("\"powershell\" ") || command_line.starts_with("powershell ");
  if (powershell && command_line.find(kInstallerScriptName) != std::string_view::npos) return speaker_.install();
  // cmd.exe runs the batch file named inside the doubled quotes that end its command line.
  if (command_line.starts_with("\"cmd.exe\" ") && command_line.ends_with(kVirtualSpeakerBatchCommandEnd)) {
    return speaker_.configure_name();
  }
  return std::unexpected(os_error_from_errno(ENOEXEC));
}

std::optional<std::string> PosixProcessLauncher::find_on_path(std::string_view program) const {
  if (program.empty()) return std::nullopt;
  // A name with a slash is used as given, without the executable check.
  if (program.find('/') != std::string_view::npos) return std::string(program);
  // When PATH is unset, a fixed default is searched. A PATH that is set but empty yields one empty
  // entry, so only the current directory is searched.
  const std::string path = environment_("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = path.find(':', begin);
    std::string folder = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    // An empty entry means the current directory. For example, "/usr/bin::/bin" is searched as
    // "/usr/bin", ".", "/bin".
    if (folder.empty()) folder = ".";
    std::string candidate = folder + "/" + std::string(program);
    if (is_executable_file(candidate)) return candidate;
    if (end == std::string::npos) return std::nullopt;
    begin = end + 1;
  }
}

std::expected<void, OsError> PosixProcessLauncher::spawn(const std::string& path,
                                                         std::span<const std::string> arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  // The child's argv[0] is the resolved path, not the name the caller gave.
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // The child starts with no blocked signals and the usual dispositions, whatever this
  // process's threads set for themselves.
  posix_spawnattr_t attributes;
  // The posix_spawn family returns an error number instead of setting errno, so rc becomes the
  // OsError.
  if (int rc = posix_spawnattr_init(&attributes); rc != 0) return std::unexpected(os_error_from_errno(rc));
  sigset_t empty;
  sigset_t defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // With no file actions, the child inherits every descriptor not marked close-on-exec.
  const int rc = posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return std::unexpected(os_error_from_errno(rc));
  // Only a child that was really started gets a reaper.
  reap_in_background(pid);
  return {};
}

std::expected<void, OsError> PosixProcessLauncher::open_sound_settings() {
  // The first tool found on PATH wins. Its spawn result is returned as is, and later tools are not
  // tried if it fails.
  for (const Tool& tool : kSoundSettingsTools) {
    auto path = find_on_path(tool.program);
    if (!path) continue;
    std::vector<std::string> arguments;
    if (!tool.argument.empty()) arguments.emplace_back(tool.argument);
    return spawn(*path, arguments);
  }
  std::string names;
  // Builds the list for the message, e.g. "a, b, c" from the table's program names in order.
  for (const Tool& tool : kSoundSettingsTools) names += (names.empty() ? "" : ", ") + std::string(tool.program);
  return std::unexpected(OsError{ENOENT, "no sound settings tool is installed (looked for " + names + ")"});
}

}  // namespace sonaquill
