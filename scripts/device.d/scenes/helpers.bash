# Sourced by the device scenes: each scene sets $scene and ends with one
# "OK: <scene>: ..." or "FAIL: <scene>: ..." line and the matching status.
# wait_for comes from the demo's helpers; fail is the scenes' own.
. /device/demo-helpers.sh
ok() { echo "OK: $scene: $*"; exit 0; }
fail() { echo "FAIL: $scene: $*"; exit 1; }

# Lines a boot daemon printed (its copy of what went to the console).
daemon_log() { cat "/var/log/$1.log" 2>/dev/null; }
