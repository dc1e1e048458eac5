# Sourced by the scenes of scripts/demo.d: small shell helpers they share.

fail() { echo "FAILED: $*"; exit 1; }

wait_for() { # seconds command...: true once the command succeeds
  local tries=$(($1 * 10))
  shift
  until "$@"; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || return 1
    sleep 0.1
  done
}
