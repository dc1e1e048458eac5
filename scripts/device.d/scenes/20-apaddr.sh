# apaddr on the device: finds the access point of the configured network in
# a scan (the iwlist stand-in answers with two cells) and stores its MAC
# address in the settings file.
set -u
scene=apaddr
. /device/scenes/helpers.bash
settings=/mnt/zncfg/cur/rv27.conf
expected=AA:BB:CC:DD:EE:02
cat > "$settings" <<'CONF'
[Network]
connection_Type=Ethernet
[WiFi_Config]
ssid=Living Room
ap_MacAddress=00:00:00:00:00:00
CONF
export SIM_IWLIST_OUTPUT=/tmp/scene-scan.txt
cat > "$SIM_IWLIST_OUTPUT" <<'SCAN'
ra0       Scan completed :
          Cell 01 - Address: AA:BB:CC:DD:EE:01
                    ESSID:"Living Room 5G"
          Cell 02 - Address: AA:BB:CC:DD:EE:02
                    ESSID:"Living Room"
SCAN
apaddr 2>&1 | sed 's/^/[apaddr] /' || true
stored=$(sed -n 's/^ap_MacAddress=//p' "$settings")
[ "$stored" = "$expected" ] || fail "ap_MacAddress is '$stored', expected '$expected'"
ok "ap_MacAddress=$stored stored for 'Living Room'"
