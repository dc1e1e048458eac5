# The restore key, after the reboot it caused: the device came up again on
# the same settings partition, and what it reads from flash are the factory
# settings; the boot daemons run again.
set -u
scene=restore-after-reboot
. /device/scenes/helpers.bash
grep -q '^[^ ]* /mnt/zncfg jffs2 ' /proc/mounts || fail "/mnt/zncfg is not the JFFS2 settings partition"
# What the restore copied, before apaddr's boot-time store changed the
# address: every other key as the factory file has it.
out=$(settingscheck /mnt/zncfg/cur/rv27.conf /usr/share/zncfg/def/rv27.conf) ||
  fail "the current settings read from flash are not the factory ones: $out"
grep -q 'ssid=Kitchen' /mnt/zncfg/cur/rv27.conf && fail "the settings written before the restore are still there"
wait_for 10 pidof resetwatch > /dev/null || fail "resetwatch was not started again"
ok "factory settings read from flash after the reboot ($out); resetwatch runs again"
