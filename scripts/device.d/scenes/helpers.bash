# Sourced by the device scenes: each scene sets $scene and ends with one
# "OK: <scene>: ..." or "FAIL: <scene>: ..." line and the matching status.
ok() { echo "OK: $scene: $*"; exit 0; }
fail() { echo "FAIL: $scene: $*"; exit 1; }

wait_for() { # seconds command...: true once the command succeeds
  local tries=$(($1 * 10))
  shift
  until "$@"; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || return 1
    sleep 0.1
  done
}

# Lines a boot daemon printed (its copy of what went to the console).
daemon_log() { cat "/var/log/$1.log" 2>/dev/null; }
