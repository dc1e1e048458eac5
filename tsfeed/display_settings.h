// The display choices of the device settings file, as the decoder's options.
#ifndef TSFEED_DISPLAY_SETTINGS_H
#define TSFEED_DISPLAY_SETTINGS_H

constexpr int DISPLAY_TEXT_SIZE = 20;

struct DisplaySettings {
    char szTvStandard[DISPLAY_TEXT_SIZE]; // "PAL_BG" or "NTSC_M"
    char szAspectW[DISPLAY_TEXT_SIZE];    // aspect ratio before the colon
    char szAspectH[DISPLAY_TEXT_SIZE];    // aspect ratio after the colon
    char szHdmiMode[DISPLAY_TEXT_SIZE];   // "HDMI_" resolution frame-rate
};

// Writes the defaults ("PAL_BG", "4", "3", "HDMI_1080p50"), then reads the
// keys videoStandard, aspectRatio and resolution from the settings file, of
// which only the first SETTINGS_READ_LIMIT bytes are read; a line that has no
// line end within them (and goes on past them) is ignored. 0 when the file
// was read, -1 when it could not be opened or is no regular file (defaults
// kept).
int LoadDisplaySettings(DisplaySettings *settings);

#endif
