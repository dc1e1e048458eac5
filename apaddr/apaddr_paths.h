// Fixed files, settings keys and shell commands of the access-point address
// tool.
#pragma once

#include <stddef.h>

// Device settings file, shared with the other programs of the device.
constexpr const char SETTINGS_FILE[] = "/mnt/zncfg/cur/rv27.conf";
constexpr const char WIFI_CONFIG_GROUP[] = "WiFi_Config";
constexpr const char SSID_KEY[] = "ssid";
constexpr const char AP_MAC_ADDRESS_KEY[] = "ap_MacAddress";
// A store writes the new settings into a file of this name beside the old
// one (mkstemp fills in the X's), then renames it over the old one.
constexpr const char SETTINGS_NEW_FILE_SUFFIX[] = ".XXXXXX";
// QSettings is asked whether it reads the stored address from a new text in
// a scratch copy here, in memory rather than on the flash (mkstemp fills in
// the X's).
constexpr const char SETTINGS_CHECK_FILE[] = "/tmp/apaddr-check.XXXXXX";
// A store that keeps the file's length writes its changed bytes in place
// when they lie within one such piece of the medium: a disk writes a 512-byte
// sector whole, and flash file systems write a change within one 4 KiB page
// as one checksummed node, so a power cut leaves the old bytes or the new.
constexpr long SETTINGS_SECTOR_SIZE = 512;
// Programs writing the file through Qt 5's QSettings take this lock file
// beside it (Qt 4's QSettings locks the file itself with fcntl instead).
constexpr const char SETTINGS_LOCK_FILE[] = "/mnt/zncfg/cur/rv27.conf.lock";
// How long a store waits for rv27.conf.lock before it gives up; a holder
// that died is noticed sooner by QLockFile itself.
constexpr int SETTINGS_LOCK_TIMEOUT_MS = 30000;
// How often the store looks whether rv27.conf.lock is free. Qt's own wait
// looks after 100 ms, then ever more seldom (up to every 5 s), and a writer
// that stores again and again leaves the lock free only for moments.
constexpr int SETTINGS_LOCK_POLL_MS = 5;
// How often a store takes the locks anew when the file was replaced while
// it waited for them.
constexpr int SETTINGS_LOCK_ATTEMPTS = 100;

// Log lines carry names and addresses as their Latin-1 bytes, whatever the
// locale says.
constexpr const char LOG_CODEC[] = "ISO-8859-1";
// The last character Latin-1 has a byte for.
constexpr unsigned LATIN1_LAST = 0xFF;

// Scan for one network; %s is the network name, escaped for double quotes.
constexpr const char SCAN_COMMAND_FORMAT[] = "iwlist ra0 scanning essid \"%s\" > /tmp/scan_result.txt";
constexpr const char SCAN_RESULT_FILE[] = "/tmp/scan_result.txt";
constexpr const char REMOVE_RESULT_COMMAND[] = "rm -rf /tmp/result.txt";

// The cell line of the wanted network; %s is the network name as is.
constexpr const char ESSID_PATTERN_FORMAT[] = "ESSID:\"%s\"";
constexpr const char ADDRESS_TAG[] = "Address:";

// Working buffer sizes of one scan.
constexpr size_t COMMAND_SIZE = 1024;
constexpr size_t PATTERN_SIZE = 50;
constexpr size_t LINE_SIZE = 1024;
constexpr size_t FIELD_SIZE = 200;
constexpr size_t ADDRESS_SIZE = 255;
// A file path.
constexpr size_t PATH_SIZE = 4096;
