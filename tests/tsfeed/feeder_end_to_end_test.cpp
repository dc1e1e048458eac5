// tsfeed end to end, with real processes in the sandbox: the test plays the
// host (event queue, control block with its magic value, reader of the
// stream queue); the TS-input stand-in delivers a generated stream; the
// stand-in decoder is installed at /usr/local/bin/dide_zazoruzo.
#include "sim/dvblast/ts_input.h"
#include "tests/tsfeed/feeder_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <errno.h>
#include <map>
#include <regex>
#include <sys/stat.h>

namespace {

using namespace tsfeed_test;

constexpr int kPacket = 188;

std::string LogLine(const char *file, const std::string &text)
{
    return std::string("\\[[0-9]+\\]<") + file + ": *[0-9]+>\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\] " + text;
}

std::string Hex8(const std::string &bytes)
{
    char text[64];
    const unsigned char *b = (const unsigned char *)bytes.data();
    snprintf(text, sizeof text, "%02x %02x %02x %02x %02x %02x %02x %02x", b[0], b[1], b[2], b[3], b[4], b[5],
             b[6], b[7]);
    return text;
}

bool SegmentExists(int key) { return shmget(key, 0, 0) >= 0; }

// The host's reader of the stream queue, which the feeder creates.
struct StreamTap {
    ShmQueue q = {nullptr, -1, -1, 0};
    std::string data;
    int Poll()
    {
        if (q.pShm == nullptr && ShmQueue_Open(&q, STREAM_QUEUE_KEY, -1, -1) != 0)
            return 0;
        static char chunk[1 << 20];
        int n = ShmQueue_Read(&q, chunk, 1, sizeof chunk);
        if (n > 0)
            data.append(chunk, (size_t)n);
        return n > 0 ? n : 0;
    }
    // Reads until bytes have come or the deadline has passed.
    void PollUntil(size_t bytes)
    {
        double end = Now() + kEventSeconds;
        while (data.size() < bytes && Now() < end)
            if (Poll() == 0)
                usleep(200);
    }
    ~StreamTap()
    {
        if (q.pShm != nullptr)
            ShmQueue_Close(&q);
    }
};

// One stand-in input log for all the feeders of a test, and the input in
// dir_/in.ts.
class FeederRun : public FeederHost {
protected:
    void SetUp() override
    {
        FeederHost::SetUp();
        dvblastLog_ = dir_ + "/dvblast.log";
        unlink(dvblastLog_.c_str());
        unlink((dir_ + "/dvblast.conf").c_str());
    }

    std::string Generate(const std::vector<std::string> &args) { return FeederHost::Generate("in.ts", args, kEventSeconds); }
};

TEST_F(FeederRun, ForwardsEveryByteAndPostsOpenUrlBeforeTheFirstBlock)
{
    HostUp();
    std::string input = Generate({"-s", "1", "-b", "24000000"});
    std::string sent = ReadFile(input);
    pid_t feeder = StartFeeder({"1537", "3", "4"}, {{"DVBLAST_INPUT", input}});

    StreamTap tap;
    bool eventBeforeData = false;
    double end = Now() + kEventSeconds;
    while (tap.data.size() < sent.size() && Now() < end) {
        bool first = tap.data.empty();
        if (tap.Poll() > 0 && first)
            eventBeforeData = !EvtQ_IsEmpty(&events_); // posted before the block was written
        usleep(200);
    }
    ASSERT_TRUE(WaitForLog("end:"));
    tap.Poll();
    ASSERT_EQ(0, Stop(feeder));

    EXPECT_TRUE(tap.data == sent) << "received " << tap.data.size() << " of " << sent.size() << " bytes intact";
    EXPECT_TRUE(eventBeforeData);
    std::vector<PluginEvent> events = Events();
    ASSERT_EQ(1u, events.size()) << "one Open URL per feeder process";
    EXPECT_EQ(0x03060101, events[0].iCode);
    EXPECT_STREQ("Open URL", events[0].szText);

    // Every line of the run, in order; the first read line shows the first
    // block: 200 packets and the stream's first eight bytes.
    std::vector<std::string> expected = {
        LogLine("player_loop.cpp", "Build: [A-Z][a-z]{2} [ 0-9]{2} [0-9]{4} [0-9:]{8}"),
        LogLine("decoder_supervisor.cpp", "CreateDecoderThread >>> enter \\.\\.\\."),
        LogLine("decoder_supervisor.cpp", "CreateDecoderThread >>> Old: iPid=0, iAppType=0"),
        LogLine("decoder_supervisor.cpp", "CreateDecoderThread >>> New: iPid=[0-9]+, iAppType=299"),
        LogLine("player_loop.cpp", "open shmemory, key=800502"),
        LogLine("player_loop.cpp", "create shmemory, key=800502"),
        LogLine("player_loop.cpp", "Read\\[       0\\] \\[   37600\\] >>> " + Hex8(sent)),
        LogLine("player_loop.cpp", "=====================================>> OVER!"),
    };
    std::vector<std::string> lines = Lines(ReadFile(out_));
    ASSERT_EQ(expected.size(), lines.size()) << ReadFile(out_);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i];
    EXPECT_EQ("Veltor >>> init dvblast lib success.\n", ReadFile(err_));
    // dvblast.conf was in place when the input was opened with argv[2] and [3].
    EXPECT_NE(std::string::npos, DvblastLog().find("init: first=3 second=4 config=dvblast.conf config-bytes=29 "));
    EXPECT_EQ(PLUGIN_STATUS_DECODER_DONE, block_->iStatus);
    EXPECT_EQ(PLUGIN_STATUS_KIND, block_->iStatusKind);
}

TEST_F(FeederRun, ReadLineEvery50000NonEmptyReads)
{
    HostUp();
    std::string input = Generate({"-n", "50001"});
    std::string sent = ReadFile(input);
    // Paced, so that a reader on a busy machine keeps up with one-packet reads.
    pid_t feeder = StartFeeder({"1537", "0", "0"}, {{"DVBLAST_INPUT", input},
                                                    {"DVBLAST_PACKETS_PER_READ", "1"},
                                                    {"DVBLAST_BITRATE", "40000000"}});
    StreamTap tap;
    tap.PollUntil(sent.size());
    ASSERT_TRUE(WaitForLog("end:"));
    ASSERT_EQ(0, Stop(feeder));
    EXPECT_TRUE(tap.data == sent);

    std::vector<std::string> reads;
    for (const std::string &line : Lines(ReadFile(out_)))
        if (line.find("Read[") != std::string::npos)
            reads.push_back(line);
    ASSERT_EQ(2u, reads.size());
    EXPECT_TRUE(std::regex_match(reads[0], std::regex(LogLine("player_loop.cpp", "Read\\[       0\\] \\[     188\\] >>> " + Hex8(sent)))))
        << reads[0];
    EXPECT_TRUE(std::regex_match(reads[1], std::regex(LogLine("player_loop.cpp", "Read\\[      50\\] \\[     188\\] >>> " +
                                                                                     Hex8(sent.substr(50000 * kPacket))))))
        << reads[1];
}

// Nobody reads: the queue fills, the block that does not fit raises status
// 800 (kind 3), the queue is emptied, and the following blocks land.
TEST_F(FeederRun, FullQueueRaisesStreamResetAndStartsOverEmpty)
{
    HostUp();
    std::string input = Generate({"-n", "25000"}); // 125 blocks of 200 packets
    std::string sent = ReadFile(input);
    // The start-up leaves kind 3 in the block; the host then puts another
    // kind there, and the overflow must write its own. The stream comes
    // through a FIFO that gets its bytes only after that, so the queue
    // cannot fill first however the machine shares its time. The FIFO is
    // open for writing before the feeder starts (its input must not end
    // before it begins). A read takes what the FIFO holds, so where its
    // writer falls behind the feeder forwards blocks of fewer than 200
    // packets; the checks below hold for any such split.
    std::string fifo = dir_ + "/in.fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    fcntl(writer, F_SETPIPE_SZ, (int)sent.size()); // fewer short reads where the system allows
    pid_t feeder = StartFeeder({"1537", "0", "0"}, {{"DVBLAST_INPUT", fifo}, {"DVBLAST_BITRATE", "20000000"}});
    ASSERT_TRUE(WaitForLog("init:"));
    block_->iStatusKind = 1;
    ASSERT_NE(PLUGIN_STATUS_STREAM_RESET, block_->iStatus) << "the queue filled before it got any packet";
    pid_t feed = Spawn([&] {
        for (size_t done = 0; done < sent.size();) {
            ssize_t n = write(writer, sent.data() + done, sent.size() - done);
            if (n < 0 && errno != EINTR)
                return 1;
            done += n > 0 ? (size_t)n : 0;
        }
        return 0;
    });
    close(writer);
    ASSERT_EQ(0, WaitFor(feed, kEventSeconds)) << "the stream could not be written into the FIFO";
    ASSERT_TRUE(WaitForLog("end:"));

    EXPECT_EQ(PLUGIN_STATUS_STREAM_RESET, block_->iStatus);
    EXPECT_EQ(PLUGIN_STATUS_KIND, block_->iStatusKind);
    StreamTap tap;
    tap.Poll();
    ASSERT_EQ(0, Stop(feeder)); // its log is complete once it has ended

    // One write failed, and its line names the block it lost.
    const std::regex errorLine(LogLine("player_loop.cpp", "iWriteBytes=-2, iWantWrite=([0-9]+) WRITE ERROR ERROR "
                                                          "ERROR ERROR ERROR ERROR ERROR"));
    int errors = 0;
    size_t lost = 0;
    for (const std::string &line : Lines(ReadFile(out_)))
        if (line.find("WRITE ERROR") != std::string::npos) {
            ++errors;
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, errorLine)) << line;
            lost = std::stoul(m[1].str());
        }
    ASSERT_EQ(1, errors);
    const size_t block = 200 * kPacket;
    ASSERT_TRUE(lost > 0 && lost <= block && lost % kPacket == 0) << lost << " bytes lost";

    // Before the lost block the queue held everything sent (as much as the
    // ring takes, and too much to take the lost block beside it); it now
    // holds exactly everything after it.
    ASSERT_LE(tap.data.size() + lost, sent.size());
    const size_t held = sent.size() - lost - tap.data.size();
    const size_t room = STREAM_QUEUE_SIZE - 1; // a ring keeps one byte free
    EXPECT_EQ(0u, held % kPacket);
    EXPECT_LE(held, room);
    EXPECT_GT(held + lost, room) << "the write failed although the block fitted";
    EXPECT_TRUE(tap.data == sent.substr(held + lost)) << "the queue holds the blocks after the reset";
}

// The receive buffer takes 200 packets a read: a stream of one packet less
// comes in one read, one of exactly 200 too, and one of 201 in a read of
// 200 and a read of 1. The first read's size is on its read line.
struct ReceiveCase {
    const char *name;
    int packets;
    int firstRead;
};

void PrintTo(const ReceiveCase &c, std::ostream *os) { *os << c.name; }

class ReceiveBuffer : public FeederRun, public testing::WithParamInterface<ReceiveCase> {};

TEST_P(ReceiveBuffer, TakesAtMost200PacketsARead)
{
    const ReceiveCase &c = GetParam();
    HostUp();
    std::string sent = ReadFile(Generate({"-n", std::to_string(c.packets)}));
    pid_t feeder = StartFeeder({"1537", "0", "0"}, {{"DVBLAST_INPUT", dir_ + "/in.ts"}});
    StreamTap tap;
    tap.PollUntil(sent.size());
    ASSERT_TRUE(WaitForLog("end:"));
    tap.Poll();
    ASSERT_EQ(0, Stop(feeder));
    EXPECT_TRUE(tap.data == sent) << "received " << tap.data.size() << " of " << sent.size() << " bytes intact";
    std::vector<std::string> reads;
    for (const std::string &line : Lines(ReadFile(out_)))
        if (line.find("Read[") != std::string::npos)
            reads.push_back(line);
    ASSERT_EQ(1u, reads.size()) << ReadFile(out_);
    char size[16];
    snprintf(size, sizeof size, "%8d", c.firstRead * kPacket);
    EXPECT_TRUE(std::regex_match(reads[0], std::regex(LogLine("player_loop.cpp", "Read\\[       0\\] \\[" +
                                                                                       std::string(size) + "\\] >>> " +
                                                                                       Hex8(sent)))))
        << reads[0];
}

INSTANTIATE_TEST_SUITE_P(Packets, ReceiveBuffer,
                         testing::Values(ReceiveCase{"OneShortOfFull199", 199, 199},
                                         ReceiveCase{"ExactlyFull200", 200, 200},
                                         ReceiveCase{"OneOver201", 201, 200}),
                         [](const testing::TestParamInfo<ReceiveCase> &info) { return info.param.name; });

// A stray store spoils the stream queue's header while the stream runs. The
// next write fails once: status 800, the write-error line, and the feeder
// writes the header afresh, so the stream goes on at once with the
// following blocks instead of failing on every block.
struct SpoilCase {
    const char *name;
    size_t offset; // of the header word
    int32_t value;
};

void PrintTo(const SpoilCase &c, std::ostream *os) { *os << c.name; }

class SpoiltStreamHeader : public FeederRun, public testing::WithParamInterface<SpoilCase> {};

TEST_P(SpoiltStreamHeader, IsWrittenAfreshAndTheStreamResumes)
{
    const SpoilCase &c = GetParam();
    HostUp();
    std::string input = Generate({"-s", "2", "-b", "8000000"});
    std::string sent = ReadFile(input);
    pid_t feeder = StartFeeder({"1537", "0", "0"}, {{"DVBLAST_INPUT", input}, {"DVBLAST_BITRATE", "8000000"}});

    StreamTap tap;
    ASSERT_TRUE(Eventually([&] { return tap.Poll() > 0 && tap.data.size() > sent.size() / 4; }, kEventSeconds));
    std::string before = tap.data;
    *(int32_t *)((char *)tap.q.pShm + c.offset) = c.value;
    ASSERT_TRUE(Eventually([&] { return block_->iStatus == PLUGIN_STATUS_STREAM_RESET; }, kEventSeconds))
        << "the failed write raised no status 800";
    EXPECT_EQ(PLUGIN_STATUS_KIND, block_->iStatusKind);
    // The status comes first; the header follows at once.
    const ShmQueueHeader *h = tap.q.pShm;
    ASSERT_TRUE(Eventually([&] { return h->iCapacity == STREAM_QUEUE_SIZE && h->iReadPos >= 0; }, kEventSeconds))
        << "the header was not written afresh";

    tap.data.clear();
    double end = Now() + kEventSeconds;
    while (Now() < end && DvblastLog().find("end:") == std::string::npos)
        if (tap.Poll() == 0)
            usleep(1000);
    tap.Poll();
    ASSERT_EQ(0, Stop(feeder));

    EXPECT_TRUE(sent.compare(0, before.size(), before) == 0);
    const std::string &after = tap.data;
    ASSERT_FALSE(after.empty()) << "the stream did not resume";
    EXPECT_TRUE(sent.compare(sent.size() - after.size(), after.size(), after) == 0)
        << "the blocks after the failed one arrive whole and in order, up to the end";
    // Lost: what was queued when the header was spoilt, and the failed block.
    EXPECT_LE(sent.size() - before.size() - after.size(), (size_t)3 * 200 * kPacket);
    int errors = 0;
    for (const std::string &line : Lines(ReadFile(out_)))
        errors += line.find("WRITE ERROR") != std::string::npos;
    EXPECT_EQ(1, errors) << "status 800 again and again";
}

INSTANTIATE_TEST_SUITE_P(Word, SpoiltStreamHeader,
                         testing::Values(SpoilCase{"Capacity3", offsetof(ShmQueueHeader, iCapacity), 3},
                                         SpoilCase{"CapacityBeyondTheSegment", offsetof(ShmQueueHeader, iCapacity),
                                                   0x7fffffff},
                                         SpoilCase{"ReadPositionNegative", offsetof(ShmQueueHeader, iReadPos), -1}),
                         [](const testing::TestParamInfo<SpoilCase> &info) { return std::string(info.param.name); });

// An input with nothing to give: the reads of 0 packets before the first
// packets neither post "Open URL" nor count, so the first non-empty read is
// the one the read line shows with 0, and the event comes with it.
TEST_F(FeederRun, EmptyReadsNeitherCountNorPostTheEvent)
{
    HostUp();
    std::string packets = ReadFile(Generate({"-n", "3"}));
    std::string fifo = dir_ + "/in.fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    pid_t feeder = StartFeeder({"1537", "0", "0"}, {{"DVBLAST_INPUT", fifo}});
    ASSERT_TRUE(WaitForLog("init:"));
    // A few empty reads of the idle input: each one waits in the input
    // library, one voluntary switch.
    long switches = VoluntarySwitches(feeder);
    ASSERT_TRUE(Eventually([&] { return VoluntarySwitches(feeder) >= switches + 3; }, kEventSeconds));
    EXPECT_TRUE(EvtQ_IsEmpty(&events_)) << "Open URL posted before any packet arrived";

    int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ((ssize_t)packets.size(), write(writer, packets.data(), packets.size()));
    close(writer);
    StreamTap tap;
    ASSERT_TRUE(Eventually([&] {
        tap.Poll();
        return tap.data.size() >= packets.size();
    }, kEventSeconds));
    ASSERT_EQ(0, Stop(feeder));

    EXPECT_TRUE(tap.data == packets);
    std::vector<PluginEvent> events = Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_STREQ("Open URL", events[0].szText);
    std::vector<std::string> reads;
    for (const std::string &line : Lines(ReadFile(out_)))
        if (line.find("Read[") != std::string::npos)
            reads.push_back(line);
    ASSERT_EQ(1u, reads.size()) << ReadFile(out_);
    EXPECT_TRUE(std::regex_match(reads[0], std::regex(LogLine("player_loop.cpp", "Read\\[       0\\] \\[     564\\] >>> " +
                                                                                     Hex8(packets)))))
        << reads[0];
}

// The stop command ends the loop at once: the packets read in that turn are
// dropped, the input is closed while every IPC object is still attached,
// and the decoder keeps running for the next feeder, which keeps it.
TEST_F(FeederRun, StopEndsTheLoopAndTheDecoderOutlivesTheFeeder)
{
    HostUp();
    std::string input = Generate({"-s", "3", "-b", "24000000"});
    std::string sent = ReadFile(input);
    std::map<std::string, std::string> env = {{"DVBLAST_INPUT", input}, {"DVBLAST_BITRATE", "24000000"}};
    pid_t feeder = StartFeeder({"1537", "0", "0"}, env);

    // The stop comes while the 3 s of paced input still flow: after a tenth.
    StreamTap tap;
    ASSERT_TRUE(Eventually(
        [&] {
            tap.Poll();
            return tap.data.size() >= sent.size() / 10;
        },
        kEventSeconds));
    EXPECT_EQ(0, Stop(feeder));
    while (tap.Poll() > 0) {
    }

    std::smatch m;
    std::string log = DvblastLog();
    ASSERT_TRUE(std::regex_search(log, m, std::regex("close: delivered=([0-9]+) last-read=([0-9]+) skipped=0 "
                                                     "sysv-segments=([0-9]+)")))
        << log;
    long delivered = std::stol(m[1]), lastRead = std::stol(m[2]);
    EXPECT_EQ("3", m[3].str()) << "control block, stream and event queue still attached at close";
    EXPECT_GT(lastRead, 0) << "data was flowing when the stop came";
    EXPECT_EQ((size_t)(delivered - lastRead) * kPacket, tap.data.size()) << "only the stop turn's block is dropped";
    EXPECT_TRUE(tap.data == sent.substr(0, tap.data.size()));
    std::vector<std::string> lines = Lines(ReadFile(out_));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(LogLine("player_loop.cpp", "=+>> OVER!"))));

    pid_t decoder = block_->iPid;
    EXPECT_GT(decoder, 0);
    EXPECT_EQ(0, kill(decoder, 0)) << "the decoder outlives the feeder";
    EXPECT_EQ(299, block_->iAppType);
    EXPECT_EQ(1u, Events().size());

    // A second feeder keeps the decoder, posts Open URL again, and starts
    // with an emptied queue.
    unlink(kDecoderArgs);
    pid_t second = StartFeeder({"1537", "0", "0"}, env, "second");
    StreamTap tap2;
    ASSERT_TRUE(Eventually([&] { return tap2.Poll() > 0; }, kEventSeconds));
    EXPECT_TRUE(sent.compare(0, tap2.data.size(), tap2.data) == 0) << "nothing left from the first run";
    EXPECT_EQ(0, Stop(second));
    EXPECT_EQ(decoder, block_->iPid);
    EXPECT_EQ(0, kill(decoder, 0));
    EXPECT_FALSE(FileExists(kDecoderArgs)) << "no decoder was started";
    std::string secondLog = ReadFile(out_);
    EXPECT_EQ(std::string::npos, secondLog.find("New:"));
    EXPECT_NE(std::string::npos, secondLog.find("Old: iPid=" + std::to_string(decoder) + ", iAppType=299"));
    EXPECT_EQ(1u, Events().size());
}

// The input library keeps packet sync: bytes between packets are skipped
// and counted, and only whole packets reach the queue.
TEST_F(FeederRun, GarbageBetweenPacketsNeverReachesTheQueue)
{
    HostUp();
    std::string clean = ReadFile(Generate({"-n", "3000"}));
    std::string dirty;
    size_t garbage = 0;
    for (size_t i = 0; i < clean.size(); i += kPacket) {
        dirty.append(clean, i, kPacket);
        if (i / kPacket % 97 == 5) { // now and then some bytes that are no packet
            // Sync bytes among them, every other time the first one too: a
            // 0x47 right where a packet ends is a packet start only when the
            // next packet's 0x47 confirms it.
            std::string junk((i / kPacket) % 50 + 2, (char)0x47);
            if (i / kPacket % 2 == 0)
                junk[0] = 0x00;
            junk[junk.size() / 2] = 0x12;
            dirty += junk;
            garbage += junk.size();
        }
    }
    WriteFile(dir_ + "/dirty.ts", dirty);
    pid_t feeder = StartFeeder({"1537", "0", "0"}, {{"DVBLAST_INPUT", dir_ + "/dirty.ts"}});
    ASSERT_TRUE(WaitForLog("end:"));
    StreamTap tap;
    tap.Poll();
    ASSERT_EQ(0, Stop(feeder));
    EXPECT_TRUE(tap.data == clean) << tap.data.size() << " of " << clean.size() << " bytes";
    EXPECT_NE(std::string::npos, DvblastLog().find("end: delivered=3000 skipped=" + std::to_string(garbage) + "\n"))
        << DvblastLog();
}

// plhost run plays the whole host: the stream arrives intact, the event and
// the answers to posted commands are printed, the summary adds up.
TEST_F(FeederRun, PlhostRunCarriesTheStreamAndSummarises)
{
    std::string input = Generate({"-s", "1", "-b", "24000000"});
    std::string received = dir_ + "/received.ts";
    pid_t host = fork();
    if (host == 0) {
        if (chdir(dir_.c_str()) != 0)
            _exit(126);
        setenv("DVBLAST_INPUT", input.c_str(), 1);
        setenv("DVBLAST_BITRATE", "48000000", 1);
        setenv("SIM_DECODER_ARGS", kDecoderArgs, 1);
        int o = open((dir_ + "/host.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(o, 2);
        std::string plhost = Bin("plhost");
        execl(plhost.c_str(), plhost.c_str(), "run", "--out", received.c_str(), "--feeder-log",
              (dir_ + "/feeder.log").c_str(), "--post", "102", "--post", "4@0.2", "--idle", "0.5", "1537", "0", "0",
              (char *)nullptr);
        _exit(127);
    }
    EXPECT_EQ(0, WaitFor(host, kEventSeconds));
    std::string out = ReadFile(dir_ + "/host.out");
    EXPECT_TRUE(ReadFile(received) == ReadFile(input));
    EXPECT_NE(std::string::npos, out.find("event: code=0x03060101 (50725121) text=\"Open URL\"\n")) << out;
    EXPECT_NE(std::string::npos, out.find("answer: command 102 -> result 0\n")) << out;
    EXPECT_NE(std::string::npos, out.find("answer: command 4 -> result -999997\n")) << out;
    EXPECT_NE(std::string::npos, out.find("posted: command 1 (stop: input drained)\n")) << out;
    std::string packets = std::to_string(ReadFile(input).size() / kPacket);
    EXPECT_TRUE(std::regex_search(out, std::regex("summary: packets-in=" + packets + " packets-out=" + packets +
                                                  " lost=0 sync-lost=0 cc-errors=0 events=1 .* feeder-exit=0 ")))
        << out;
    EXPECT_TRUE(FileExists(kDecoderArgs));
    PluginInfoTable *block = nullptr;
    if (PluginInfo_Open(&block, PLUGIN_INFO_KEY) == 0) {
        kill(block->iPid, SIGTERM);
        PluginInfo_Detach(&block);
    }
}

// What the host side failed to provide costs only that part: the loop still
// reads, counts and serves commands.
struct DegradedCase {
    const char *name;
    bool eventQueue;       // the host created the event queue
    bool streamQueueTaken; // a segment too small for the stream queue sits under its key
};

void PrintTo(const DegradedCase &c, std::ostream *os) { *os << c.name; }

class DegradedStart : public FeederRun, public testing::WithParamInterface<DegradedCase> {};

TEST_P(DegradedStart, LoopRunsAndStops)
{
    const DegradedCase &c = GetParam();
    ASSERT_EQ(0, HostBlock_Attach(&block_));
    block_->iMagic = PLUGIN_INFO_MAGIC;
    if (c.eventQueue) {
        ASSERT_EQ(0, EvtQ_Create(&events_));
    }
    if (c.streamQueueTaken) {
        ASSERT_GE(shmget(STREAM_QUEUE_KEY, 1000, IPC_CREAT | 0666), 0);
    }
    std::string input = Generate({"-n", "1000"});
    pid_t feeder = StartFeeder({"1537", "0", "0"}, {{"DVBLAST_INPUT", input}});
    ASSERT_TRUE(WaitForLog("end:"));
    EXPECT_EQ(0, Stop(feeder));
    std::string out = ReadFile(out_);
    EXPECT_EQ(c.streamQueueTaken,
              out.find("create shmemory ERROR ERROR ERROR ERROR ERROR ERROR ERROR\n") != std::string::npos)
        << out;
    EXPECT_NE(std::string::npos, out.find("Read[       0] [   37600] >>> ")) << "reads are counted and logged";
    EXPECT_EQ(std::string::npos, out.find("WRITE ERROR"));
    if (c.eventQueue) {
        EXPECT_EQ(1u, Events().size());
    }
    if (!c.streamQueueTaken) {
        StreamTap tap;
        tap.Poll();
        EXPECT_TRUE(tap.data == ReadFile(input));
    }
}

INSTANTIATE_TEST_SUITE_P(HostSide, DegradedStart,
                         testing::Values(DegradedCase{"NoEventQueue", false, false},
                                         DegradedCase{"NoStreamQueue", true, true}),
                         [](const testing::TestParamInfo<DegradedCase> &info) { return info.param.name; });

struct ConfCase {
    const char *name;
    std::string service;
    bool unopenable; // a folder stands where dvblast.conf is written
};

void PrintTo(const ConfCase &c, std::ostream *os) { *os << c.name; }

class DvblastConf : public FeederRun, public testing::WithParamInterface<ConfCase> {};

// The line is written whole; where the file cannot be opened nothing is
// written and nothing is said, and the input is opened with that name all
// the same.
TEST_P(DvblastConf, HoldsExactlyTheOneLine)
{
    HostUp();
    const ConfCase &c = GetParam();
    const std::string conf = dir_ + "/dvblast.conf";
    if (c.unopenable) {
        ASSERT_EQ(0, mkdir(conf.c_str(), 0755));
    } else {
        WriteFile(conf, "an old file, longer than the new line\nand a second line\n");
    }
    pid_t feeder = StartFeeder({c.service, "0", "0"}, {});
    ASSERT_TRUE(WaitForLog("init:"));
    EXPECT_NE(std::string::npos, DvblastLog().find("init: first=0 second=0 config=dvblast.conf "));
    if (c.unopenable) {
        struct stat st;
        EXPECT_TRUE(stat(conf.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    } else {
        EXPECT_EQ("239.255.0.1:1234     1 \t" + c.service + "\n", ReadFile(conf));
    }
    EXPECT_EQ(0, Stop(feeder));

    std::vector<std::string> expected = {
        LogLine("player_loop.cpp", "Build: .*"),
        LogLine("decoder_supervisor.cpp", "CreateDecoderThread >>> enter \\.\\.\\."),
        LogLine("decoder_supervisor.cpp", "CreateDecoderThread >>> Old: iPid=0, iAppType=0"),
        LogLine("decoder_supervisor.cpp", "CreateDecoderThread >>> New: iPid=[0-9]+, iAppType=299"),
        LogLine("player_loop.cpp", "open shmemory, key=800502"),
        LogLine("player_loop.cpp", "create shmemory, key=800502"),
        LogLine("player_loop.cpp", "=====================================>> OVER!"),
    };
    std::vector<std::string> lines = Lines(ReadFile(out_));
    ASSERT_EQ(expected.size(), lines.size()) << ReadFile(out_);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i];
    EXPECT_EQ("Veltor >>> init dvblast lib failure.\n", ReadFile(err_)) << "no input here, and nothing else said";
}

INSTANTIATE_TEST_SUITE_P(Service, DvblastConf,
                         testing::Values(ConfCase{"Service1537", "1537", false},
                                         // Around the longest that fits the 1,025-byte line
                                         // (one more is refused: FeederRefuses).
                                         ConfCase{"OneShortOfTheLongest998", std::string(998, 's'), false},
                                         ConfCase{"Longest999", std::string(999, 's'), false},
                                         ConfCase{"CannotBeOpened", "1537", true}),
                         [](const testing::TestParamInfo<ConfCase> &info) { return info.param.name; });

struct RefusalCase {
    const char *name;
    std::vector<std::string> args;
    bool smallBlock; // a segment too small for the block sits under its key
    int status;
    const char *stderrText;
};

const RefusalCase kRefusals[] = {
    {"NoArguments", {}, false, 2, "usage: "},
    {"OneArgument", {"1537"}, false, 2, "usage: "},
    {"TwoArguments", {"1537", "0"}, false, 2, "usage: "},
    {"ServiceTooLongForTheLine", {std::string(1000, 's'), "0", "0"}, false, 2, "does not fit"},
    {"NoControlBlockToBeHad", {"1537", "0", "0"}, true, 1, "cannot open or create the control block"},
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class FeederRefuses : public FeederRun, public testing::WithParamInterface<RefusalCase> {};

TEST_P(FeederRefuses, AndAttachesAndStartsNothing)
{
    const RefusalCase &c = GetParam();
    if (c.smallBlock) {
        ASSERT_GE(shmget(PLUGIN_INFO_KEY, 64, IPC_CREAT | 0666), 0);
    }
    pid_t feeder = StartFeeder(c.args, {});
    EXPECT_EQ(c.status, WaitFor(feeder, kEventSeconds));
    EXPECT_NE(std::string::npos, ReadFile(err_).find(c.stderrText)) << ReadFile(err_);
    EXPECT_EQ(c.smallBlock, SegmentExists(PLUGIN_INFO_KEY)) << "no control block was created";
    EXPECT_FALSE(SegmentExists(STREAM_QUEUE_KEY));
    EXPECT_FALSE(FileExists(kDecoderArgs)) << "no decoder was started";
    EXPECT_FALSE(FileExists(dir_ + "/dvblast.conf"));
    EXPECT_EQ("", DvblastLog()) << "the input was not opened";
    std::string out = ReadFile(out_);
    if (c.smallBlock) {
        EXPECT_TRUE(std::regex_match(out, std::regex(LogLine("player_loop.cpp", "Build: .*") + "\n"))) << out;
    } else {
        EXPECT_EQ("", out);
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLine, FeederRefuses, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase> &info) { return info.param.name; });

// With nothing to read the loop waits inside the input library, one wait
// (at most kTsInputMaxWait) a turn: it serves commands but does not spin.
// Counted in wakes (voluntary switches, one a wait), not in seconds of CPU:
// a busy machine only delays the wakes, never adds any, and a loop that
// spins without waiting makes none.
struct IdleCase {
    const char *name;
    bool withInput; // false: no input at all (init fails); true: at the end of a file
};

void PrintTo(const IdleCase &c, std::ostream *os) { *os << c.name; }

class IdleFeeder : public FeederRun, public testing::WithParamInterface<IdleCase> {};

TEST_P(IdleFeeder, WaitsInTheInputLibraryInsteadOfSpinning)
{
    constexpr long kWakes = 10;
    HostUp();
    std::map<std::string, std::string> env;
    if (GetParam().withInput)
        env["DVBLAST_INPUT"] = Generate({"-n", "10"});
    pid_t feeder = StartFeeder({"1537", "0", "0"}, env);
    ASSERT_TRUE(WaitForLog(GetParam().withInput ? "end:" : "init:"));

    long before = VoluntarySwitches(feeder);
    ASSERT_GE(before, 0);
    double start = Now();
    bool woke = Eventually([&] { return VoluntarySwitches(feeder) >= before + kWakes; }, kEventSeconds);
    double seconds = Now() - start;
    ASSERT_TRUE(woke) << "the idle loop spins without waiting";
    // kWakes wakes span at least kWakes - 1 whole waits; half of that
    // leaves room for a wake counted early, none for a loop that waits less.
    EXPECT_GE(seconds, 0.5 * (double)kWakes * kTsInputMaxWait) << "the idle loop hardly waits";
    EXPECT_EQ(0, Stop(feeder)) << "an idle feeder still serves the stop command";
    EXPECT_EQ(GetParam().withInput ? "Veltor >>> init dvblast lib success.\n"
                                   : "Veltor >>> init dvblast lib failure.\n",
              ReadFile(err_));
}

INSTANTIATE_TEST_SUITE_P(Input, IdleFeeder,
                         testing::Values(IdleCase{"NoInput", false}, IdleCase{"InputAtItsEnd", true}),
                         [](const testing::TestParamInfo<IdleCase> &info) { return info.param.name; });

} // namespace
