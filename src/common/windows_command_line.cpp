/*
 * Builds and splits Windows command lines. append_windows_argument quotes an argument that is
 * empty or holds a space or tab, and escapes backslashes only where a quote follows them.
 * build_windows_command_line always quotes the program. parse_windows_command_line reads such a
 * line back, taking the program by quotes alone and the arguments with the backslash rules. The
 * last two functions build the separate cmd.exe form.
 */
#include "common/windows_command_line.h"

#include <algorithm>

namespace sonaquill {
namespace {

bool is_separator(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void append_windows_argument(std::string& out, std::string_view argument) {
  bool quote = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, and one more escapes the quote itself: a\"b is
      // written as a\\\"b.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes stay literal unless a closing quote follows them.
  out.append(quote ? backslashes * 2 : backslashes, '\\');
  if (quote) out += '"';
}

std::string build_windows_command_line(std::string_view program, std::span<const std::string> arguments) {
  std::string out;
  out += '"';
  out += program;
  out += '"';
  for (const std::string& argument : arguments) {
    out += ' ';
    append_windows_argument(out, argument);
  }
  return out;
}

std::vector<std::string> parse_windows_command_line(std::string_view line) {
  std::vector<std::string> argv;
  std::size_t i = 0;
  const std::size_t n = line.size();

  std::string program;
  bool quoted_program = false;
  // In the program name quotes only toggle and backslashes stay literal, so "C:\dir\" gives
  // C:\dir\.
  while (i < n && (quoted_program || !is_separator(line[i]))) {
    if (line[i] == '"') {
      quoted_program = !quoted_program;
    } else {
      program += line[i];
    }
    ++i;
  }
  argv.push_back(std::move(program));

  for (;;) {
    while (i < n && is_separator(line[i])) ++i;
    if (i >= n) break;
    std::string argument;
    bool quoted = false;
    while (i < n && (quoted || !is_separator(line[i]))) {
      if (line[i] == '\\') {
        std::size_t backslashes = 0;
        while (i < n && line[i] == '\\') {
          ++backslashes;
          ++i;
        }
        // Before a quote, 4 backslashes give 2 and the quote then toggles quoting; 3 give 1
        // backslash and a literal quote.
        if (i < n && line[i] == '"') {
          argument.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            argument += '"';
            ++i;
          }
          // An even count leaves the quote to toggle quoting below.
        } else {
          argument.append(backslashes, '\\');
        }
        continue;
      }
      if (line[i] == '"') {
        // Inside quotes, a doubled "" gives one literal quote and quoting stays on.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          argument += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      argument += line[i++];
    }
    argv.push_back(std::move(argument));
  }
  return argv;
}

bool cmd_takes_literally(std::string_view path) {
  // The explicit length of 4 makes the search set include the NUL character along with the quote,
  // CR and LF.
  if (path.find_first_of(std::string_view("\"\r\n\0", 4)) != std::string_view::npos) return false;
  // A single % cannot form a %name% pair for cmd to expand; two or more could.
  return std::ranges::count(path, '%') <= 1;
}

std::string build_cmd_run_command_line(std::string_view path) {
  // With /s, cmd strips the first and last quote after /c, which leaves the path inside its own
  // quotes. /d skips AutoRun commands and /v:off turns off delayed expansion.
  std::string out = R"("cmd.exe" /d /v:off /s /c "")";
  out += path;
  out += R"("")";
  return out;
}

}  // namespace sonaquill
