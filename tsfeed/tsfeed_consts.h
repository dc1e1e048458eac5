// Fixed paths, keys, codes and numbers of the stream feeder.
#ifndef TSFEED_TSFEED_CONSTS_H
#define TSFEED_TSFEED_CONSTS_H

#include "plproxy/PyxPlugin_com.h"

// ---- Host commands (the mailbox of the control block) ----
constexpr int PLUGIN_CMD_STREAM_RESET = 0; // raise status 800
constexpr int PLUGIN_CMD_STOP = 1;         // end the main loop
constexpr int PLUGIN_CMD_FEEDER_LAST = 123;   // 1..123: the feeder's own commands
constexpr int PLUGIN_CMD_DECODER_FIRST = 124; // 124..244: the decoder range
constexpr int PLUGIN_CMD_DECODER_LAST = 244;

// ---- Decoder program ----
constexpr const char *DECODER_DIR = "/usr/local/bin";
constexpr const char *DECODER_NAME = "dide_zazoruzo";
constexpr const char *DECODER_TEMP_FILE_NAME = "temp_file";
constexpr const char *DECODER_CODEC = "auto";       // value of -c
constexpr const char *DECODER_PICTURE = "auto";     // value of -pv
constexpr const char *DECODER_CONTAINER = "m2t";    // value of -y
constexpr int DECODER_APP_TYPE = 299;
constexpr int DECODER_RESTART_AGE = 1800; // seconds: an older decoder is replaced
constexpr int DECODER_STOP_POLLS = 1000;  // wait for a replaced decoder to end:
constexpr int DECODER_STOP_POLL_MS = 10;  // at most 1000 probes 10 ms apart

// ---- Display settings ----
constexpr const char *SETTINGS_FILE = "/mnt/zncfg/cur/rv27.conf";
constexpr const char *SETTINGS_KEY_STANDARD = "videoStandard";
constexpr const char *SETTINGS_KEY_ASPECT = "aspectRatio";
constexpr const char *SETTINGS_KEY_RESOLUTION = "resolution";
constexpr const char *DEFAULT_TV_STANDARD = "PAL_BG";
constexpr const char *NTSC_TV_STANDARD = "NTSC_M";
constexpr const char *DEFAULT_ASPECT_W = "4";
constexpr const char *DEFAULT_ASPECT_H = "3";
constexpr const char *DEFAULT_RESOLUTION = "1080p";
constexpr int PAL_FRAME_RATE = 50;
constexpr int NTSC_FRAME_RATE = 59;

// ---- Stream and input ----
constexpr int TS_PACKET_SIZE = 188;
constexpr int TS_READ_PACKETS = 200;
constexpr const char *DVBLAST_CONF_FILE = "dvblast.conf";
constexpr int DVBLAST_CONF_LINE_SIZE = 1025;
constexpr const char *DVBLAST_CONF_FORMAT = "239.255.0.1:1234     1 \t%s\n";
constexpr int OPEN_URL_EVENT_TYPE = 0x03060100;
constexpr int OPEN_URL_EVENT_VALUE = 1;
constexpr const char *OPEN_URL_EVENT_TEXT = "Open URL";
constexpr unsigned READ_LOG_EVERY = 50000; // non-empty reads between read lines

#endif
