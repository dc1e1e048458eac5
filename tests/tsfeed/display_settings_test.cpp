// The display settings as the decoder gets them, read from the device
// settings file at its fixed path (hence the sandbox).
#include "tests/tsfeed/test_support.h"
#include "tsfeed/display_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

namespace {

using namespace tsfeed_test;

constexpr const char *kSettingsFile = "/mnt/zncfg/cur/rv27.conf";
constexpr const char *kNoFile = nullptr;
// What may sit at the path instead of a regular file; each counts as no file.
constexpr const char *kFifo = plx_test::kFifoAtPath;
constexpr const char *kLinkToDevZero = plx_test::kLinkToDevZeroAtPath;
constexpr const char *kDirectory = plx_test::kDirectoryAtPath;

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

// Lines that hold no key, bytes in all, then a resolution line.
std::string AfterPadding(size_t bytes, const std::string &keyLine)
{
    std::string text;
    while (text.size() < bytes) {
        std::string line = "# " + std::string(60, '-') + "\n";
        text += line.substr(0, std::min(line.size(), bytes - text.size()));
    }
    return text + keyLine;
}
// Only the first 64 KiB are read: a key line ending right there counts, one
// starting right there is not read.
const std::string kKeyEndsAt64KiB = AfterPadding(65536 - 16, "resolution=720p\n");
const std::string kKeyBeyond64KiB = AfterPadding(65536, "resolution=720p\n");
// A line the limit cuts before its line end is not read as if whole (its
// last character would be dropped as the line end: HDMI_72050, 16 and 3).
const std::string kResolutionCutAt64KiB = AfterPadding(65536 - 15, "resolution=720p\n");
const std::string kAspectCutAt64KiB = AfterPadding(65536 - 16, "aspectRatio=16:9\n");
// The file's own last line without a line end, ending at the limit, is whole.
const std::string kLastLineEndsAt64KiB = AfterPadding(65536 - 15, "resolution=720p");

// Each buffer of the reader at one short of full, exactly full and one over:
// the line (1023 characters a read), the value (199), an aspect ratio part
// (19) and the resolution text (12).
std::string Chars(size_t n, char c) { return std::string(n, c); }
std::string LineOf(size_t length) { return Chars(length - 16, '#') + "resolution=720p\n"; }
std::string ValueOf(size_t length) { return "aspectRatio=" + Chars(length - 3, 'a') + ":9\n"; }
const std::string kLine1022 = LineOf(1022), kLine1023 = LineOf(1023), kLine1024 = LineOf(1024);
const std::string kValue198 = ValueOf(198), kValue199 = ValueOf(199), kValue200 = ValueOf(200);
std::string AspectWOf(size_t length) { return "aspectRatio=" + Chars(length, 'w') + ":5\n"; }
std::string AspectHOf(size_t length) { return "aspectRatio=1:" + Chars(length, 'h') + "\n"; }
const std::string kAspectW18 = AspectWOf(18), kAspectW19 = AspectWOf(19), kAspectW20 = AspectWOf(20);
const std::string kAspectH18 = AspectHOf(18), kAspectH19 = AspectHOf(19), kAspectH20 = AspectHOf(20);
const std::string kRes11 = "resolution=" + Chars(11, 'r') + "\n", kRes12 = "resolution=" + Chars(12, 'r') + "\n",
                  kRes13 = "resolution=" + Chars(13, 'r') + "\n";
const std::string kW18 = Chars(18, 'w'), kW19 = Chars(19, 'w'), kH18 = Chars(18, 'h'), kH19 = Chars(19, 'h');
const std::string kA19 = Chars(19, 'a');
const std::string kHdmi11 = "HDMI_" + Chars(11, 'r') + "50", kHdmi12 = "HDMI_" + Chars(12, 'r') + "50";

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
    {"KeyEndingAt64KiBIsRead", kKeyEndsAt64KiB.c_str(), 0, "PAL_BG", "4", "3", "HDMI_720p50"},
    {"NothingBeyond64KiBIsRead", kKeyBeyond64KiB.c_str(), 0, "PAL_BG", "4", "3", "HDMI_1080p50"},
    {"ResolutionCutAt64KiBIsIgnored", kResolutionCutAt64KiB.c_str(), 0, "PAL_BG", "4", "3", "HDMI_1080p50"},
    {"AspectCutAt64KiBIsIgnored", kAspectCutAt64KiB.c_str(), 0, "PAL_BG", "4", "3", "HDMI_1080p50"},
    {"LastLineEndingAt64KiBIsRead", kLastLineEndsAt64KiB.c_str(), 0, "PAL_BG", "4", "3", "HDMI_72050"},
    // A line that fits one read is whole; one character more and the read
    // ends before its line end, so the 'p' is dropped as the line end.
    {"LineOneShortOfARead", kLine1022.c_str(), 0, "PAL_BG", "4", "3", "HDMI_720p50"},
    {"LineExactlyOneRead", kLine1023.c_str(), 0, "PAL_BG", "4", "3", "HDMI_720p50"},
    {"LineOneOverARead", kLine1024.c_str(), 0, "PAL_BG", "4", "3", "HDMI_72050"},
    // A value that fits keeps its ":9"; one over loses its line end, so the 9 goes.
    {"ValueOneShortOfFull", kValue198.c_str(), 0, "PAL_BG", kA19.c_str(), "9", "HDMI_1080p50"},
    {"ValueExactlyFull", kValue199.c_str(), 0, "PAL_BG", kA19.c_str(), "9", "HDMI_1080p50"},
    {"ValueOneOver", kValue200.c_str(), 0, "PAL_BG", kA19.c_str(), "3", "HDMI_1080p50"},
    {"AspectWOneShortOfFull", kAspectW18.c_str(), 0, "PAL_BG", kW18.c_str(), "5", "HDMI_1080p50"},
    {"AspectWExactlyFull", kAspectW19.c_str(), 0, "PAL_BG", kW19.c_str(), "5", "HDMI_1080p50"},
    {"AspectWOneOverIsCut", kAspectW20.c_str(), 0, "PAL_BG", kW19.c_str(), "5", "HDMI_1080p50"},
    {"AspectHOneShortOfFull", kAspectH18.c_str(), 0, "PAL_BG", "1", kH18.c_str(), "HDMI_1080p50"},
    {"AspectHExactlyFull", kAspectH19.c_str(), 0, "PAL_BG", "1", kH19.c_str(), "HDMI_1080p50"},
    {"AspectHOneOverIsCut", kAspectH20.c_str(), 0, "PAL_BG", "1", kH19.c_str(), "HDMI_1080p50"},
    {"ResolutionOneShortOfFull", kRes11.c_str(), 0, "PAL_BG", "4", "3", kHdmi11.c_str()},
    {"ResolutionExactlyFull", kRes12.c_str(), 0, "PAL_BG", "4", "3", kHdmi12.c_str()},
    {"ResolutionOneOverIsCut", kRes13.c_str(), 0, "PAL_BG", "4", "3", kHdmi12.c_str()},
    // No regular file: neither a blocked start-up nor an endless read.
    {"FifoCountsAsNoFile", kFifo, -1, "PAL_BG", "4", "3", "HDMI_1080p50"},
    {"LinkToDevZeroCountsAsNoFile", kLinkToDevZero, -1, "PAL_BG", "4", "3", "HDMI_1080p50"},
    {"DirectoryCountsAsNoFile", kDirectory, -1, "PAL_BG", "4", "3", "HDMI_1080p50"},
};

void PrintTo(const SettingsCase &c, std::ostream *os) { *os << c.name; }

class LoadSettings : public testing::TestWithParam<SettingsCase> {};

void PlaceSettings(const char *file)
{
    mkdir("/mnt/zncfg", 0755);
    mkdir("/mnt/zncfg/cur", 0755);
    ASSERT_TRUE(plx_test::PlaceAtPath(kSettingsFile, file));
}

// The reader runs in a child with a time limit: a reader that blocks or
// never ends fails the case instead of hanging the test.
TEST_P(LoadSettings, Fills)
{
    const SettingsCase &c = GetParam();
    PlaceSettings(c.file);

    struct Filled {
        int result;
        DisplaySettings s;
    };
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const std::string printedPath = "/tmp/settings-printed.txt";
    pid_t child = Spawn(
        [&] {
            Filled f;
            memset(&f.s, '?', sizeof f.s); // the reader writes its defaults itself
            f.result = LoadDisplaySettings(&f.s);
            return write(fds[1], &f, sizeof f) == (ssize_t)sizeof f ? 0 : 1;
        },
        printedPath);
    close(fds[1]);
    ASSERT_EQ(0, WaitFor(child, 10)) << "the reader did not finish within 10 s: blocked or reading for ever";
    Filled f;
    ASSERT_EQ((ssize_t)sizeof f, read(fds[0], &f, sizeof f));
    close(fds[0]);

    EXPECT_EQ(c.result, f.result);
    EXPECT_STREQ(c.standard, f.s.szTvStandard);
    EXPECT_STREQ(c.aspectW, f.s.szAspectW);
    EXPECT_STREQ(c.aspectH, f.s.szAspectH);
    EXPECT_STREQ(c.hdmi, f.s.szHdmiMode);
    EXPECT_EQ(c.result == -1 ? "[-] open /mnt/zncfg/cur/rv27.conf failed.\n" : "", ReadFile(printedPath));
}

INSTANTIATE_TEST_SUITE_P(SettingsFile, LoadSettings, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SettingsCase> &info) { return info.param.name; });

} // namespace
