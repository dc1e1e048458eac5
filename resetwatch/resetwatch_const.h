// Fixed paths, key codes, commands and messages of resetwatch.
#ifndef RESETWATCH_RESETWATCH_CONST_H
#define RESETWATCH_RESETWATCH_CONST_H

#include <stdint.h>

// The program's own name as it announces itself.
constexpr char RESETWATCH_NAME[] = "resetwatch";

// The infrared remote-control device: one key is one 4-byte code.
constexpr char IR_DEVICE_PATH[] = "/dev/ir";
constexpr unsigned IR_CODE_SIZE = 4;

constexpr uint32_t IR_CODE_RESTORE = 0xeb1419f8u;
constexpr uint32_t IR_CODE_SETTINGS = 0xf10e19f8u;

// The restore runs on the count that exceeds this, the 51st.
constexpr int HOLD_COUNT_LIMIT = 50;

// How long one wait for the device lasts.
constexpr long IR_WAIT_USEC = 100000;

// Pause between copying the factory settings and rebooting.
constexpr unsigned RESTORE_PAUSE_SEC = 1;

constexpr char CMD_RESTORE_SETTINGS[] = "cp -rf /mnt/zncfg/def/*.conf /mnt/zncfg/cur/";
constexpr char CMD_REBOOT[] = "reboot";
constexpr char CMD_STOP_DISPLAY[] = "killall -9 display_ascii";
constexpr char CMD_MARK_SETTINGS[] = "touch /tmp/jump2setting";

constexpr char MSG_START[] = "Veltor >>> %s start\n";
constexpr char MSG_OPEN_FAILURE[] = "Device %s open failure\n";
constexpr char MSG_READ_DATA[] = "read data:\t";
constexpr char MSG_KEY_VALUE[] = "key value = %x\n";

#endif
