#!/usr/bin/env bash
# Scene: apaddr finds the access point of the configured Wi-Fi network in a
# scan (iwlist stand-in with two cells) and stores its MAC address in the
# device settings file, whose other lines stay exactly as they were.
set -euo pipefail

settings=/mnt/zncfg/cur/rv27.conf
expected=AA:BB:CC:DD:EE:02
mkdir -p "$(dirname "$settings")"
cat > "$settings" <<'CONF'
; written by the set-up menu
[WiFi_Config]
connection_Type=WiFi
ssid=Living Room
psk=pa;ss,word
channel_List=1,2,3
ap_MacAddress=00:00:00:00:00:00
CONF
cp "$settings" /tmp/demo-settings-before

export SIM_IWLIST_OUTPUT=/tmp/demo-scan.txt
cat > "$SIM_IWLIST_OUTPUT" <<'SCAN'
ra0       Scan completed :
          Cell 01 - Address: AA:BB:CC:DD:EE:01
                    Channel:1
                    ESSID:"Living Room 5G"
                    Mode:Master
                    Quality=60/100  Signal level=-61 dBm
          Cell 02 - Address: AA:BB:CC:DD:EE:02
                    Channel:6
                    ESSID:"Living Room"
                    Mode:Master
                    Quality=82/100  Signal level=-44 dBm
SCAN

echo "--- settings before"
cat "$settings"
echo "--- apaddr (stdout and stderr)"
status=0
"$PLX_BIN_DIR/apaddr" 2>&1 || status=$?
echo "--- exit status $status"
echo "--- iwlist was called as"
cat "${SIM_CALL_LOG:-/tmp/sim-calls.log}"
echo "--- settings after"
cat "$settings"

stored=$(sed -n 's/^ap_MacAddress=//p' "$settings")
if [ "$status" -ne 0 ] || [ "$stored" != "$expected" ]; then
  echo "FAILED: ap_MacAddress is '$stored', expected '$expected'"
  exit 1
fi
if ! diff <(grep -v '^ap_MacAddress=' /tmp/demo-settings-before) <(grep -v '^ap_MacAddress=' "$settings"); then
  echo "FAILED: other lines of the settings file changed"
  exit 1
fi
echo "OK: ap_MacAddress=$stored, every other line as it was"
