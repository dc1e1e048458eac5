// The display settings reader on any settings file: the input is written to
// the fixed settings path before each call, so this runs only inside
// scripts/sandbox (its own /mnt). The record lies on the heap, exactly its
// size, and starts full of garbage: the reader must write every field
// itself, keep each zero-terminated within its 20 bytes, and return 0.
//
// A plain model of the reader predicts the four texts: the file is read in
// pieces of at most 1023 bytes ending at a line feed, each seen up to its
// first zero byte; a piece holding a key text and an '=' has as its value
// what follows the first '=', cut to 199 characters, and acts on every key
// it holds (standard by the first three characters, aspect ratio part by
// part without the last character, resolution without the last character
// and cut to 12); the frame rate is applied at the end.
#include "tsfeed/display_settings.h"

#include "fuzz_check.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>

namespace {

const char kSettingsDir[] = "/mnt/zncfg/cur";
const char kSettingsFile[] = "/mnt/zncfg/cur/rv27.conf";
const size_t kPieceMax = 1023;
const size_t kValueMax = 199;
const size_t kPartMax = DISPLAY_TEXT_SIZE - 1;
const size_t kResolutionMax = 12;

struct Texts {
    std::string standard, aspectW, aspectH, hdmi;
};

Texts Model(const std::string &file)
{
    Texts t{"PAL_BG", "4", "3", ""};
    std::string resolution = "1080p";
    bool pal = true;
    size_t pos = 0;
    while (pos < file.size()) {
        size_t end = pos;
        while (end < file.size() && end - pos < kPieceMax && file[end] != '\n')
            ++end;
        if (end < file.size() && end - pos < kPieceMax)
            ++end;
        std::string piece = file.substr(pos, end - pos);
        pos = end;
        std::string line = piece.substr(0, piece.find('\0'));
        bool standard = line.find("videoStandard") != std::string::npos;
        bool aspect = line.find("aspectRatio") != std::string::npos;
        bool res = line.find("resolution") != std::string::npos;
        size_t eq = line.find('=');
        if (!(standard || aspect || res) || eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1, kValueMax);
        if (standard) {
            pal = value.compare(0, 3, "PAL") == 0;
            t.standard = pal ? "PAL_BG" : "NTSC_M";
        }
        if (aspect && !value.empty()) {
            std::string *part = &t.aspectW;
            bool fresh = true;
            for (size_t i = 0; i + 1 < value.size(); ++i) {
                if (value[i] == ':') {
                    part = &t.aspectH;
                    fresh = true;
                    continue;
                }
                if (fresh)
                    part->clear();
                fresh = false;
                if (part->size() < kPartMax)
                    *part += value[i];
            }
        }
        if (res)
            resolution = value.substr(0, value.empty() ? 0 : std::min(value.size() - 1, kResolutionMax));
    }
    t.hdmi = "HDMI_" + resolution + (pal ? "50" : "59");
    return t;
}

std::string Field(const char *field, const char *name)
{
    const void *end = memchr(field, '\0', DISPLAY_TEXT_SIZE);
    FUZZ_CHECK(end != nullptr, "%s not zero-terminated within %d bytes", name, DISPLAY_TEXT_SIZE);
    return std::string(field, (const char *)end - field);
}

void CheckField(const char *field, const char *name, const std::string &want)
{
    std::string got = Field(field, name);
    FUZZ_CHECK(got == want, "%s is [%s], model [%s]", name, got.c_str(), want.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The settings file has a fixed path: never write the machine's own.
    FuzzRequireSandbox("display settings");
    for (const char *dir : {"/mnt/zncfg", kSettingsDir})
        FUZZ_CHECK(mkdir(dir, 0755) == 0 || errno == EEXIST, "cannot make %s", dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = fopen(kSettingsFile, "wb");
    FUZZ_CHECK(f != nullptr, "cannot write %s", kSettingsFile);
    fwrite(data, 1, size, f);
    fclose(f);

    std::unique_ptr<DisplaySettings> s(new DisplaySettings);
    memset(s.get(), 0xA5, sizeof *s);
    int result = LoadDisplaySettings(s.get());
    FUZZ_CHECK(result == 0, "result %d for a readable file", result);

    Texts want = Model(std::string((const char *)data, size));
    CheckField(s->szTvStandard, "szTvStandard", want.standard);
    CheckField(s->szAspectW, "szAspectW", want.aspectW);
    CheckField(s->szAspectH, "szAspectH", want.aspectH);
    CheckField(s->szHdmiMode, "szHdmiMode", want.hdmi);
    return 0;
}
