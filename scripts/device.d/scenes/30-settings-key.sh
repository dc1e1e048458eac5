# The settings key on the device: the boot daemon resetwatch reads it from
# /dev/ir, stops the display program with the real killall and leaves
# /tmp/jump2setting for the settings screen.
set -u
scene=settings-key
. /device/scenes/helpers.bash
rm -f /tmp/jump2setting
# A display program to stop: killall finds it by its name.
printf '#!/bin/sh\nwhile :; do sleep 1; done\n' > /tmp/display_ascii
chmod 755 /tmp/display_ascii
/tmp/display_ascii &
display=$!
wait_for 5 pidof display_ascii > /dev/null || fail "the display program did not start"
keysend settings || fail "keysend failed"
wait_for 10 test -e /tmp/jump2setting || fail "/tmp/jump2setting was not created"
wait_for 5 eval '! kill -0 $display 2>/dev/null' || fail "display_ascii is still running"
wait $display 2>/dev/null
daemon_log resetwatch | grep -q 'key value = f10e19f8' || fail "resetwatch did not log the settings key"
ok "display_ascii stopped by killall, /tmp/jump2setting created"
