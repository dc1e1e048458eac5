# Feeder end to end at the highest DVB-T rate, 31.67 Mbit/s, for 10 s: the
# feeder's share of one core.
set -euo pipefail
bin=$PLX_BIN_DIR
mkdir -p /mnt/zncfg/cur /tmp/run && cd /tmp/run
cp "$bin/dide_zazoruzo" /usr/local/bin/dide_zazoruzo
"$bin/tsgen" -o /tmp/in.ts -s 10 -b 31670000 2>/dev/null
DVBLAST_INPUT=/tmp/in.ts DVBLAST_BITRATE=31670000 "$bin/plhost" run --feeder-log /tmp/feeder.log \
  --idle 1 --seconds 60 1537 0 0 | grep -E '^summary:'
