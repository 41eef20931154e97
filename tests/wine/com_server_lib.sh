# What the COM server tests share (sourced): a fresh prefix with the demo studio's files, its
# clean-up, the Xvfb display, VBScript clients of either word size and the dialog filled in with
# xdotool. Every Wine tool is started by a named loader: with wine32 installed Debian's `wine`
# starts the 32-bit one, so 64-bit tools go through $wine64; $wine32 is the 32-bit loader.
# The sourcing test sets source_dir and work before it calls anything here.
wine64=/usr/lib/wine/wine64
wine32=wine
xvfb_pid=""
failed=1
studio='HKLM\Software\Brelmark\Kavorin\4.0'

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

# Exits 77 (skipped) unless the server `what` was built: $KAV_WINE_SKIP is empty and every
# given file is there.
skip_unless_built() {
  local what=$1 file
  shift
  if [ -n "${KAV_WINE_SKIP:-}" ]; then
    echo "SKIPPED: $what was not built: $KAV_WINE_SKIP"
    exit 77
  fi
  for file in "$@"; do
    if [ ! -f "$file" ]; then
      echo "SKIPPED: $what was not built (wineg++ or the Wine headers are missing)"
      exit 77
    fi
  done
}
# Exits 77 (skipped) unless the 64-bit loader, wineserver, Xvfb, xdotool and the given tools
# are there.
skip_unless_tools() {
  local tool
  for tool in "$wine64" wineserver Xvfb xdotool "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIPPED: $tool is missing (scripts/install-deps installs Wine, Xvfb and xdotool)"
      exit 77
    fi
  done
}

fail() {
  echo "FAIL: $*"
  exit 1
}

# Sets up the environment of a test in $work: the prefix, no display yet.
prepare_environment() {
  export WINEPREFIX=$work/prefix WINEDEBUG=-all XDG_RUNTIME_DIR=$work/xdg
  unset QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY WINEARCH WINELOADER
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  clsid=$(sed -n 's/^#define KAV_CONNECT_CLSID "\(.*\)"$/\1/p' \
    "$(find "$source_dir/src" -name kav_connect.h | head -n 1)")
  [ -n "$clsid" ] || fail "no class id in kav_connect.h"
  trap cleanup EXIT
  trap 'exit 143' TERM INT
}

# A fresh 64-bit prefix made by the 64-bit loader, one persistent wineserver for the rest of the
# test (so "while Wine runs" is one Wine: wineboot's own server ends first), and the demo
# studio's and single project's files on C:.
fresh_prefix() {
  $wine64 wineboot -i >"$work/wineboot.log" 2>&1 || fail "wineboot -i failed"
  wineserver -w
  wineserver -p || fail "no persistent wineserver"
  drive_c=$WINEPREFIX/drive_c
  mkdir -p "$drive_c/Projekte"
  cp -r "$source_dir/examples/studio" "$drive_c/Kavorin"
  cp -r "$source_dir/examples/single/." "$drive_c/Projekte/"
}

# The demo studio and its single project "Anlage" in the registry view `view` (64 or 32), and
# the user's projects folder.
register_studio() {
  local view=$1
  $wine64 reg add "$studio" /v Path /d 'C:\Kavorin' /f "/reg:$view" >>"$work/reg.log" 2>&1
  $wine64 reg add "$studio\\Projects\\Anlage" /v Path /d 'C:\Projekte\Anlage' /f "/reg:$view" \
    >>"$work/reg.log" 2>&1
  $wine64 reg add 'HKCU\Software\Brelmark\Kavorin\4.0' /v DefaultProjectsPath /d 'C:\Projekte' \
    /f /reg:64 >>"$work/reg.log" 2>&1
}

# What `reg query ARGS` prints, without its CRs; nothing for a missing key.
reg_query() {
  $wine64 reg query "$@" 2>/dev/null | tr -d '\r' || true
}

# The Windows path of a host file.
windows_path() {
  $wine64 winepath -w "$(realpath "$1")" 2>/dev/null
}

# An Xvfb display for the rest of the test, in $DISPLAY.
start_display() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 40); do [ -s "$work/display" ] && break; sleep 0.25; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  export DISPLAY=:$(head -n 1 "$work/display")
}

# Waits up to `seconds` for a top-level window whose name matches `pattern` and that is not one
# of the ids in `others`; prints its id.
find_window() {
  local pattern=$1 seconds=$2 others=${3:-} id=""
  for _ in $(seq $((seconds * 4))); do
    id=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null |
      grep -vxF -e "${others:-none}" | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.25
  done
  return 1
}

# Gives `window` the keyboard (there is no window manager) and types into it.
keys_to() {
  local window=$1
  shift
  xdotool windowfocus --sync "$window"
  "$@"
}

# The cscript of a client of `bits` (64 or 32): the 32-bit one is the one of syswow64.
cscript_of() {
  if [ "$1" = 32 ]; then
    echo "$wine32" 'C:\windows\syswow64\cscript.exe'
  else
    echo "$wine64" cscript
  fi
}

# Runs `body` (VBScript) with the cscript of a `bits` client (default 64) in the background;
# its output goes to files (a server inherits the client's stdout), `name`.out and .log. Sets
# script_pid, and scripts[name] to it.
declare -A scripts
start_script() {
  local name=$1 body=$2 bits=${3:-64} attempt
  printf '%s\r\n' "$body" >"$drive_c/$name.vbs"
  for attempt in 1 2 3; do
    # shellcheck disable=SC2046 # the loader and the program
    timeout 300 $(cscript_of "$bits") //nologo "C:\\$name.vbs" >"$work/$name.out" \
      2>"$work/$name.log" &
    script_pid=$!
    # Now and then Wine's loader does not start the script host at all ("ShellExecuteEx
    # failed"), which says nothing of the converter: the script is then started again.
    for _ in $(seq 8); do kill -0 "$script_pid" 2>/dev/null || break; sleep 0.25; done
    grep -q 'ShellExecuteEx failed' "$work/$name.log" 2>/dev/null || break
    wait "$script_pid" 2>/dev/null || true
    echo "(cscript did not start $name.vbs, attempt $attempt)"
  done
  scripts[$name]=$script_pid
}
# Waits for the script `name` of start_script, then sets `result` to what its marker line
# holds, or fails when there is none.
finish_script() {
  local name=$1 code=0
  wait "${scripts[$name]}" || code=$?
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
# A script that calls the method and prints the error it gets: Err.Number and its text, "0 "
# when there is none; CreateObject's own failure is printed as "create <number> <text>".
error_script() {
  printf '%s\r\n' 'On Error Resume Next' \
    'Set connect = CreateObject("KavSingleToClientServer.Connect")' \
    'If Err.Number <> 0 Then' \
    '  WScript.Echo "KAV-RESULT:[create " & Err.Number & " " & Err.Description & "]"' \
    '  WScript.Quit' \
    'End If' \
    'result = connect.ConvertSingleToClientServer("Anlage")' \
    'WScript.Echo "KAV-RESULT:[" & Err.Number & " " & Err.Description & "]"'
}

# Calls the method from a `bits` client without a display (default 64); sets `result` to the
# error it printed.
call_without_display() {
  local name=$1 bits=${2:-64}
  local saved=$DISPLAY
  unset DISPLAY
  start_script "$name" "$(error_script)" "$bits"
  export DISPLAY=$saved
  finish_script "$name"
}
no_display_error="There is no display to show the conversion dialog on (set DISPLAY, or QT_QPA_PLATFORM=offscreen)"

# Fills in the conversion dialog `dialog` as a person would: server name `$2`, client name `$3`,
# each in C:\Projekte\<name>, then Starten and the message at the end (a dialog that is not in
# `others`).
fill_dialog() {
  local dialog=$1 server=$2 client=$3 info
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
}

dialog_title='^Single Projekt to Client/Server Projekt$'

# Runs the conversion of "Anlage" from a `bits` client (default 64) and fills in the dialog:
# server `$1`, client `$2`; sets `result`.
convert_by_hand() {
  local server=$1 client=$2 bits=${3:-64} name="convert$RANDOM" dialog
  start_script "$name" "$(convert_script Anlage)" "$bits"
  dialog=$(find_window "$dialog_title" 90) || fail "the conversion dialog did not appear"
  fill_dialog "$dialog" "$server" "$client"
  finish_script "$name"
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
# Fails when `project` is registered in `view`.
check_not_registered() {
  local project=$1 view=$2
  if $wine64 reg query "$studio\\Projects\\$project" "/reg:$view" >/dev/null 2>&1; then
    fail "$project is registered in the $view-bit view too"
  fi
}

# The InprocServer32 default value of the class in `view`, "" when it is not registered.
class_server() {
  reg_query "HKLM\\Software\\Classes\\CLSID\\$clsid\\InprocServer32" "/reg:$1" |
    sed -n 's/^    (Default)    REG_SZ    //p'
}
# The class id the ProgID names, as a process of `bits` sees it ("" when none).
progid_class() {
  local loader=$wine64
  [ "$1" = 32 ] && loader=$wine32
  $loader reg query 'HKLM\Software\Classes\KavSingleToClientServer.Connect\CLSID' 2>/dev/null |
    tr -d '\r' | sed -n 's/^    (Default)    REG_SZ    //p' || true
}
