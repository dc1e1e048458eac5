#!/usr/bin/env bash
# Scene: linkwatch on a device set to Wi-Fi. The driver (here: lines added
# to the fake kernel log) reports the link down, then up again; the
# reconnect script (fake, at /mnt/wifi_reconnect) fails once, then works.
set -euo pipefail

. "$PLX_SOURCE_DIR/scripts/demo-helpers.sh"
bin=$PLX_BIN_DIR
calls=${SIM_CALL_LOG:-/tmp/sim-calls.log}
kernel=${SIM_KERNEL_LOG:-/tmp/sim-kernel.log}
export SIM_RECONNECT_CODES=/tmp/demo-reconnect-codes
err=/tmp/demo-linkwatch.err
rm -f "$calls" "$kernel"

# True once the kernel log was cleared n times and read again since: that
# clearing is over, so a line added now stays.
cleared_and_read() {
  awk -v n="$1" '$1 == "dmesg" && $2 == "-c" { c++ } $1 == "dmesg" && NF == 1 && c >= n { ok = 1 }
    END { exit !ok }' "$calls" 2>/dev/null
}
runs() { grep -c '^wifi_reconnect' "$calls" || true; }
# True once the kernel log was read after the last reconnect run: the
# one-second pause is over and, after a run that worked, watching goes on.
watching_again() {
  awk '$1 == "wifi_reconnect" { ok = 0 } $1 == "dmesg" && NF == 1 { ok = 1 } END { exit !ok }' "$calls" 2>/dev/null
}

mkdir -p /mnt/zncfg/cur
printf '[Network]\nconnection_Type=WiFi\n[WiFi_Config]\nssid=Living Room\n' > /mnt/zncfg/cur/rv27.conf
install -m 755 "$PLX_SOURCE_DIR/sim/fakes/wifi_reconnect" /mnt/wifi_reconnect
printf '1\n0\n' > "$SIM_RECONNECT_CODES"

"$bin/linkwatch" 2> "$err" &
watcher=$!
trap 'kill -9 $watcher 2>/dev/null || true' EXIT
wait_for 60 cleared_and_read 1 || fail "linkwatch did not start watching"

down='Veltor >>> get wifi link down'
up='Veltor >>> get wifi link up'

echo "--- the driver reports the link down"
echo "[  812.402] wlan0: LINK DOWN, timestamp 812402" | tee -a "$kernel"
wait_for 60 grep -qx "$down" "$err" || fail "link down not seen"
wait_for 60 cleared_and_read 2 || fail "kernel log not cleared after the link-down report"
echo "linkwatch: $(cat "$err")"

echo "--- the driver reports the link up (the reconnect script will fail once)"
echo "[  815.117] wlan0: LINK UP, timestamp 815117" | tee -a "$kernel"
wait_for 60 grep -qx 'shell script return result: 0' "$err" || fail "reconnect never succeeded"
wait_for 60 watching_again || fail "linkwatch did not read the kernel log again after its one-second pause"
kill -9 "$watcher"
wait "$watcher" 2>/dev/null || true
trap - EXIT

echo "--- linkwatch said"
cat "$err"
echo "--- reconnect script runs: $(runs)"

expected=$(printf '%s\n%s\n%s\n%s' "$down" "$up" 'shell script return result: 256' 'shell script return result: 0')
[ "$(cat "$err")" = "$expected" ] || fail "unexpected messages"
[ "$(runs)" -eq 2 ] || fail "the script ran $(runs) times, expected 2"
echo "OK: link drop seen, reconnect failed once (256) and then succeeded (0)"
