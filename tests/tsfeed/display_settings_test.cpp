// The display settings as the decoder gets them, read from the device
// settings file at its fixed path (hence the sandbox).
#include "tests/tsfeed/test_support.h"
#include "tsfeed/display_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace tsfeed_test;

constexpr const char *kSettingsFile = "/mnt/zncfg/cur/rv27.conf";
constexpr const char *kNoFile = nullptr;

struct SettingsCase {
    const char *name;
    const char *file; // contents, or kNoFile
    int result;
    const char *standard;
    const char *aspectW;
    const char *aspectH;
    const char *hdmi;
};

const std::string kLongAspect = "aspectRatio=1:" + std::string(250, '2') + ":9\n";
const std::string kLongLine = "resolution=" + std::string(1100, 'x') + "\n";

const SettingsCase kCases[] = {
    {"NoFile", kNoFile, -1, "PAL_BG", "4", "3", "HDMI_1080p50"},
    {"EmptyFile", "", 0, "PAL_BG", "4", "3", "HDMI_1080p50"},
    {"Ntsc", "videoStandard=NTSC\n", 0, "NTSC_M", "4", "3", "HDMI_1080p59"},
    {"PalNCountsAsPal", "videoStandard=PAL_N\n", 0, "PAL_BG", "4", "3", "HDMI_1080p50"},
    {"PalMCountsAsPal", "videoStandard=PALM\n", 0, "PAL_BG", "4", "3", "HDMI_1080p50"},
    {"BlankBeforePalIsNtsc", "videoStandard= PAL\n", 0, "NTSC_M", "4", "3", "HDMI_1080p59"},
    {"SmallPalIsNtsc", "videoStandard=pal\n", 0, "NTSC_M", "4", "3", "HDMI_1080p59"},
    {"Wide", "aspectRatio=16:9\n", 0, "PAL_BG", "16", "9", "HDMI_1080p50"},
    {"WideOnLastLineWithoutLineEnd", "aspectRatio=16:9", 0, "PAL_BG", "16", "3", "HDMI_1080p50"},
    {"AspectAuto", "aspectRatio=auto\n", 0, "PAL_BG", "auto", "3", "HDMI_1080p50"},
    {"AspectOnlyFirstPart", "aspectRatio=16:\n", 0, "PAL_BG", "16", "3", "HDMI_1080p50"},
    {"AspectOnlySecondPart", "aspectRatio=:9\n", 0, "PAL_BG", "4", "9", "HDMI_1080p50"},
    {"AspectSecondColonStartsOver", "aspectRatio=1:22:3\n", 0, "PAL_BG", "1", "3", "HDMI_1080p50"},
    {"Hd720Pal", "videoStandard=PAL\nresolution=720p\n", 0, "PAL_BG", "4", "3", "HDMI_720p50"},
    {"Hd720Ntsc", "videoStandard=NTSC\nresolution=720p\n", 0, "NTSC_M", "4", "3", "HDMI_720p59"},
    {"RateAppliedAfterTheWholeFile", "resolution=720p\nvideoStandard=NTSC\n", 0, "NTSC_M", "4", "3",
     "HDMI_720p59"},
    {"CrLfKeepsTheCarriageReturn", "videoStandard=PAL\r\naspectRatio=16:9\r\nresolution=720p\r\n", 0, "PAL_BG",
     "16", "9\r", "HDMI_720p\r50"},
    {"OsdResolutionCountsAsResolution", "osd_resolution=576i\n", 0, "PAL_BG", "4", "3", "HDMI_576i50"},
    {"LastLineForAKeyDecides", "videoStandard=NTSC\nresolution=720p\nresolution=1080i\nvideoStandard=PAL\n", 0,
     "PAL_BG", "4", "3", "HDMI_1080i50"},
    {"AspectDecidedPartByPart", "aspectRatio=16:9\naspectRatio=21\n", 0, "PAL_BG", "21", "9", "HDMI_1080p50"},
    {"GroupHeadersAndOtherKeysIgnored", "[Display]\nbrightness=5\n[WiFi_Config]\nssid=home\n", 0, "PAL_BG", "4",
     "3", "HDMI_1080p50"},
    // The key is found anywhere in the line, also inside another key's value.
    {"KeyTextInsideAnotherLineCounts", "ssid=videoStandardNet\n", 0, "NTSC_M", "4", "3", "HDMI_1080p59"},
    {"EmptyResolutionAtTheEnd", "resolution=", 0, "PAL_BG", "4", "3", "HDMI_50"},
    {"EmptyAspectAtTheEnd", "aspectRatio=", 0, "PAL_BG", "4", "3", "HDMI_1080p50"},
    {"KeyWithoutEqualsIsSkipped", "videoStandard NTSC\nresolution\naspectRatio 16:9\n", 0, "PAL_BG", "4", "3",
     "HDMI_1080p50"},
    {"AspectPartCutTo19", "aspectRatio=123456789012345678901234:5\n", 0, "PAL_BG", "1234567890123456789", "5",
     "HDMI_1080p50"},
    {"ResolutionCutTo12", "resolution=1234567890123456\n", 0, "PAL_BG", "4", "3", "HDMI_12345678901250"},
    // The value is cut to 199 characters: the colon before the 9 lies past them.
    {"ValueCutTo199", kLongAspect.c_str(), 0, "PAL_BG", "1", "2222222222222222222", "HDMI_1080p50"},
    // A line longer than one read comes in pieces; the rest holds no key.
    {"LineLongerThanOneRead", kLongLine.c_str(), 0, "PAL_BG", "4", "3", "HDMI_xxxxxxxxxxxx50"},
};

class LoadSettings : public testing::TestWithParam<SettingsCase> {};

TEST_P(LoadSettings, Fills)
{
    const SettingsCase &c = GetParam();
    mkdir("/mnt/zncfg", 0755);
    mkdir("/mnt/zncfg/cur", 0755);
    unlink(kSettingsFile);
    if (c.file != kNoFile)
        WriteFile(kSettingsFile, c.file);

    DisplaySettings s;
    memset(&s, '?', sizeof s); // the reader writes its defaults itself
    testing::internal::CaptureStdout();
    int result = LoadDisplaySettings(&s);
    fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(c.result, result);
    EXPECT_STREQ(c.standard, s.szTvStandard);
    EXPECT_STREQ(c.aspectW, s.szAspectW);
    EXPECT_STREQ(c.aspectH, s.szAspectH);
    EXPECT_STREQ(c.hdmi, s.szHdmiMode);
    EXPECT_EQ(c.file == kNoFile ? "[-] open /mnt/zncfg/cur/rv27.conf failed.\n" : "", printed);
}

INSTANTIATE_TEST_SUITE_P(SettingsFile, LoadSettings, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SettingsCase> &info) { return info.param.name; });

} // namespace
