# The plug-in channel on its own: plhost listens as the host while
# "plhost feed" plays the plug-in and writes a generated stream with five
# continuity errors into the stream queue.
set -euo pipefail
bin=$PLX_BIN_DIR
"$bin/tsgen" -o /tmp/queues.ts -s 2 -b 24000000 -e 5
"$bin/plhost" listen --out /tmp/queues-out.ts --idle 1 --seconds 30 > /tmp/queues-listen.log &
listener=$!
sleep 0.3
"$bin/plhost" feed /tmp/queues.ts --bitrate 24000000
wait $listener
cat /tmp/queues-listen.log
cmp /tmp/queues.ts /tmp/queues-out.ts
echo "queues: every byte arrived; the statistics count the 5 continuity errors"
grep -q 'cc-errors=5 ' /tmp/queues-listen.log
