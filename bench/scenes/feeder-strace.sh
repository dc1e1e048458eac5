# The system calls of a whole feeder run, per loop turn: tsfeed under
# strace -c, fed 2000 blocks unpaced.
set -euo pipefail
bin=$PLX_BIN_DIR
mkdir -p /mnt/zncfg/cur /tmp/run && cd /tmp/run
cp "$bin/dide_zazoruzo" /usr/local/bin/dide_zazoruzo
"$bin/tsgen" -o /tmp/in.ts -n 400000 2>/dev/null
printf '#!/bin/sh\nexec strace -c -o /tmp/strace.txt "%s/tsfeed" "$@"\n' "$bin" > /tmp/tsfeed-strace
chmod +x /tmp/tsfeed-strace
DVBLAST_INPUT=/tmp/in.ts DVBLAST_BITRATE=0 "$bin/plhost" run --feeder /tmp/tsfeed-strace \
  --feeder-log /tmp/feeder.log --idle 1 --seconds 120 1537 0 0 | grep -E '^summary:'
cat /tmp/strace.txt
