// The Windows gate across real processes: this test program holds the place and a second
// process, this program again or sonaquill.exe, finds it and asks it to show its window.

#include "adapters/win32/system/instance_gate.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "adapters/win32/system/wide_text.h"
#include "adapters/win32/wine_support.h"

namespace sonaquill::win32::test {
namespace {

using namespace std::chrono_literals;
using Claim = InstanceGate::Claim;

// Names the gate the child side of these tests uses; unset in the parent.
constexpr wchar_t kChildGateVariable[] = L"SONAQUILL_TEST_GATE";

// Runs a command line to its end; its exit code, or nullopt when it did not end in time.
std::optional<DWORD> run_to_end(const std::wstring& command_line, std::chrono::milliseconds timeout) {
  std::wstring line = command_line;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return std::nullopt;
  }
  CloseHandle(process.hThread);
  std::optional<DWORD> code;
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0) {
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    code = exit_code;
  } else {
    TerminateProcess(process.hProcess, 99);
  }
  CloseHandle(process.hProcess);
  return code;
}

std::wstring unique_base() { return L"SonaquillTest" + std::to_wstring(GetCurrentProcessId()); }

TEST(Win32InstanceGate, NamesCarryTheUsersIdentityInTheSessionsNamespace) {
  auto sid = user_sid();
  ASSERT_TRUE(sid) << sid.error().display();
  EXPECT_TRUE(sid->starts_with(L"S-1-")) << to_utf8_lossy(*sid);
  Win32InstanceGate gate;
  EXPECT_EQ(gate.mutex_name(), L"Local\\Sonaquill-" + *sid);
  EXPECT_EQ(gate.window_class(), L"SonaquillGate-" + *sid);
}

TEST(Win32InstanceGate, ASecondProcessSeesTheHolderAndItsRequestIsShown) {
  const std::wstring base = unique_base();
  std::atomic<int> shows{0};
  {
    Win32InstanceGate holder(base);
    ASSERT_EQ(holder.claim(), Claim::held);
    // Held but not listening yet: nobody to ask.
    Win32InstanceGate early(base);
    EXPECT_EQ(early.claim(), Claim::taken);
    EXPECT_FALSE(early.ask_holder_to_show());
    ASSERT_TRUE(holder.listen([&] { ++shows; }));

    ASSERT_TRUE(SetEnvironmentVariableW(kChildGateVariable, base.c_str()));
    auto code = run_to_end(L"\"" + this_executable().wstring() + L"\" --gtest_filter=Win32InstanceGateChild.*", 60s);
    SetEnvironmentVariableW(kChildGateVariable, nullptr);
    ASSERT_TRUE(code) << "the second process did not end";
    EXPECT_EQ(*code, 0u) << "the second process's checks failed";
    EXPECT_EQ(shows.load(), 1);
  }
  // The holder has gone, and its place with it.
  Win32InstanceGate next(base);
  EXPECT_EQ(next.claim(), Claim::held);
  EXPECT_FALSE(next.ask_holder_to_show());
}

// The second process's side of the test above; skipped when run on its own.
TEST(Win32InstanceGateChild, FindsTheHolderAndAsksItToShow) {
  auto base = environment("SONAQUILL_TEST_GATE");
  if (!base) GTEST_SKIP() << "run by Win32InstanceGate.ASecondProcessSeesTheHolderAndItsRequestIsShown";
  Win32InstanceGate gate(to_wide(*base));
  EXPECT_EQ(gate.claim(), Claim::taken);
  auto asked = gate.ask_holder_to_show();
  EXPECT_TRUE(asked) << asked.error().display();
}

TEST(Win32InstanceGate, ALaterSonaquillExeHandsOverToTheHolderAndEndsWithZero) {
  auto exe = environment("SONAQUILL_EXE");
  if (!exe) GTEST_SKIP() << "SONAQUILL_EXE is not set";
  Win32InstanceGate holder;  // the product's own names
  ASSERT_EQ(holder.claim(), Claim::held);
  std::atomic<int> shows{0};
  ASSERT_TRUE(holder.listen([&] { ++shows; }));
  auto code = run_to_end(L"\"" + to_wide(*exe) + L"\"", 30s);
  ASSERT_TRUE(code) << "sonaquill.exe did not end";
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(shows.load(), 1);
}

}  // namespace
}  // namespace sonaquill::win32::test
