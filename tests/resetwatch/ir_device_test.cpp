// Reading key codes from a real FIFO standing in for the remote-control
// device: only a complete 4-byte code is a key; split codes, quiet periods,
// end of file and their mixtures never produce one, and end of file does
// not leave the device spinning.
#include "tests/resetwatch/fake_env.h"
#include "tests/support/child_processes.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The codes as the driver hands them out: native (little-endian) order.
const Bytes kRestoreBytes = {0xf8, 0x19, 0x14, 0xeb};
const Bytes kSettingsBytes = {0xf8, 0x19, 0x0e, 0xf1};
constexpr uint32_t kRestore = 0xeb1419f8u;
constexpr uint32_t kSettings = 0xf10e19f8u;
const std::string kEndPause = "usleep 100000";

Bytes Cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Slice(const Bytes &b, size_t from, size_t count)
{
    return Bytes(b.begin() + (long)from, b.begin() + (long)(from + count));
}

class FifoDevice : public testing::Test {
protected:
    void SetUp() override
    {
        char dirTemplate[] = "/tmp/resetwatch-ir-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dirTemplate));
        dir_ = dirTemplate;
        path_ = dir_ + "/ir";
        ASSERT_EQ(0, mkfifo(path_.c_str(), 0600));
    }
    void TearDown() override
    {
        CloseWriter();
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }

    // Opens the writing end; waits for the watcher to have the device open.
    void OpenWriter()
    {
        plx_test::Eventually(
            [&] {
                writer_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
                return writer_ >= 0;
            },
            plx_test::kEventSeconds);
        ASSERT_GE(writer_, 0) << "nobody opened the device for reading";
    }
    void CloseWriter()
    {
        if (writer_ >= 0)
            close(writer_);
        writer_ = -1;
    }
    void Write(const Bytes &bytes)
    {
        ASSERT_EQ((ssize_t)bytes.size(), write(writer_, bytes.data(), bytes.size()));
    }

    std::string dir_, path_;
    int writer_ = -1;
};

enum Act {
    kWrite,            // the writer writes the bytes
    kQuiet,            // nothing happens
    kWriterLeaves,     // the writer closes: end of file
    kNewWriterWrites,  // a new writer opens and writes the bytes
};

struct ReadStep {
    Act act;
    Bytes bytes;
    int expect;    // KEY_READ or KEY_NONE from the one wait after the act
    uint32_t code; // when KEY_READ
};

struct ReadCase {
    const char *name;
    std::vector<ReadStep> steps;
    int endPauses; // how often the wait period was slept out after end of file
};

const ReadCase kReadCases[] = {
    {"whole_code", {{kWrite, kRestoreBytes, KEY_READ, kRestore}}, 0},
    {"two_codes_in_one_write",
     {{kWrite, Cat(kRestoreBytes, kSettingsBytes), KEY_READ, kRestore}, {kQuiet, {}, KEY_READ, kSettings}},
     0},
    {"halves_make_one_code",
     {{kWrite, Slice(kRestoreBytes, 0, 2), KEY_NONE, 0}, {kWrite, Slice(kRestoreBytes, 2, 2), KEY_READ, kRestore}},
     0},
    {"one_byte_at_a_time",
     {{kWrite, Slice(kSettingsBytes, 0, 1), KEY_NONE, 0},
      {kWrite, Slice(kSettingsBytes, 1, 1), KEY_NONE, 0},
      {kWrite, Slice(kSettingsBytes, 2, 1), KEY_NONE, 0},
      {kWrite, Slice(kSettingsBytes, 3, 1), KEY_READ, kSettings}},
     0},
    // The pending buffer holds one code: a read never asks for more than
    // the rest of it, so three bytes wait for a fourth, and a fifth byte
    // stays in the device for the next code.
    {"three_bytes_wait_for_the_fourth",
     {{kWrite, Slice(kRestoreBytes, 0, 3), KEY_NONE, 0}, {kWrite, Slice(kRestoreBytes, 3, 1), KEY_READ, kRestore}},
     0},
    {"five_bytes_give_one_code_and_start_the_next",
     {{kWrite, Cat(kRestoreBytes, Slice(kSettingsBytes, 0, 1)), KEY_READ, kRestore},
      {kWrite, Slice(kSettingsBytes, 1, 3), KEY_READ, kSettings}},
     0},
    {"three_pending_then_two_bytes",
     {{kWrite, Slice(kSettingsBytes, 0, 3), KEY_NONE, 0},
      {kWrite, Cat(Slice(kSettingsBytes, 3, 1), Slice(kRestoreBytes, 0, 1)), KEY_READ, kSettings},
      {kWrite, Slice(kRestoreBytes, 1, 3), KEY_READ, kRestore}},
     0},
    {"piece_left_by_a_quiet_period_is_dropped",
     {{kWrite, Slice(kRestoreBytes, 0, 2), KEY_NONE, 0},
      {kQuiet, {}, KEY_NONE, 0},
      {kWrite, kSettingsBytes, KEY_READ, kSettings}},
     0},
    {"end_of_file_is_no_key",
     {{kWrite, kRestoreBytes, KEY_READ, kRestore},
      {kWriterLeaves, {}, KEY_NONE, 0},
      {kQuiet, {}, KEY_NONE, 0},
      {kQuiet, {}, KEY_NONE, 0},
      {kNewWriterWrites, kRestoreBytes, KEY_READ, kRestore}},
     1},
    {"end_of_file_after_two_bytes",
     {{kWrite, Slice(kRestoreBytes, 0, 2), KEY_NONE, 0},
      {kWriterLeaves, {}, KEY_NONE, 0},
      {kQuiet, {}, KEY_NONE, 0},
      {kNewWriterWrites, kSettingsBytes, KEY_READ, kSettings}},
     1},
    {"every_writer_leaving_is_one_end",
     {{kWriterLeaves, {}, KEY_NONE, 0},
      {kNewWriterWrites, Slice(kRestoreBytes, 0, 2), KEY_NONE, 0},
      {kWriterLeaves, {}, KEY_NONE, 0},
      {kNewWriterWrites, kRestoreBytes, KEY_READ, kRestore},
      {kWriterLeaves, {}, KEY_NONE, 0},
      {kQuiet, {}, KEY_NONE, 0}},
     3},
};

class ReadTable : public FifoDevice, public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTable, OnlyWholeCodesAreKeys)
{
    const ReadCase &c = GetParam();
    FakeEnv fake;
    IrDevice dev;
    ASSERT_EQ(0, ir_Open(&dev, path_.c_str(), &fake.env));
    OpenWriter();

    for (size_t i = 0; i < c.steps.size(); ++i) {
        const ReadStep &step = c.steps[i];
        switch (step.act) {
        case kWrite:
            Write(step.bytes);
            break;
        case kQuiet:
            break;
        case kWriterLeaves:
            CloseWriter();
            break;
        case kNewWriterWrites:
            OpenWriter();
            Write(step.bytes);
            break;
        }
        uint32_t code = 0xdeadbeef;
        int got = ir_WaitKey(&dev, &code);
        EXPECT_EQ(step.expect, got) << "step " << i;
        if (step.expect == KEY_READ && got == KEY_READ) {
            EXPECT_EQ(step.code, code) << std::hex << "step " << i << ": " << code;
        }
    }
    // A device left at end of file would be slept out again on every wait.
    EXPECT_EQ(c.endPauses, fake.Count(kEndPause));
    EXPECT_EQ("", fake.Output()) << "reading prints nothing";
    ir_Close(&dev);
}

INSTANTIATE_TEST_SUITE_P(Fifo, ReadTable, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

// Only a character device or a FIFO is a remote-control device; whatever
// else sits at the path is refused as if it could not be opened.
struct OpenCase {
    const char *name;
    const char *kind; // "fifo", "char", "regular", "directory", "missing"
    int result;
};

const OpenCase kOpenCases[] = {
    {"Fifo", "fifo", 0},
    {"CharacterDevice", "char", 0},
    {"RegularFileRefused", "regular", -1},
    {"DirectoryRefused", "directory", -1},
    {"MissingRefused", "missing", -1},
};

void PrintTo(const OpenCase &c, std::ostream *os) { *os << c.name; }

class OpenTable : public FifoDevice, public testing::WithParamInterface<OpenCase> {};

TEST_P(OpenTable, AcceptsOnlyDevicesThatDeliverKeys)
{
    const OpenCase &c = GetParam();
    std::string path = dir_ + "/node";
    std::string kind = c.kind;
    if (kind == "fifo") {
        path = path_;
    } else if (kind == "char") {
        ASSERT_EQ(0, symlink("/dev/null", path.c_str()));
    } else if (kind == "regular") {
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fwrite(kRestoreBytes.data(), 1, kRestoreBytes.size(), f);
        fclose(f);
    } else if (kind == "directory") {
        ASSERT_EQ(0, mkdir(path.c_str(), 0700));
    }
    FakeEnv fake;
    IrDevice dev;
    EXPECT_EQ(c.result, ir_Open(&dev, path.c_str(), &fake.env));
    EXPECT_EQ(c.result == 0, dev.iFd >= 0);
    ir_Close(&dev);
    if (path != path_) {
        unlink(path.c_str());
        rmdir(path.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Node, OpenTable, testing::ValuesIn(kOpenCases),
                         [](const testing::TestParamInfo<OpenCase> &info) { return std::string(info.param.name); });

// A device whose reads fail (here a directory's descriptor put in the place
// of the device's: EISDIR) or that gives end of file at once (/dev/null, a
// character device) brings no key, and every such wait is slept out instead
// of being retried at once.
TEST_F(FifoDevice, FailingReadsAreNoKeysAndAreWaitedOut)
{
    FakeEnv fake;
    IrDevice dev;
    ASSERT_EQ(0, ir_Open(&dev, "/dev/null", &fake.env));
    int failing = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(failing, 0);
    ASSERT_EQ(dev.iFd, dup2(failing, dev.iFd));
    close(failing);
    for (int i = 1; i <= 3; ++i) {
        uint32_t code = 0;
        EXPECT_EQ(KEY_NONE, ir_WaitKey(&dev, &code));
        EXPECT_EQ(i, fake.Count(kEndPause));
    }
    EXPECT_EQ("", fake.Output());
    ir_Close(&dev);
}

// Runs resetwatch_Main on the FIFO in a thread. However a test ends, the
// watcher is brought to its end (51 restore codes) and joined.
class Watcher {
public:
    Watcher(const std::string &path, FakeEnv &fake)
        : path_(path), thread_([this, &fake] { status_ = resetwatch_Main(path_.c_str(), &fake.env); })
    {
    }
    ~Watcher()
    {
        if (!joined_) {
            int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                for (int i = 0; i < 51; ++i)
                    (void)!write(fd, kRestoreBytes.data(), kRestoreBytes.size());
                close(fd);
            }
            thread_.join();
        }
    }
    int Join()
    {
        thread_.join();
        joined_ = true;
        return status_;
    }

private:
    std::string path_;
    int status_ = -1;
    bool joined_ = false;
    std::thread thread_;
};

// count restore codes back to back, as a held key sends them.
Bytes RestoreCodes(int count)
{
    Bytes codes;
    for (int i = 0; i < count; ++i)
        codes = Cat(codes, kRestoreBytes);
    return codes;
}

// The whole watcher on the FIFO: a held restore code is never completed by
// end of file or by a piece of a code; only the 51st real code restores.
TEST_F(FifoDevice, EndOfFileAndShortReadsNeverCountAsHeldCodes)
{
    FakeEnv fake;
    Watcher watcher(path_, fake);

    OpenWriter();
    Write(RestoreCodes(50));
    CloseWriter();
    ASSERT_TRUE(fake.WaitForCount(kEndPause, 1));
    EXPECT_EQ(1, (int)fake.Calls().size()) << "no command after 50 codes and end of file";

    OpenWriter();
    Write(Slice(kRestoreBytes, 0, 2));
    CloseWriter();
    ASSERT_TRUE(fake.WaitForCount(kEndPause, 2));
    EXPECT_EQ(2, (int)fake.Calls().size()) << "no command after a 2-byte read and end of file";

    OpenWriter();
    Write(kRestoreBytes);
    EXPECT_EQ(0, watcher.Join());
    std::vector<std::string> expected = {kEndPause, kEndPause, "cp -rf /mnt/zncfg/def/*.conf /mnt/zncfg/cur/",
                                         "sleep 1", "reboot"};
    EXPECT_EQ(expected, fake.Calls());
    std::string lines = "Veltor >>> resetwatch start\n";
    for (int i = 0; i < 51; ++i)
        lines += "read data:\tkey value = eb1419f8\n";
    EXPECT_EQ(lines, fake.Output());
}

// The device is closed before the settings are copied.
TEST_F(FifoDevice, RestoreClosesTheDevice)
{
    FakeEnv fake;
    Watcher watcher(path_, fake);
    OpenWriter();
    Write(RestoreCodes(51));
    EXPECT_EQ(0, watcher.Join());
    // With no reader left, the writer sees a broken pipe.
    signal(SIGPIPE, SIG_IGN);
    errno = 0;
    EXPECT_EQ(-1, write(writer_, kRestoreBytes.data(), kRestoreBytes.size()));
    EXPECT_EQ(EPIPE, errno);
}

} // namespace
