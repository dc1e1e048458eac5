# The stream feeder end to end: tsfeed starts the decoder with the display
# settings of the device settings file, then forwards a generated stream of
# about 10 s at 24 Mbit/s from the TS-input stand-in into the stream queue,
# which "plhost run" reads as the host. Passes only when every packet
# arrived intact.
set -euo pipefail
bin=$PLX_BIN_DIR

mkdir -p /mnt/zncfg/cur
printf '[Display]\nvideoStandard=NTSC\naspectRatio=16:9\nresolution=720p\n' > /mnt/zncfg/cur/rv27.conf
cp "$bin/dide_zazoruzo" /usr/local/bin/dide_zazoruzo

"$bin/tsgen" -o /tmp/feeder-in.ts -s 10 -b 24000000
mkdir -p /tmp/feeder && cd /tmp/feeder
export DVBLAST_INPUT=/tmp/feeder-in.ts DVBLAST_BITRATE=24000000 SIM_DECODER_ARGS=/tmp/decoder-args.txt
"$bin/plhost" run --out /tmp/feeder-out.ts --feeder-log /tmp/feeder.log --idle 1 --seconds 60 1537 0 0 \
  > /tmp/feeder-host.log
status=0

echo "-- decoder started with:"
tr '\n' ' ' < /tmp/decoder-args.txt; echo
echo "-- dvblast.conf:"
cat -A dvblast.conf
echo "-- events, statuses and statistics seen by the host:"
grep -E '^(event|status|stats|posted|answer):' /tmp/feeder-host.log
echo "-- feeder log:"
cat /tmp/feeder.log
echo "-- summary:"
grep '^summary:' /tmp/feeder-host.log

[ "$(grep -c 'text="Open URL"' /tmp/feeder-host.log)" = 1 ] || { echo "feeder: expected one Open URL event"; status=1; }
grep -q 'feeder-exit=0 ' /tmp/feeder-host.log || { echo "feeder: did not end with status 0"; status=1; }
if cmp /tmp/feeder-in.ts /tmp/feeder-out.ts; then
  echo "feeder: every packet arrived intact ($(( $(stat -c %s /tmp/feeder-in.ts) / 188 )) packets)"
else
  echo "feeder: the received stream differs from the one sent"; status=1
fi
exit $status
