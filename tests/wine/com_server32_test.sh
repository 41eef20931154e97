#!/usr/bin/env bash
# The 32-bit COM server beside the 64-bit one in a fresh 64-bit Wine prefix, as the studio (a
# 32-bit program) meets it: the studio registered in the 32-bit view (`reg add /reg:32`), the
# 32-bit server with the 32-bit `regsvr32`, the 64-bit one with the 64-bit one, and a 32-bit
# VBScript (syswow64's cscript) creating KavSingleToClientServer.Connect by its ProgID; the Qt
# window on an Xvfb display is filled in with xdotool. Then: the new projects are in the 32-bit
# view only; a call without a display returns the error; a 32-bit and a 64-bit client convert
# at the same time; a studio only in the 64-bit view gets its projects there from a 32-bit
# client too; `regsvr32 /u` of either build leaves the other working, and of both removes all.
#   com_server32_test.sh SOURCE_DIR WINE_SERVER_DLL_32 WINE_SERVER_DLL_64
# Exits 77 (skipped) when wine32, Xvfb or xdotool is missing or a server was not built
# ($KAV_WINE_SKIP tells why).
set -euo pipefail
source_dir=$1
dll32=$2
dll64=$3
# shellcheck source=com_server_lib.sh
source "$(dirname "$0")/com_server_lib.sh"

skip_unless_built "the 32-bit COM server" "$dll32" "$dll64"
if [ ! -x /usr/lib/wine/wine ]; then
  echo "SKIPPED: Wine's 32-bit loader /usr/lib/wine/wine is missing (Debian: wine32:i386;" \
    "scripts/install-deps installs it)"
  exit 77
fi
skip_unless_tools "$wine32"

work=$(mktemp -d /tmp/kav-wine-com32-XXXXXX)
prepare_environment

echo "== fresh prefix (wineboot -i)"
fresh_prefix

echo "== the studio in the 32-bit view (reg add /reg:32)"
register_studio 32

echo "== both servers: wine regsvr32 (32-bit), $wine64 regsvr32 (64-bit)"
path32=$(windows_path "$dll32")
path64=$(windows_path "$dll64")
$wine32 regsvr32 "$path32" >"$work/regsvr32.log" 2>&1 || fail "the 32-bit regsvr32 failed"
$wine64 regsvr32 "$path64" >>"$work/regsvr32.log" 2>&1 || fail "the 64-bit regsvr32 failed"
# True when the `bits` view names `path`. A `reg query` that a loaded machine's wineserver
# answers late reads as empty, so a miss is asked again a few times before it counts.
class_is() {
  local tries
  for tries in 1 2 3 4 5; do
    [ "$(class_server "$1")" = "$2" ] && return 0
    sleep 0.5
  done
  return 1
}
# Each view names its own build; the ProgID, one for both, names the class for both.
check_classes() {
  class_is 32 "$path32" || fail "the 32-bit view names [$(class_server 32)]"
  class_is 64 "$path64" || fail "the 64-bit view names [$(class_server 64)]"
}
check_progid() {
  for bits in 32 64; do
    [ "$(progid_class "$bits")" = "$clsid" ] ||
      fail "a $bits-bit process sees the ProgID name [$(progid_class "$bits")]"
  done
}
check_classes
check_progid

echo "== display"
start_display

echo "== a 32-bit client converts \"Anlage\", the dialog filled in by hand"
convert_by_hand Server32 Client32 32
[ "$result" = "Client32:Server32" ] || fail "the 32-bit script got [$result]"
echo "result: $result"
for project in Server32 Client32; do
  check_registered "$project" 32
  check_not_registered "$project" 64
done

echo "== a 32-bit call without a display gets the error back"
call_without_display nodisplay32 32
[ "$result" != "0 " ] && grep -qF "$no_display_error" <<<"$result" ||
  fail "the 32-bit script saw [$result]"
echo "error: $result"

echo "== a 32-bit and a 64-bit client at once, both dialogs open together"
start_script both32 "$(convert_script Anlage)" 32
dialog32=$(find_window "$dialog_title" 90) || fail "the 32-bit client's dialog did not appear"
start_script both64 "$(convert_script Anlage)" 64
dialog64=$(find_window "$dialog_title" 90 "$dialog32") ||
  fail "the 64-bit client's dialog did not appear beside the 32-bit one"
[ "$(xdotool search --onlyvisible --name "$dialog_title" | wc -l)" -eq 2 ] ||
  fail "not two conversion dialogs at once"
fill_dialog "$dialog64" ServerB64 ClientB64
finish_script both64
[ "$result" = "ClientB64:ServerB64" ] || fail "the 64-bit script got [$result]"
fill_dialog "$dialog32" ServerB32 ClientB32
finish_script both32
[ "$result" = "ClientB32:ServerB32" ] || fail "the 32-bit script got [$result]"
# The studio is in the 32-bit view: both builds register there.
for project in ServerB64 ClientB64 ServerB32 ClientB32; do
  check_registered "$project" 32
  check_not_registered "$project" 64
done

echo "== a studio only in the 64-bit view gets its projects there from a 32-bit client too"
$wine64 reg delete "$studio" /f /reg:32 >>"$work/reg.log" 2>&1 || fail "reg delete /reg:32"
register_studio 64
convert_by_hand Server64 Client64 32
[ "$result" = "Client64:Server64" ] || fail "the 32-bit script got [$result]"
for project in Server64 Client64; do
  check_registered "$project" 64
  check_not_registered "$project" 32
done

# Fails unless a `bits` client creates the object and reaches the converter (no display: the
# method's error comes back).
check_works() {
  call_without_display "works$1$RANDOM" "$1"
  grep -qF "$no_display_error" <<<"$result" || fail "a $1-bit client got [$result]"
}
# Fails unless a `bits` client cannot create the object.
check_fails() {
  call_without_display "fails$1$RANDOM" "$1"
  [[ $result == create* ]] || fail "a $1-bit client still created the object: [$result]"
}

# regsvr32 /u of the `gone` build (32 or 64) by its own loader: its class goes, the other
# build's stays, the ProgID with it, and a client of the other build's size still works.
unregister_one() {
  local gone=$1 kept=$2 loader=$wine64 path=$path64 kept_path=$path32
  if [ "$gone" = 32 ]; then loader=$wine32 path=$path32 kept_path=$path64; fi
  $loader regsvr32 /u "$path" >>"$work/regsvr32.log" 2>&1 || fail "the $gone-bit regsvr32 /u"
  [ -z "$(class_server "$gone")" ] || fail "the $gone-bit class is still registered"
  class_is "$kept" "$kept_path" || fail "the $kept-bit view names [$(class_server "$kept")]"
  check_progid
  check_works "$kept"
  check_fails "$gone"
}

echo "== regsvr32 /u of the 64-bit server leaves the 32-bit one working"
unregister_one 64 32

echo "== registered again; regsvr32 /u of the 32-bit server leaves the 64-bit one working"
$wine64 regsvr32 "$path64" >>"$work/regsvr32.log" 2>&1 || fail "the 64-bit regsvr32 again"
check_classes
unregister_one 32 64

echo "== regsvr32 /u of the last one removes the ProgID too"
$wine64 regsvr32 /u "$path64" >>"$work/regsvr32.log" 2>&1 || fail "the last regsvr32 /u"
[ -z "$(class_server 64)" ] && [ -z "$(class_server 32)" ] || fail "a class is still registered"
for bits in 32 64; do
  [ -z "$(progid_class "$bits")" ] || fail "a $bits-bit process still sees the ProgID"
done

failed=0
echo "PASS"
