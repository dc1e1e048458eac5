# The feeder on the device: plhost, as the host application, starts tsfeed;
# tsfeed starts the decoder with the display settings (vfork and execl, a
# real vfork on this kernel), forwards a paced stream into the stream queue
# byte for byte and stops when the host posts the stop command.
set -u
scene=feeder
. /device/scenes/helpers.bash
work=/tmp/scene-feeder
rm -rf "$work" && mkdir -p "$work" && cd "$work" || fail "no work folder"
bitrate=4000000
tsgen -o in.ts -s 4 -b $bitrate > /dev/null || fail "tsgen failed"
export DVBLAST_INPUT=$work/in.ts DVBLAST_BITRATE=$bitrate SIM_DECODER_ARGS=$work/decoder-args.txt
plhost run --out out.ts --feeder-log feeder.log --idle 1 --seconds 120 1537 0 0 > host.log 2>&1 ||
  { cat host.log; fail "plhost run ended with status $?"; }
sed 's/^/[tsfeed] /' feeder.log
grep -E '^(event|status|summary):' host.log
decoder=$(pidof dide_zazoruzo) || fail "the decoder is not running"
echo "decoder: pid $decoder, command line: $(tr '\0' ' ' < "/proc/${decoder%% *}/cmdline")"
grep -q 'feeder-exit=0 ' host.log || fail "the feeder did not end with status 0 on the stop command"
[ "$(grep -c 'text="Open URL"' host.log)" = 1 ] || fail "expected one Open URL event"
grep -qx HDMI_1080i50 decoder-args.txt || fail "the decoder did not get the display settings (PAL, 1080i)"
cmp -s in.ts out.ts || fail "the stream the host received differs from the one sent"
ok "$(( $(stat -c %s in.ts) / 188 )) packets at $((bitrate / 1000000)) Mbit/s arrived byte for byte; stopped on command; decoder pid ${decoder%% *} runs"
