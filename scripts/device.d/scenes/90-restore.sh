# The restore key on the device, last: holding it (51 codes, 100 ms apart)
# makes the boot daemon resetwatch copy the factory settings over the
# current ones and run the real reboot. The copy is checked by a shutdown
# hook of init, as the reboot lands; the host sees the guest restart.
set -u
scene=restore
. /device/scenes/helpers.bash
printf '[Network]\nconnection_Type=WiFi\n[WiFi_Config]\nssid=Kitchen\n' > /mnt/zncfg/cur/rv27.conf
cmp -s /mnt/zncfg/def/rv27.conf /mnt/zncfg/cur/rv27.conf && fail "current settings already equal the factory ones"
mkdir -p /run/shutdown.d
cat > /run/shutdown.d/50-restore <<'HOOK'
#!/bin/sh
if cmp -s /mnt/zncfg/def/rv27.conf /mnt/zncfg/cur/rv27.conf; then
  echo "OK: restore: factory settings in place as the reboot lands"
else
  echo "FAIL: restore: the reboot came but the factory settings were not copied"
  exit 1
fi
HOOK
chmod 755 /run/shutdown.d/50-restore
echo "restore: holding the restore key; the device reboots when resetwatch restores"
keysend restore 51 100 || fail "keysend failed"
sleep 30
rm -f /run/shutdown.d/50-restore
fail "no reboot within 30 s of the held restore key"
