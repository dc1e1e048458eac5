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

# The link-down check runs only on Wi-Fi: once it is seen running, every
# later pass reads the new setting and nothing empties the kernel log any
# more until a link-down report is seen (off Wi-Fi it would be emptied
# unseen). The check is brief, so this polls until one pass is caught.
checking_link_down() { ps 2>/dev/null | grep -q '[L]INK DOWN'; }
printf '[Network]\nconnection_Type=WiFi\n[WiFi_Config]\nssid=Living Room\n' > "$settings.new"
mv "$settings.new" "$settings"
wait_for 60 checking_link_down || fail "linkwatch never checked for a link-down report on Wi-Fi"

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
