#!/usr/bin/env bash
# The real sonaquill.exe under wine with the stand-in WebView2 runtime (standin.cpp): each case
# registers a runtime version, gives the stand-in a script (the page's and the user's part),
# runs the program and checks its exit code and what the stand-in logged of the window.
# Run by wine_fixture.sh, inside its wine prefix and with its PulseAudio daemon.
#
#   window_test.sh BUILD_DIR WORK_DIR
set -euo pipefail

build=$1
work=$2/webview2
rm -rf "$work"
mkdir -p "$work/cases"

wine_path() { echo "Z:$1" | tr / '\\'; }

exe=$build/src/adapters/win32/sonaquill.exe
standin=$build/tests/adapters/win32/webview2_standin/EmbeddedBrowserWebView.dll
dist=$(sed -n 's/^SONAQUILL_WEB_DIST:PATH=//p' "$build/CMakeCache.txt")
# Where the runtime's installer puts it, and the key that names it (webview2_runtime.h).
client_state='HKCU\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'

install_runtime() {
  local folder=$work/EdgeWebView/Application/$1
  mkdir -p "$folder/EBWebView/x64"
  cp "$standin" "$folder/EBWebView/x64/EmbeddedBrowserWebView.dll"
  wine reg add "$client_state" /v EBWebView /t REG_SZ /d "$(wine_path "$folder")" /reg:32 /f >/dev/null 2>&1
}

passed=0
failed=0
case_name=
log=
code=

# Runs the program with the stand-in following the script on standard input.
run() {
  case_name=$1
  local script=$work/cases/$case_name.script
  log=$work/cases/$case_name.log
  cat >"$script"
  : >"$log"
  set +e
  SONAQUILL_WEBVIEW2_SCRIPT=$(wine_path "$script") SONAQUILL_WEBVIEW2_LOG=$(wine_path "$log") \
    timeout 60 wine "$exe" >"$work/cases/$case_name.out" 2>&1
  code=$?
  set -e
}

check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED $case_name: $what" >&2
    sed 's/^/  log: /' "$log" | cut -c1-200 >&2
  fi
}
exit_code_is() { [[ $code -eq $1 ]]; }
logged() { grep -qF -- "$1" "$log"; }
not_logged() { ! grep -qF -- "$1" "$log"; }
# Whether a line with $2 comes after a line with $1.
logged_after() { awk -v a="$1" -v b="$2" 'index($0, a) { seen = 1 } seen && index($0, b) { found = 1 } END { exit !found }' "$log"; }

# A runtime older than the window needs is no runtime: the same message and exit code 2; the
# runtime's entry is never called.
install_runtime 85.0.564.70
run too_old </dev/null
check "exit code 2 for a too old runtime, was $code" exit_code_is 2
check "the old runtime is not used" not_logged "environment requested"

# Windows without a display: wine's null graphics driver, which its desktop process takes up
# when it starts again.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null 2>&1
wineserver -k
wineserver -w
install_runtime 120.0.2210.91

# The page, the calls through the message channel, what the window refuses, and the user's
# moves; then the window closes and the program ends with 0.
start=http://sonaquill.localhost/index.html
run page <<EOF
wait_for document 1
request $start $(wine_path "$work/cases/index.html")
request http://sonaquill.localhost/no/such/file.js $(wine_path "$work/cases/missing")
message - {"id":1,"cmd":"get_settings"}
wait_for "id":1
message https://example.com/frame.html {"id":2,"cmd":"get_settings"}
wait_for "id":2
message - {"id":3,"cmd":"host:event.listen","args":{"event":"default-device-changed","target":"any","handler":42}}
wait_for "id":3
repeat_until "\"callback\":42" 500 wine_default_output usb_dac cable
navigate https://example.com/
new_window https://example.com/popup
move
focus
wait 200
close
EOF
check "exit code 0 after the close, was $code" exit_code_is 0
check "the start page loads" logged "navigation $start allowed"
check "the start page is served" logged "document request $start status 200"
check "index.html is served with the page's bytes" logged "request $start status 200 bytes $(stat -c %s "$dist/index.html")"
check "index.html's bytes are the page's" cmp -s "$dist/index.html" "$work/cases/index.html"
check "a missing file is a 404" logged "request http://sonaquill.localhost/no/such/file.js status 404"
check "get_settings is answered" logged 'posted to document 1 {"id":1,"ok":true'
check "another origin's call is refused" logged 'posted to document 1 {"id":2,"ok":false'
check "another origin's call does not run" not_logged '{"id":2,"ok":true'
check "the page listens to an event" logged 'posted to document 1 {"id":3,"ok":true'
check "the event reaches the page" logged 'posted to document 1 {"callback":42,"payload":{"event":"default-device-changed"'
check "a foreign navigation is cancelled" logged "navigation https://example.com/ cancelled"
check "no document of another origin" not_logged "https://example.com/ allowed"
check "a pop-up is refused" logged "new window https://example.com/popup refused"
check "the runtime hears that the window moved" logged "parent moved"
check "the page takes the focus back" logged_after "focus given back" "move focus 0"
check "the view is closed with the window" logged "controller closed"
check "nothing after the close" not_logged "after close:"

# Between NavigationStarting and the new document's start the old document still calls: its
# reply must not reach the new document; the new document's reply does. Replies go out in the
# order of the calls, so once the second is there the first had its chance. The runtime takes
# its time to make the view, as a real one does.
run next_document <<EOF
delay environment 100
delay controller 100
wait_for document 1
navigation_start $start?second
message - {"id":1,"cmd":"get_settings"}
navigation_commit
message - {"id":2,"cmd":"get_settings"}
wait_for "id":2
close
EOF
check "exit code 0, was $code" exit_code_is 0
check "the second document starts" logged "document 2 $start?second"
check "the old document's reply does not reach the new one" not_logged 'posted to document 2 {"id":1,'
check "the new document's call is answered" logged 'posted to document 2 {"id":2,"ok":true'

# The window closes while the runtime is still making the web view; the creation completes
# afterwards, as the runtime's completion was already on its way. The program ends cleanly and
# nothing uses the view of the closed window.
for stage in environment controller; do
  wait_line=
  [[ $stage == controller ]] && wait_line="wait_for create_controller"
  run "close_before_${stage}" <<EOF
hold $stage
$wait_line
close
complete $stage
wait 500
EOF
  check "exit code 0, was $code" exit_code_is 0
  check "the late completion is not used" not_logged "after close:"
  check "the window closed" logged "closing"
done
check "a web view made for a closed window is closed" logged "controller closed"

echo "sonaquill.exe with the stand-in WebView2 runtime: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
