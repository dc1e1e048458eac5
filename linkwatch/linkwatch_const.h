// Commands, messages and timing of linkwatch.
#ifndef LINKWATCH_LINKWATCH_CONST_H
#define LINKWATCH_LINKWATCH_CONST_H

constexpr char CMD_CLEAR_KERNEL_LOG[] = "dmesg -c > /dev/null 2>&1";
constexpr char CMD_CHECK_WIFI[] =
    "cat /mnt/zncfg/cur/rv27.conf | grep \"connection_Type=WiFi\" > /dev/null 2>&1";
constexpr char CMD_CHECK_LINK_DOWN[] =
    "dmesg | grep \"LINK DOWN\" | grep \"timestamp\" > /dev/null 2>&1";
constexpr char CMD_CHECK_LINK_UP[] =
    "dmesg | grep \"LINK UP\" | grep \"timestamp\" > /dev/null 2>&1";
constexpr char CMD_RECONNECT[] = "/mnt/wifi_reconnect";

// Written as they are, without their terminating zero.
constexpr char MSG_LINK_DOWN[] = "Veltor >>> get wifi link down\n";
constexpr char MSG_LINK_UP[] = "Veltor >>> get wifi link up\n";
static_assert(sizeof MSG_LINK_DOWN - 1 == 30, "link-down notice is 30 bytes");
static_assert(sizeof MSG_LINK_UP - 1 == 28, "link-up notice is 28 bytes");
constexpr char MSG_RECONNECT_RESULT[] = "shell script return result: %d\n";

constexpr unsigned LINK_PAUSE_USEC = 500000;
constexpr int RECONNECT_TRIES = 3;
// Pauses after the reconnect runs (one second in all).
constexpr int RECONNECT_PAUSES = 2;

#endif
