/*
 * Checks how Windows command lines are built and split. append_windows_argument quotes an argument
 * when it is empty or holds a space or tab, and escapes quotes and the backslashes before them
 * either way; parse_windows_command_line splits by the runtime rules, reading the program name
 * without escapes. For cmd.exe, build_cmd_run_command_line wraps one path in doubled quotes and
 * cmd_takes_literally says whether a path can go there unchanged.
 */
#include "common/windows_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonaquill {
namespace {

using Args = std::vector<std::string>;

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  struct Case {
    const char* argument;
    const char* quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {R"(C:\dir\file)", R"(C:\dir\file)"},   // backslashes alone stay literal
      {R"(C:\dir\)", R"(C:\dir\)"},           // no closing quote follows them
      {R"(C:\my dir\)", R"("C:\my dir\\")"},  // doubled before the closing quote
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"(a\\\"b)"},  // backslash before a quote doubled, quote escaped
      {R"(x\\" y)", R"("x\\\\\" y")"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_windows_argument(out, c.argument);
    EXPECT_EQ(out, c.quoted) << c.argument;
  }
}

TEST(WindowsCommandLine, ParsesByTheRuntimeRules) {
  struct Case {
    const char* line;
    Args argv;
  };
  // Inside an argument, 2n backslashes before a quote give n and the quote toggles quoting, 2n+1
  // give n and a literal quote, and a doubled quote while quoting gives one quote with quoting
  // kept on.
  const Case cases[] = {
      {R"(prog "abc" d e)", {"prog", "abc", "d", "e"}},
      {R"(prog a\\\b d"e f"g h)", {"prog", R"(a\\\b)", "de fg", "h"}},
      {R"(prog a\\\"b c d)", {"prog", R"(a\"b)", "c", "d"}},
      {R"(prog a\\\\"b c" d e)", {"prog", R"(a\\b c)", "d", "e"}},
      {R"(prog a"b"" c d)", {"prog", R"(ab" c d)"}},
      {"prog   \t spaced\t\targs  ", {"prog", "spaced", "args"}},
      {R"(prog "" "")", {"prog", "", ""}},
      {R"("C:\Program Files\x.exe" a)", {R"(C:\Program Files\x.exe)", "a"}},  // the program: no escapes
      {R"(C:\a\"b c" d)", {R"(C:\a\b c)", "d"}},  // in the program a quote only toggles quoting
      {"", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_windows_command_line(c.line), c.argv) << c.line;
}

TEST(WindowsCommandLine, EveryArgumentSurvivesTheRoundTrip) {
  const Args arguments = {
      "",
      "plain",
      "two  blanks",
      " leading and trailing ",
      "\t",
      R"(C:\trailing\)",
      R"(C:\with space\trailing\)",
      R"(C:\two\\)",
      R"(quote"inside)",
      R"(\"already escaped\")",
      R"(ends with quote")",
      R"(\\server\share\ with "quotes" and \\)",
      "Start-Process powershell.exe -ArgumentList '-File \"C:\\O''Brien\\x.ps1\"'",
      "Ünïcødé 音楽 ’quote’",
      "$(calc) `backtick` ; & | < > ^ %PATH%",
  };
  std::string line = build_windows_command_line("powershell", arguments);
  Args expected = {"powershell"};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  // Building then parsing must give back the program and every argument unchanged.
  EXPECT_EQ(parse_windows_command_line(line), expected) << line;
}

TEST(WindowsCommandLine, ProgramIsAlwaysQuoted) {
  const Args none;
  // With no arguments the line is only the quoted program, with no trailing space.
  EXPECT_EQ(build_windows_command_line("powershell", none), R"("powershell")");
  const Args one = {"-NoProfile"};
  EXPECT_EQ(build_windows_command_line(R"(C:\Program Files\app.exe)", one), R"("C:\Program Files\app.exe" -NoProfile)");
}

// cmd.exe strips the outer pair of quotes (/s) and runs what the inner pair holds as one path.
TEST(WindowsCommandLine, CmdRunsOnePathInDoubledQuotes) {
  EXPECT_EQ(build_cmd_run_command_line(R"(C:\R&D (x86) ^ 100% & Co\setup.bat)"),
            R"("cmd.exe" /d /v:off /s /c ""C:\R&D (x86) ^ 100% & Co\setup.bat"")");
  EXPECT_EQ(parse_windows_command_line(build_cmd_run_command_line("x.bat")).front(), "cmd.exe");
}

TEST(WindowsCommandLine, CmdTakesLiterallyWhatItNeitherExpandsNorEnds) {
  struct Case {
    std::string_view path;
    bool literal;
  };
  using namespace std::string_view_literals;
  // A pair of percent signs is refused, whatever lies between; a lone percent and the other cmd
  // characters pass, ! included since /v:off turns off delayed expansion. A quote, CR, LF or NUL
  // is refused, and an empty path counts as literal.
  const Case cases[] = {
      {R"(C:\plain\setup.bat)", true},
      {R"(C:\R&D (x86) ^ 100% & Co\setup.bat)", true},  // one `%` names no variable
      {R"(C:\wow! <a|b>\setup.bat)", true},
      {R"(C:\%PATH%\setup.bat)", false},
      {R"(C:\50% off\100%\setup.bat)", false},  // a pair, whatever lies between
      {R"(C:\%%\setup.bat)", false},
      {R"(/home/a"b/setup.bat)", false},  // a quote would close the path early
      {"/home/a\nb/setup.bat", false},
      {"/home/a\rb/setup.bat", false},
      {"/home/a\0b/setup.bat"sv, false},
      {"", true},
  };
  for (const Case& c : cases) EXPECT_EQ(cmd_takes_literally(c.path), c.literal) << c.path;
}

}  // namespace
}  // namespace sonaquill
