#!/usr/bin/env bash
# Scene: the remote control on resetwatch (a FIFO at /dev/ir, keys from
# keysend). The settings key stops the display program (fake killall) and
# leaves /tmp/jump2setting; holding the restore key, 51 codes at ten a
# second, copies the factory settings over the current ones and reboots
# (fake reboot).
set -euo pipefail

. "$PLX_SOURCE_DIR/scripts/demo-helpers.sh"
bin=$PLX_BIN_DIR
calls=${SIM_CALL_LOG:-/tmp/sim-calls.log}
out=/tmp/demo-resetwatch.out
rm -f "$calls" /tmp/jump2setting

running() { # pid: still running (an exited, unreaped child is a zombie)
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

mkdir -p /mnt/zncfg/def /mnt/zncfg/cur
printf '[Network]\nconnection_Type=Ethernet\n[WiFi_Config]\nssid=\n' > /mnt/zncfg/def/rv27.conf
printf '[Network]\nconnection_Type=WiFi\n[WiFi_Config]\nssid=Living Room\n' > /mnt/zncfg/cur/rv27.conf
mkfifo /dev/ir

"$bin/resetwatch" > "$out" &
watcher=$!
trap 'kill -9 $watcher 2>/dev/null || true' EXIT

echo "--- settings key"
"$bin/keysend" settings
wait_for 5 test -e /tmp/jump2setting || fail "/tmp/jump2setting was not created"
grep -qx 'killall -9 display_ascii' "$calls" || fail "display_ascii was not stopped"
echo "calls so far:"
sed 's/^/  /' "$calls"
ls -l /tmp/jump2setting

echo "--- current settings before the restore"
cat /mnt/zncfg/cur/rv27.conf
echo "--- restore key held for about 5 s (51 codes, 100 ms apart)"
"$bin/keysend" restore 51 100
wait_for 10 eval '! running $watcher' || fail "resetwatch did not restore after 51 codes"
status=0
wait "$watcher" || status=$?
trap - EXIT

echo "--- resetwatch said ($(grep -c 'read data' "$out") key lines)"
head -n 3 "$out"
echo "  ..."
tail -n 2 "$out"
echo "--- exit status $status; calls:"
sed 's/^/  /' "$calls"
echo "--- current settings after the restore"
cat /mnt/zncfg/cur/rv27.conf

[ "$status" -eq 0 ] || fail "exit status $status"
cmp -s /mnt/zncfg/def/rv27.conf /mnt/zncfg/cur/rv27.conf || fail "factory settings were not copied"
[ "$(tail -n 1 "$calls")" = "reboot " ] || fail "reboot was not the last call"
[ "$(grep -c 'key value = eb1419f8' "$out")" -eq 51 ] || fail "not 51 restore codes read"
echo "OK: settings key served; held restore key restored the factory settings and rebooted"
