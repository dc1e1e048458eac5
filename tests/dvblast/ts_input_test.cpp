// The TS-input stand-in keeps packet sync across garbage between packets,
// 0x47 bytes in it included: every real packet comes out whole and in
// order, no packet is made of garbage, and every garbage byte is counted as
// skipped. The one exception is garbage that begins with 0x47 where a
// packet should begin and is at least a packet long with no packet start
// inside its first 188 bytes: byte for byte that is a packet followed by
// garbage (which must come through), so its first 188 bytes do. Two
// damages one packet apart may take the packet between them along, but
// never make a packet of garbage and a real packet's head.
//
// The same bytes give the same packets however they arrive: from a file,
// read in batches of several sizes so that garbage falls at read and buffer
// edges, and through a pipe whose writer stops in the middle of the packet
// after each damage until the reader has taken everything and waits for
// more, so that the reader must decide on what it has or wait for the rest.
#include "sim/dvblast/ts_input.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kPackets = 1000;
// Garbage goes in front of these packets: the first, around the ends of
// 200-packet reads, past the 400-packet buffer, and near the end.
const int kBefore[] = {0, 6, 200, 405, 612, 996};

// Packet i: sync byte, PID 0x101, its continuity counter, and a payload
// that tells it apart and holds no 0x47.
std::string Packet(int i)
{
    std::string p(kTsInputPacket, '\0');
    p[0] = 0x47;
    p[1] = 0x01;
    p[2] = 0x01;
    p[3] = (char)(0x10 | (i & 0x0f));
    for (int k = 4; k < kTsInputPacket; ++k) {
        unsigned char b = (unsigned char)(i * 31 + k * 7);
        p[k] = (char)(b == 0x47 ? 0x48 : b);
    }
    p[4] = (char)(i & 0xff);
    p[5] = (char)(i >> 8);
    return p;
}

std::string Bytes(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s += (char)b;
    return s;
}

// A sync byte followed by n bytes that are no sync byte.
std::string SyncThen(size_t n) { return "\x47" + std::string(n, '\x00'); }

std::string Repeat(const std::string &s, int times)
{
    std::string r;
    for (int i = 0; i < times; ++i)
        r += s;
    return r;
}

struct GarbageCase {
    const char *name;
    std::string garbage;
    bool packetShaped = false; // its first 188 bytes come out as a packet
};

void PrintTo(const GarbageCase &c, std::ostream *os) { *os << c.name; }

// Where the damages go: one in front of each packet of kBefore, or two one
// packet apart (in front of it and of the packet after it).
enum class Layout { Single, Pair };
// How the bytes reach the reader.
enum class Feed { File, PipeWithPauses };

void PrintTo(Layout l, std::ostream *os) { *os << (l == Layout::Single ? "one damage" : "two damages"); }
void PrintTo(Feed f, std::ostream *os) { *os << (f == Feed::File ? "file" : "pausing pipe"); }

struct Expected {
    std::string packet;
    bool mayBeLost; // a packet between two close damages, or garbage
};

struct Stream {
    std::string bytes;
    std::vector<size_t> pauses; // where a pausing writer stops, in order
    std::vector<Expected> packets;
};

Stream Build(const GarbageCase &c, Layout layout)
{
    std::vector<bool> damaged(kPackets, false);
    for (int b : kBefore) {
        damaged[(size_t)b] = true;
        if (layout == Layout::Pair && b + 1 < kPackets)
            damaged[(size_t)b + 1] = true;
    }
    Stream s;
    for (int i = 0; i < kPackets; ++i) {
        if (damaged[(size_t)i]) {
            // Just before the byte that would confirm a packet at the
            // damage, in the middle of the packet after it, and just before
            // the byte that would confirm the packet after that one.
            s.pauses.push_back(s.bytes.size() + kTsInputPacket);
            s.bytes += c.garbage;
            s.pauses.push_back(s.bytes.size() + kTsInputPacket / 2);
            s.pauses.push_back(s.bytes.size() + 2 * kTsInputPacket);
            if (c.packetShaped)
                s.packets.push_back({c.garbage.substr(0, kTsInputPacket), layout == Layout::Pair});
        }
        bool between = damaged[(size_t)i] && i + 1 < kPackets && damaged[(size_t)i + 1];
        s.bytes += Packet(i);
        s.packets.push_back({Packet(i), between});
    }
    std::sort(s.pauses.begin(), s.pauses.end());
    return s;
}

// Reads packets from in, at most perRead at a time, until a read finds
// nothing more at the end of the input.
std::vector<std::string> Drain(TsInput *in, int perRead)
{
    std::vector<std::string> got;
    std::vector<unsigned char> out((size_t)perRead * kTsInputPacket);
    for (int n; (n = TsInput_Read(in, out.data(), perRead)) > 0 || !in->endSeen;)
        for (int i = 0; i < n; ++i)
            got.emplace_back((const char *)out.data() + (size_t)i * kTsInputPacket, kTsInputPacket);
    TsInput_Close(in);
    return got;
}

// All packets that one TsInput delivers from bytes in an anonymous file.
std::vector<std::string> ReadFromFile(const std::string &bytes, int perRead, TsInput *in)
{
    int fd = memfd_create("ts-input-test", 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ((ssize_t)bytes.size(), write(fd, bytes.data(), bytes.size()));
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    EXPECT_EQ(0, TsInput_Open(in, path.c_str(), 0, 0));
    close(fd);
    return Drain(in, perRead);
}

// Whether thread tid of this process sleeps (state S: in a wait).
bool Sleeping(long tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t name = stat.rfind(')');
    if (name == std::string::npos)
        return true; // cannot tell: do not hold the writer
    return stat.compare(name, 3, ") S") == 0;
}

void WriteAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        ASSERT_GT(n, 0);
        data += n;
        size -= (size_t)n;
    }
}

// Writes bytes into fd, stopping at each pause until the reader thread
// (readerTid) has taken everything written and gone to wait for more: it
// then has decided on what it has. Only the chance to see an early
// decision depends on this; the packets must not.
void PausingWriter(int fd, const std::string &bytes, const std::vector<size_t> &pauses, long readerTid)
{
    size_t done = 0;
    for (size_t pause : pauses) {
        if (pause <= done || pause >= bytes.size())
            continue;
        WriteAll(fd, bytes.data() + done, pause - done);
        done = pause;
        // Generous: a missed pause makes the case weaker, never wrong.
        time_t giveUp = time(nullptr) + 10;
        for (int left = 1; time(nullptr) < giveUp; usleep(200)) {
            if (ioctl(fd, FIONREAD, &left) == 0 && left == 0 && Sleeping(readerTid))
                break;
        }
    }
    WriteAll(fd, bytes.data() + done, bytes.size() - done);
    close(fd);
}

// All packets that one TsInput delivers from bytes through a pipe whose
// writer pauses at pauses.
std::vector<std::string> ReadFromPausingPipe(const Stream &s, int perRead, TsInput *in)
{
    int ends[2];
    EXPECT_EQ(0, pipe(ends));
    std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
    EXPECT_EQ(0, TsInput_Open(in, path.c_str(), 0, 0));
    close(ends[0]);
    std::thread writer(PausingWriter, ends[1], std::cref(s.bytes), std::cref(s.pauses), (long)syscall(SYS_gettid));
    std::vector<std::string> got = Drain(in, perRead);
    writer.join();
    return got;
}

std::vector<std::string> ReadVia(Feed feed, const Stream &s, int perRead, TsInput *in)
{
    return feed == Feed::File ? ReadFromFile(s.bytes, perRead, in) : ReadFromPausingPipe(s, perRead, in);
}

// What a packet of the output is, for messages.
std::string Describe(const std::string &packet)
{
    int i = (unsigned char)packet[4] | (unsigned char)packet[5] << 8;
    if (i < kPackets && packet == Packet(i))
        return "packet " + std::to_string(i) + " of the input";
    return "no packet of the input (garbage or mixed)";
}

// 0x47 bytes 2 apart, never 188: garbage without a run of packet starts.
std::string LongRunWithSyncs(int bytes) { return Repeat(Bytes({0x00, 0x47, 0x00, 0x47, 0x00}), bytes / 5); }

using TsInputSync = testing::TestWithParam<std::tuple<GarbageCase, Layout, Feed, int>>;

TEST_P(TsInputSync, EveryPacketWholeAndNoMixedPacket)
{
    const GarbageCase &c = std::get<0>(GetParam());
    Stream s = Build(c, std::get<1>(GetParam()));
    int perRead = std::get<3>(GetParam());
    static TsInput in; // too big for the stack
    std::vector<std::string> got = ReadVia(std::get<2>(GetParam()), s, perRead, &in);

    // Every packet out is the next expected one, or one after it when only
    // packets that may be lost lie between.
    size_t next = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        while (next < s.packets.size() && got[i] != s.packets[next].packet) {
            ASSERT_TRUE(s.packets[next].mayBeLost)
                << "packet " << i << " of the output is not expected packet " << next << ": " << Describe(got[i]);
            next++;
        }
        ASSERT_LT(next, s.packets.size()) << "packet " << i << " of the output is no packet of the input";
        next++;
    }
    for (; next < s.packets.size(); ++next)
        ASSERT_TRUE(s.packets[next].mayBeLost) << "expected packet " << next << " missing at the end";
    EXPECT_EQ(s.bytes.size() - got.size() * kTsInputPacket, in.skipped) << "every byte delivered or skipped";
}

const GarbageCase kGarbage[] = {
    {"SyncZeroSync", Bytes({0x47, 0x00, 0x47})},
    {"LoneSync", Bytes({0x47})},
    {"TwoSyncs", Bytes({0x47, 0x47})},
    {"FiveSyncs", std::string(5, '\x47')},
    {"ZeroThenSync", Bytes({0x00, 0x47})},
    {"LoneZero", Bytes({0x00})},
    {"SyncThen100", SyncThen(100)},
    {"SyncThen185", SyncThen(185)},
    {"SyncThen186", SyncThen(186)}, // one byte short of a packet
    {"PacketOfZeros", std::string(kTsInputPacket, '\0')},
    {"ZerosThenSyncAt188", std::string(kTsInputPacket, '\0') + SyncThen(50)},
    {"SyncAfter187Zeros", std::string(187, '\0') + SyncThen(2)},
    {"LongRunWithSyncs", LongRunWithSyncs(3000)},
    // Packet-shaped: no rule on sync bytes can tell these from a packet.
    {"SyncThen187", SyncThen(187), true},
    {"SyncThen188", SyncThen(188), true},
    {"SyncThen200", SyncThen(200), true},
};

std::string CaseName(const testing::TestParamInfo<TsInputSync::ParamType> &i)
{
    return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) == Layout::Pair ? "_TwiceOnePacketApart" : "") +
           (std::get<2>(i.param) == Feed::File ? "_File" : "_PausingPipe") + "_ReadsOf" +
           std::to_string(std::get<3>(i.param));
}

INSTANTIATE_TEST_SUITE_P(FromFile, TsInputSync,
                         testing::Combine(testing::ValuesIn(kGarbage), testing::Values(Layout::Single, Layout::Pair),
                                          testing::Values(Feed::File), testing::Values(1, 7, 200)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(ThroughPipe, TsInputSync,
                         testing::Combine(testing::ValuesIn(kGarbage), testing::Values(Layout::Single, Layout::Pair),
                                          testing::Values(Feed::PipeWithPauses), testing::Values(1, 200)),
                         CaseName);

// A packet with 0x47 bytes in its payload followed by garbage full of
// 0x47: each of those payload bytes is confirmed by a 0x47 of the garbage
// a packet later, as the head of a real packet between two damages is by
// the second damage's 0x47. A start whose PID the stream has not carried
// needs a second confirmation, so the packet comes out whole.
TEST(TsInputPayloadSyncs, PacketBeforeGarbageOfSyncsComesOut)
{
    const std::string garbage = std::string(1, '\0') + std::string(60, '\x47');
    Stream s;
    for (int i = 0; i < 300; ++i) {
        std::string p = Packet(i);
        for (size_t at : {10, 33, 59}) // then 00 00: PID 0, not the stream's
            p[at] = 0x47, p[at + 1] = p[at + 2] = 0;
        s.bytes += p;
        s.packets.push_back({p, false});
        if (i % 50 == 7) {
            s.pauses.push_back(s.bytes.size() + kTsInputPacket / 2);
            s.bytes += garbage;
        }
    }
    static TsInput in;
    for (Feed feed : {Feed::File, Feed::PipeWithPauses}) {
        std::vector<std::string> got = ReadVia(feed, s, 7, &in);
        ASSERT_EQ(s.packets.size(), got.size()) << (feed == Feed::File ? "file" : "pipe");
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_TRUE(got[i] == s.packets[i].packet) << "packet " << i;
        EXPECT_EQ(s.bytes.size() - got.size() * kTsInputPacket, in.skipped);
    }
}

// Garbage that runs past the end of the full buffer: the next packet's
// 0x47 may lie beyond what is buffered while the input holds it, so the
// reader reads on before it decides instead of taking the buffer's end for
// the input's.
TEST(TsInputBufferEdge, GarbageAcrossItMakesNoPacket)
{
    const int before = kTsInputBufferPackets - 12;
    std::string stream, garbage = LongRunWithSyncs(3000);
    for (int i = 0; i < kPackets; ++i)
        stream += (i == before ? garbage : "") + Packet(i);
    static TsInput in;
    for (int perRead : {1, 7}) {
        std::vector<std::string> got = ReadFromFile(stream, perRead, &in);
        ASSERT_EQ((size_t)kPackets, got.size()) << perRead << " a read";
        for (int i = 0; i < kPackets; ++i)
            ASSERT_TRUE(got[(size_t)i] == Packet(i)) << "packet " << i << ", " << perRead << " a read";
        EXPECT_EQ(garbage.size(), in.skipped);
    }
}

} // namespace
