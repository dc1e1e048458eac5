# linkwatch on the device: the boot daemon watches the real kernel log once
# the settings say Wi-Fi. LINK DOWN and LINK UP lines are written into the
# kernel log through /dev/kmsg, as the driver would; the reconnect script
# (stand-in at /mnt/wifi_reconnect) fails once, then works; dmesg -c really
# empties the kernel log.
set -u
scene=linkwatch
. /device/scenes/helpers.bash
settings=/mnt/zncfg/cur/rv27.conf
calls=/tmp/sim-calls.log
rm -f "$calls"
printf '1\n0\n' > /tmp/sim-reconnect-codes
before=$(daemon_log linkwatch | wc -l)
new_lines() { daemon_log linkwatch | tail -n +$((before + 1)); }
seen() { new_lines | grep -qx "$1"; }
in_kernel_log() { dmesg | grep -q "$1"; }

was_wifi=false
grep -q 'connection_Type=WiFi' "$settings" && was_wifi=true
printf '[Network]\nconnection_Type=WiFi\n[WiFi_Config]\nssid=Living Room\n' > "$settings.new"
mv "$settings.new" "$settings"
# Off Wi-Fi the watcher empties the kernel log every half second. Once a
# line written after the new setting is gone, the pass that emptied it is
# over and every later pass reads the new setting: nothing empties the log
# any more until a link-down report is seen.
if ! $was_wifi; then
  echo "<6>scene: the settings say Wi-Fi now" > /dev/kmsg
  wait_for 60 eval '! in_kernel_log "the settings say Wi-Fi now"' || fail "linkwatch never emptied the kernel log off Wi-Fi"
fi

# The deadlines only end a wait that will never be met.
echo "<4>wlan0: LINK DOWN, timestamp 812402" > /dev/kmsg
wait_for 60 seen 'Veltor >>> get wifi link down' || fail "link down not seen"
wait_for 60 eval '! in_kernel_log "LINK DOWN"' || fail "the kernel log still holds the LINK DOWN line"
echo "<4>wlan0: LINK UP, timestamp 815117" > /dev/kmsg
wait_for 60 seen 'shell script return result: 0' || fail "the reconnect never succeeded"
in_kernel_log "LINK UP" && fail "the kernel log still holds the LINK UP line"
runs=$(grep -c '^wifi_reconnect' "$calls")
printf '[Network]\nconnection_Type=Ethernet\n' > "$settings.new"
mv "$settings.new" "$settings"
expected=$(printf '%s\n' 'Veltor >>> get wifi link down' 'Veltor >>> get wifi link up' \
  'shell script return result: 256' 'shell script return result: 0')
[ "$(new_lines)" = "$expected" ] || fail "unexpected messages"
[ "$runs" = 2 ] || fail "the reconnect script ran $runs times, expected 2"
ok "link drop seen in the kernel log, log cleared, reconnect failed once (256) then succeeded (0)"
