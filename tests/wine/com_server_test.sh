#!/usr/bin/env bash
# The COM server in a fresh Wine prefix, as a Wine user meets it: the demo studio and single
# project registered with `wine reg add`, the server with `wine regsvr32`, and VBScript run by
# `wine cscript` creating KavSingleToClientServer.Connect by its ProgID. The real Qt window
# comes up on an Xvfb display and is filled in and started with xdotool keystrokes; the script
# prints the method's result behind a marker (cscript exits 0 even when a script fails). The
# new projects must be in the running Wine's registry at once and in system.reg once Wine ends.
#   com_server_test.sh SOURCE_DIR WINE_SERVER_DLL
# Exits 77 (skipped) when Wine, Xvfb or xdotool is missing or the server was not built
# ($KAV_WINE_SKIP tells why).
set -euo pipefail
source_dir=$1
dll=$2

if [ -n "${KAV_WINE_SKIP:-}" ]; then
  echo "SKIPPED: the Wine COM server was not built: $KAV_WINE_SKIP"
  exit 77
fi
for tool in wine wineboot wineserver winepath Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (scripts/install-deps installs Wine, Xvfb and xdotool)"
    exit 77
  fi
done
if [ ! -f "$dll" ]; then
  echo "SKIPPED: the Wine COM server was not built (wineg++ or the Wine headers are missing)"
  exit 77
fi

work=$(mktemp -d /tmp/kav-wine-com-XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all XDG_RUNTIME_DIR=$work/xdg
unset QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY
mkdir -m 700 "$XDG_RUNTIME_DIR"
xvfb_pid=""
failed=1
# The folder Wine keeps its server's socket and lock in for the prefix, which it leaves behind:
# Debian's Wine names it in <prefix>/wineserver (a folder of $TMPDIR or /tmp), upstream Wine
# uses /tmp/.wine-<uid>/server-<device>-<inode>.
server_folders() {
  local name id
  if [ -f "$WINEPREFIX/wineserver" ]; then
    name=$(cat "$WINEPREFIX/wineserver")
    case $name in
      "" | . | .. | */*) ;;
      *) echo "${TMPDIR:-/tmp}/$name" ;;
    esac
  fi
  if [ -d "$WINEPREFIX" ]; then
    id=$(stat -c '%d %i' "$WINEPREFIX")
    # shellcheck disable=SC2086 # two numbers
    printf '/tmp/.wine-%s/server-%x-%x\n' "$(id -u)" $id
  fi
}
cleanup() {
  # Every wineserver of this prefix and the display go, whatever happened.
  wineserver -k >/dev/null 2>&1 || true
  timeout 60 wineserver -w >/dev/null 2>&1 || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  server_folders | while read -r folder; do rm -rf "$folder"; done
  if [ "$failed" -eq 0 ]; then
    rm -rf "$work"
  else
    echo "--- left for a look: $work"
    for log in "$work"/*.log; do
      [ -s "$log" ] && { echo "--- $log"; tail -n 30 "$log"; }
    done
  fi
}
trap cleanup EXIT
trap 'exit 143' TERM INT

fail() {
  echo "FAIL: $*"
  exit 1
}

# Waits up to `seconds` for a top-level window whose name matches `pattern`; prints its id.
find_window() {
  local pattern=$1 seconds=$2 id=""
  for _ in $(seq $((seconds * 4))); do
    id=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.25
  done
  return 1
}

# What `wine reg query ARGS` prints, without its CRs; nothing for a missing key.
reg_query() {
  wine reg query "$@" 2>/dev/null | tr -d '\r' || true
}

# Gives `window` the keyboard (there is no window manager) and types into it.
keys_to() {
  local window=$1
  shift
  xdotool windowfocus --sync "$window"
  "$@"
}

echo "== fresh prefix (wineboot -i)"
wineboot -i >"$work/wineboot.log" 2>&1 || fail "wineboot -i failed"
# One wineserver for the rest of the test, so "while Wine runs" is one Wine (wineboot's own
# server ends first).
wineserver -w
wineserver -p || fail "no persistent wineserver"
drive_c=$WINEPREFIX/drive_c
mkdir -p "$drive_c/Projekte"
cp -r "$source_dir/examples/studio" "$drive_c/Kavorin"
cp -r "$source_dir/examples/single/." "$drive_c/Projekte/"

echo "== demo studio and single project (wine reg add)"
studio='HKLM\Software\Brelmark\Kavorin\4.0'
wine reg add "$studio" /v Path /d 'C:\Kavorin' /f >>"$work/reg.log" 2>&1
wine reg add "$studio\\Projects\\Anlage" /v Path /d 'C:\Projekte\Anlage' /f >>"$work/reg.log" 2>&1
wine reg add 'HKCU\Software\Brelmark\Kavorin\4.0' /v DefaultProjectsPath /d 'C:\Projekte' /f \
  >>"$work/reg.log" 2>&1

echo "== wine regsvr32"
server_path=$(winepath -w "$(realpath "$dll")" 2>/dev/null)
wine regsvr32 "$server_path" >"$work/regsvr32.log" 2>&1 || fail "regsvr32 failed"
clsid=$(sed -n 's/^#define KAV_CONNECT_CLSID "\(.*\)"$/\1/p' "$source_dir/src/component/kav_connect.h")
inproc=$(reg_query "HKLM\\Software\\Classes\\CLSID\\$clsid\\InprocServer32")
grep -qF "(Default)    REG_SZ    $server_path" <<<"$inproc" ||
  fail "InprocServer32 does not name $server_path: $inproc"
grep -qF "ThreadingModel    REG_SZ    Apartment" <<<"$inproc" || fail "no ThreadingModel Apartment"
progid=$(reg_query 'HKLM\Software\Classes\KavSingleToClientServer.Connect\CLSID')
grep -qF "REG_SZ    $clsid" <<<"$progid" || fail "the ProgID does not name $clsid: $progid"

echo "== display"
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 40); do [ -s "$work/display" ] && break; sleep 0.25; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n 1 "$work/display")

# Runs `script` (VBScript) with cscript in the background; its output goes to `name`.out.
start_script() {
  local name=$1 body=$2
  printf '%s\r\n' "$body" >"$drive_c/$name.vbs"
  timeout 300 wine cscript //nologo "C:\\$name.vbs" >"$work/$name.out" 2>"$work/$name.log" &
  script_pid=$!
}
# Waits for the script of start_script, then sets `result` to what its marker line holds, or
# fails when there is none.
finish_script() {
  local name=$1 code=0
  wait "$script_pid" || code=$?
  [ "$code" -eq 0 ] || fail "cscript $name ended with $code"
  grep -q '^KAV-RESULT:\[.*\]$' <(tr -d '\r' <"$work/$name.out") ||
    fail "$name.vbs printed no result: $(cat "$work/$name.out")"
  result=$(tr -d '\r' <"$work/$name.out" | sed -n 's/^KAV-RESULT:\[\(.*\)\]$/\1/p')
}
convert_script() {
  printf '%s\r\n' 'Dim connect, result' \
    'Set connect = CreateObject("KavSingleToClientServer.Connect")' \
    "result = connect.ConvertSingleToClientServer(\"$1\")" \
    'WScript.Echo "KAV-RESULT:[" & result & "]"'
}

# Runs the conversion of "Anlage" from VBScript and fills in the dialog as a person would:
# server name `$1`, client name `$2`, each in C:\Projekte\<name>; sets `result`.
convert_by_hand() {
  local server=$1 client=$2 dialog info
  start_script convert "$(convert_script Anlage)"
  dialog=$(find_window '^Single Projekt to Client/Server Projekt$' 90) ||
    fail "the conversion dialog did not appear"
  # The server name box has the focus; the tab order then runs server path, its folder button,
  # Starten, client name, client path.
  keys_to "$dialog" xdotool type --delay 20 "$server"
  xdotool key Tab
  xdotool type --delay 20 "C:\\Projekte\\$server"
  xdotool key Tab Tab Tab
  xdotool type --delay 20 "$client"
  xdotool key Tab
  xdotool type --delay 20 "C:\\Projekte\\$client"
  xdotool key Return  # Starten is the default button
  info=$(find_window '^Info$' 180) || fail "no message at the end of the conversion"
  keys_to "$info" xdotool key Return
  finish_script convert
}

# Fails unless `view` (64 or 32) of the running Wine's registry holds all four values of
# `project`, registered in C:\Projekte\<project>, and its project file is there.
check_registered() {
  local project=$1 view=$2 values name
  values=$(reg_query "$studio\\Projects\\$project" "/reg:$view")
  for name in LastTimeChange Path ProjectType KavorinVersion; do
    grep -qE "^    $name    REG_SZ    ." <<<"$values" ||
      fail "$project has no $name in the $view-bit view: $values"
  done
  grep -qF "Path    REG_SZ    C:\\Projekte\\$project" <<<"$values" || fail "$project: $values"
  [ -f "$drive_c/Projekte/$project/$project.kav" ] || fail "no $project.kav"
}

echo "== ConvertSingleToClientServer(\"Anlage\") from VBScript, the dialog filled in by hand"
convert_by_hand AnlageServer AnlageClient
[ "$result" = "AnlageClient:AnlageServer" ] || fail "the script got [$result]"
echo "result: $result"

echo "== the running Wine sees both projects (wine reg query)"
for project in AnlageServer AnlageClient; do check_registered "$project" 64; done

echo "== a name that is not registered gets \"\" back"
start_script unknown "$(convert_script Gibtsnicht)"
box=$(find_window '^Information$' 90) || fail "no message for the unknown project"
keys_to "$box" xdotool key Return
finish_script unknown
[ -z "$result" ] || fail "an unknown project gave [$result]"

echo "== a failure inside the method comes back to the script as an error with its text"
printf '%s\r\n' 'On Error Resume Next' \
  'Set connect = CreateObject("KavSingleToClientServer.Connect")' \
  'result = connect.ConvertSingleToClientServer("Anlage")' \
  'WScript.Echo "KAV-RESULT:[" & Err.Number & " " & Err.Description & "]"' >"$drive_c/nodisplay.vbs"
# No display to show the dialog on.
env -u DISPLAY timeout 120 wine cscript //nologo 'C:\nodisplay.vbs' >"$work/nodisplay.out" \
  2>"$work/nodisplay.log" & script_pid=$!
finish_script nodisplay
expected="There is no display to show the conversion dialog on (set DISPLAY, or QT_QPA_PLATFORM=offscreen)"
[ "$result" != "0 " ] && grep -qF "$expected" <<<"$result" || fail "the script saw [$result]"
echo "error: $result"

echo "== a studio in the 32-bit view gets its new projects there"
wine reg add "$studio" /v Path /d 'C:\Kavorin' /f /reg:32 >>"$work/reg.log" 2>&1
wine reg add "$studio\\Projects\\Anlage" /v Path /d 'C:\Projekte\Anlage' /f /reg:32 \
  >>"$work/reg.log" 2>&1
convert_by_hand Server32 Client32
[ "$result" = "Client32:Server32" ] || fail "the script got [$result]"
for project in Server32 Client32; do
  check_registered "$project" 32
  if wine reg query "$studio\\Projects\\$project" /reg:64 >/dev/null 2>&1; then
    fail "$project is registered in the 64-bit view too"
  fi
done

echo "== after wineserver -k the projects are in system.reg"
wineserver -k
wineserver -w
for project in AnlageServer AnlageClient; do
  section=$(awk -v key="[Software\\\\\\\\Brelmark\\\\\\\\Kavorin\\\\\\\\4.0\\\\\\\\Projects\\\\\\\\$project]" \
    'index($0, key) == 1 {on = 1; next} /^\[/ {on = 0} on' "$WINEPREFIX/system.reg")
  for name in LastTimeChange Path ProjectType KavorinVersion; do
    grep -q "^\"$name\"=\"" <<<"$section" || fail "system.reg: $project has no $name"
  done
done

echo "== wine regsvr32 /u removes the registration"
wine regsvr32 /u "$server_path" >>"$work/regsvr32.log" 2>&1 || fail "regsvr32 /u failed"
if wine reg query "HKLM\\Software\\Classes\\CLSID\\$clsid" >/dev/null 2>&1; then
  fail "the class is still registered"
fi
if wine reg query 'HKLM\Software\Classes\KavSingleToClientServer.Connect' >/dev/null 2>&1; then
  fail "the ProgID is still registered"
fi

failed=0
echo "PASS"
