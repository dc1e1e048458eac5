# Feeder end to end, unpaced: the TS-input stand-in reads a generated file
# from memory (tmpfs) as fast as asked; tsfeed forwards it; plhost reads.
set -euo pipefail
bin=$PLX_BIN_DIR
mkdir -p /mnt/zncfg/cur /tmp/run && cd /tmp/run
cp "$bin/dide_zazoruzo" /usr/local/bin/dide_zazoruzo
"$bin/tsgen" -o /tmp/in.ts -n "${PACKETS:-400000}" -b 24000000 2>/dev/null
DVBLAST_INPUT=/tmp/in.ts DVBLAST_BITRATE=0 "$bin/plhost" run --feeder-log /tmp/feeder.log \
  --idle 1 --seconds 120 1537 0 0 | grep -E '^(stats|summary):' | tail -n 2
