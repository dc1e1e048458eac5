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
constexpr const char *DECODER_PATH_FORMAT = "%s/%s";            // directory, name
constexpr const char *DECODER_TEMP_FILE_FORMAT = "%s/temp_file"; // directory
constexpr int DECODER_PATH_SIZE = 4096;
constexpr int DECODER_APP_TYPE = 299;
constexpr int DECODER_RESTART_AGE = 1800; // seconds: a decoder this old is replaced
constexpr int DECODER_STOP_POLLS = 1000;  // wait for a replaced decoder to end:
constexpr int DECODER_STOP_POLL_MS = 10;  // at most 1000 probes 10 ms apart
constexpr int DECODER_EXEC_FAILED = 127;  // exit status of a child that could not exec

// The decoder's argument list, in this order after the program path:
//   -c auto -dram 1 -ve 1 -vd 0 -no_disp -o dvi_24 -f <HDMI mode>
//   -dvi_hdmi siI9030 -hdmi2c 2 -asp <aspect W> <aspect H> -pv auto -y m2t
//   -DVB_AV <temporary file>
constexpr const char *DECODER_OPT_CODEC = "-c";
constexpr const char *DECODER_CODEC = "auto";
constexpr const char *DECODER_OPT_DRAM = "-dram";
constexpr const char *DECODER_DRAM = "1";
constexpr const char *DECODER_OPT_VE = "-ve";
constexpr const char *DECODER_VE = "1";
constexpr const char *DECODER_OPT_VD = "-vd";
constexpr const char *DECODER_VD = "0";
constexpr const char *DECODER_OPT_NO_DISPLAY = "-no_disp";
constexpr const char *DECODER_OPT_OUTPUT = "-o";
constexpr const char *DECODER_OUTPUT = "dvi_24";
constexpr const char *DECODER_OPT_HDMI_MODE = "-f";
constexpr const char *DECODER_OPT_HDMI_CHIP = "-dvi_hdmi";
constexpr const char *DECODER_HDMI_CHIP = "siI9030";
constexpr const char *DECODER_OPT_HDMI_I2C = "-hdmi2c";
constexpr const char *DECODER_HDMI_I2C = "2";
constexpr const char *DECODER_OPT_ASPECT = "-asp";
constexpr const char *DECODER_OPT_PICTURE = "-pv";
constexpr const char *DECODER_PICTURE = "auto";
constexpr const char *DECODER_OPT_CONTAINER = "-y";
constexpr const char *DECODER_CONTAINER = "m2t";
constexpr const char *DECODER_OPT_TEMP_FILE = "-DVB_AV";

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
constexpr const char *PAL_PREFIX = "PAL"; // only the value's first three characters count
constexpr const char *HDMI_MODE_FORMAT = "HDMI_%s%d"; // resolution, frame rate
constexpr int PAL_FRAME_RATE = 50;
constexpr int NTSC_FRAME_RATE = 59;
constexpr int SETTINGS_LINE_SIZE = 1024;  // one read takes at most 1023 characters
constexpr int SETTINGS_VALUE_SIZE = 200;  // a value is cut to 199 characters
constexpr int RESOLUTION_TEXT_MAX = 12;   // "HDMI_" + 12 + two digits fit in 20 bytes
constexpr long SETTINGS_READ_LIMIT = 64 * 1024; // bytes read at most, far above any real file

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
