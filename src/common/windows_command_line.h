#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// Windows command lines are one text that each program splits itself. These follow the rules of
// the Microsoft C runtime (the ones CommandLineToArgvW shares for everything we produce), so
// that every argument reaches the child unchanged. Texts are UTF-8.

namespace sonaquill {

// Appends one argument: as is when it is non-empty and holds no blank or tab; otherwise in
// double quotes. Inside or out, a double quote is escaped with a backslash and the backslashes
// right before it are doubled; when quoted, trailing backslashes are doubled too.
void append_windows_argument(std::string& command_line, std::string_view argument);

// The program in double quotes (a Windows program name cannot hold one), then each argument
// after a blank.
std::string build_windows_command_line(std::string_view program, std::span<const std::string> arguments);

// Splits a command line as the C runtime does for argv. The first element is the program
// name: up to a blank or tab outside double quotes, the quotes dropped and backslashes taken
// literally. Then, outside quotes, blanks and tabs separate arguments;
// 2n backslashes before a double quote give n backslashes and the quote toggles quoting;
// 2n+1 give n backslashes and a literal quote; other backslashes are literal; inside quotes
// "" gives a literal quote.
std::vector<std::string> parse_windows_command_line(std::string_view command_line);

// Whether cmd.exe keeps `path` as it is inside the quotes of build_cmd_run_command_line: it
// holds no double quote, carriage return, line feed or NUL (each ends or splits cmd's command)
// and at most one `%` (cmd expands %NAME% on its command line even inside quotes, with no escape
// there, so two could name a variable).
bool cmd_takes_literally(std::string_view path);

// `"cmd.exe" /d /v:off /s /c ""PATH""`: cmd runs the file PATH names, which must pass
// cmd_takes_literally. /d skips the AutoRun commands of the registry, /v:off keeps `!` literal,
// and /s makes cmd drop only the outer pair of quotes, so the inner pair keeps `&`, `(`, `)`,
// `^` and blanks part of the path.
std::string build_cmd_run_command_line(std::string_view path);

}  // namespace sonaquill
