// Reads the display settings by substring search, line by line, the way the
// device's other programs write the file: key=value, value up to the line end.
#include "tsfeed/display_settings.h"

#include "common/extract_data.h"
#include "tsfeed/tsfeed_consts.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void SetText(char *field, const char *text) { snprintf(field, DISPLAY_TEXT_SIZE, "%s", text); }

// Walks the value except its last character (taken to be the line ending).
// A ':' starts the second part over; a part is ended right after the last
// character stored into it, and one that got nothing keeps its text. A part
// takes at most DISPLAY_TEXT_SIZE - 1 characters; the rest is dropped.
void TakeAspect(const char *value, size_t len, DisplaySettings *s)
{
    char *part = s->szAspectW;
    size_t pos = 0;
    for (size_t i = 0; i + 1 < len; ++i) {
        if (value[i] == ':') {
            part = s->szAspectH;
            pos = 0;
            continue;
        }
        if (pos < (size_t)DISPLAY_TEXT_SIZE - 1) {
            part[pos++] = value[i];
            part[pos] = '\0';
        }
    }
}

// The value without its last character, cut to RESOLUTION_TEXT_MAX.
void TakeResolution(const char *value, size_t len, char *resolution)
{
    size_t keep = len > 0 ? len - 1 : 0;
    if (keep > (size_t)RESOLUTION_TEXT_MAX)
        keep = RESOLUTION_TEXT_MAX;
    memcpy(resolution, value, keep);
    resolution[keep] = '\0';
}

// The settings file, or null when there is none to read. Only a regular
// file counts: a FIFO in its place would block the feeder's start-up (hence
// the non-blocking open) and a link to a device could be read for ever.
FILE *OpenSettingsFile()
{
    int fd = open(SETTINGS_FILE, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    FILE *file = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        file = fdopen(fd, "r");
    if (file == nullptr)
        close(fd);
    return file;
}

} // namespace

int LoadDisplaySettings(DisplaySettings *settings)
{
    if (settings == nullptr)
        return -1;
    char resolution[RESOLUTION_TEXT_MAX + 1];
    snprintf(resolution, sizeof resolution, "%s", DEFAULT_RESOLUTION);
    SetText(settings->szTvStandard, DEFAULT_TV_STANDARD);
    snprintf(settings->szHdmiMode, DISPLAY_TEXT_SIZE, HDMI_MODE_FORMAT, resolution, PAL_FRAME_RATE);
    SetText(settings->szAspectW, DEFAULT_ASPECT_W);
    SetText(settings->szAspectH, DEFAULT_ASPECT_H);

    FILE *file = OpenSettingsFile();
    if (file == nullptr) {
        printf("[-] open %s failed.\n", SETTINGS_FILE);
        return -1;
    }
    bool pal = true;
    char line[SETTINGS_LINE_SIZE];
    char value[SETTINGS_VALUE_SIZE];
    // A real settings file is a few hundred bytes; reading stops at
    // SETTINGS_READ_LIMIT, so a file that keeps growing cannot hold us up.
    // A line longer than one read arrives in pieces, each taken as a line.
    long consumed = 0;
    while (consumed < SETTINGS_READ_LIMIT) {
        long room = SETTINGS_READ_LIMIT - consumed + 1;
        if (fgets(line, room < (long)sizeof line ? (int)room : (int)sizeof line, file) == nullptr)
            break;
        long at = ftell(file);
        consumed = at < 0 ? SETTINGS_READ_LIMIT : at;
        // A line the limit cuts before its line end would lose a character
        // of its value as the supposed line end: it is not read at all. The
        // file's own last line, ending right at the limit, is whole.
        if (consumed >= SETTINGS_READ_LIMIT && strchr(line, '\n') == nullptr && getc(file) != EOF)
            break;
        bool standard = strstr(line, SETTINGS_KEY_STANDARD) != nullptr;
        bool aspect = strstr(line, SETTINGS_KEY_ASPECT) != nullptr;
        bool res = strstr(line, SETTINGS_KEY_RESOLUTION) != nullptr;
        // A key text without '=' carries no value: the line is skipped.
        if (!(standard || aspect || res) || strchr(line, '=') == nullptr)
            continue;
        // Cut to 199 characters; the rules below then apply as usual.
        extract_data_n(line, value, sizeof value, EXTRACT_AFTER_EQUALS);
        size_t len = strlen(value);
        if (standard) {
            pal = strncmp(value, PAL_PREFIX, strlen(PAL_PREFIX)) == 0;
            SetText(settings->szTvStandard, pal ? DEFAULT_TV_STANDARD : NTSC_TV_STANDARD);
        }
        if (aspect)
            TakeAspect(value, len, settings);
        if (res)
            TakeResolution(value, len, resolution);
    }
    fclose(file);
    snprintf(settings->szHdmiMode, DISPLAY_TEXT_SIZE, HDMI_MODE_FORMAT, resolution,
             pal ? PAL_FRAME_RATE : NTSC_FRAME_RATE);
    return 0;
}
