#!/usr/bin/env bash
# The COM server in a fresh Wine prefix, as a Wine user meets it: the demo studio and single
# project registered with `reg add`, the server with `regsvr32`, and VBScript run by `cscript`
# creating KavSingleToClientServer.Connect by its ProgID, all of them 64-bit programs started
# by the 64-bit loader. The real Qt window comes up on an Xvfb display and is filled in and
# started with xdotool keystrokes; the script prints the method's result behind a marker
# (cscript exits 0 even when a script fails). The new projects must be in the running Wine's
# registry at once and in system.reg once Wine ends.
#   com_server_test.sh SOURCE_DIR WINE_SERVER_DLL
# Exits 77 (skipped) when Wine, Xvfb or xdotool is missing or the server was not built
# ($KAV_WINE_SKIP tells why).
set -euo pipefail
source_dir=$1
dll=$2
# shellcheck source=com_server_lib.sh
source "$(dirname "$0")/com_server_lib.sh"

skip_unless_built "the Wine COM server" "$dll"
skip_unless_tools

work=$(mktemp -d /tmp/kav-wine-com-XXXXXX)
prepare_environment

echo "== fresh prefix (wineboot -i)"
fresh_prefix

echo "== demo studio and single project (reg add)"
register_studio 64

echo "== regsvr32"
server_path=$(windows_path "$dll")
$wine64 regsvr32 "$server_path" >"$work/regsvr32.log" 2>&1 || fail "regsvr32 failed"
inproc=$(reg_query "HKLM\\Software\\Classes\\CLSID\\$clsid\\InprocServer32" /reg:64)
grep -qF "(Default)    REG_SZ    $server_path" <<<"$inproc" ||
  fail "InprocServer32 does not name $server_path: $inproc"
grep -qF "ThreadingModel    REG_SZ    Apartment" <<<"$inproc" || fail "no ThreadingModel Apartment"
progid=$(reg_query 'HKLM\Software\Classes\KavSingleToClientServer.Connect\CLSID' /reg:64)
grep -qF "REG_SZ    $clsid" <<<"$progid" || fail "the ProgID does not name $clsid: $progid"

echo "== display"
start_display

echo "== ConvertSingleToClientServer(\"Anlage\") from VBScript, the dialog filled in by hand"
convert_by_hand AnlageServer AnlageClient
[ "$result" = "AnlageClient:AnlageServer" ] || fail "the script got [$result]"
echo "result: $result"

echo "== the running Wine sees both projects (reg query)"
for project in AnlageServer AnlageClient; do check_registered "$project" 64; done

echo "== a name that is not registered gets \"\" back"
start_script unknown "$(convert_script Gibtsnicht)"
box=$(find_window '^Information$' 90) || fail "no message for the unknown project"
keys_to "$box" xdotool key Return
finish_script unknown
[ -z "$result" ] || fail "an unknown project gave [$result]"

echo "== a failure inside the method comes back to the script as an error with its text"
call_without_display nodisplay
[ "$result" != "0 " ] && grep -qF "$no_display_error" <<<"$result" ||
  fail "the script saw [$result]"
echo "error: $result"

echo "== a studio in the 32-bit view gets its new projects there"
register_studio 32
convert_by_hand Server32 Client32
[ "$result" = "Client32:Server32" ] || fail "the script got [$result]"
for project in Server32 Client32; do
  check_registered "$project" 32
  check_not_registered "$project" 64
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

echo "== regsvr32 /u removes the registration"
$wine64 regsvr32 /u "$server_path" >>"$work/regsvr32.log" 2>&1 || fail "regsvr32 /u failed"
if $wine64 reg query "HKLM\\Software\\Classes\\CLSID\\$clsid" /reg:64 >/dev/null 2>&1; then
  fail "the class is still registered"
fi
if $wine64 reg query 'HKLM\Software\Classes\KavSingleToClientServer.Connect' /reg:64 \
  >/dev/null 2>&1; then
  fail "the ProgID is still registered"
fi

failed=0
echo "PASS"
