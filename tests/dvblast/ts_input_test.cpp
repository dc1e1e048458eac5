// The TS-input stand-in keeps packet sync across garbage between packets,
// 0x47 bytes in it included: every real packet comes out whole and in
// order, no packet is made of garbage, and every garbage byte is counted as
// skipped. The one exception is garbage that begins with 0x47 where a
// packet should begin and is at least a packet long with no packet start
// inside its first 188 bytes: byte for byte that is a packet followed by
// garbage (which must come through), so its first 188 bytes do. The stream goes through an anonymous memory file, read in
// batches of several sizes so that garbage falls at read and buffer edges.
#include "sim/dvblast/ts_input.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <string>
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

// All packets that one TsInput delivers from bytes, read at most perRead at
// a time, until a read finds nothing more at the end of the input.
std::vector<std::string> ReadAll(const std::string &bytes, int perRead, TsInput *in)
{
    int fd = memfd_create("ts-input-test", 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ((ssize_t)bytes.size(), write(fd, bytes.data(), bytes.size()));
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    EXPECT_EQ(0, TsInput_Open(in, path.c_str(), 0, 0));
    close(fd);
    std::vector<std::string> got;
    std::vector<unsigned char> out((size_t)perRead * kTsInputPacket);
    for (int n; (n = TsInput_Read(in, out.data(), perRead)) > 0 || !in->endSeen;)
        for (int i = 0; i < n; ++i)
            got.emplace_back((const char *)out.data() + (size_t)i * kTsInputPacket, kTsInputPacket);
    TsInput_Close(in);
    return got;
}

// 0x47 bytes 2 apart, never 188: garbage without a run of packet starts.
std::string LongRunWithSyncs(int bytes) { return Repeat(Bytes({0x00, 0x47, 0x00, 0x47, 0x00}), bytes / 5); }

using TsInputSync = testing::TestWithParam<std::tuple<GarbageCase, int>>;

TEST_P(TsInputSync, EveryPacketWholeAndNoGarbagePacket)
{
    const GarbageCase &c = std::get<0>(GetParam());
    int perRead = std::get<1>(GetParam());
    std::string stream;
    std::vector<std::string> expected;
    size_t skipped = 0;
    for (int i = 0, next = 0; i < kPackets; ++i) {
        if (next < (int)(sizeof kBefore / sizeof kBefore[0]) && kBefore[next] == i) {
            stream += c.garbage;
            skipped += c.garbage.size();
            if (c.packetShaped) {
                expected.push_back(c.garbage.substr(0, kTsInputPacket));
                skipped -= kTsInputPacket;
            }
            next++;
        }
        stream += Packet(i);
        expected.push_back(Packet(i));
    }
    static TsInput in; // too big for the stack
    std::vector<std::string> got = ReadAll(stream, perRead, &in);

    ASSERT_EQ(expected.size(), got.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_TRUE(got[i] == expected[i]) << "packet " << i << " of the output";
    EXPECT_EQ(skipped, in.skipped);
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

INSTANTIATE_TEST_SUITE_P(Garbage, TsInputSync, testing::Combine(testing::ValuesIn(kGarbage), testing::Values(1, 7, 200)),
                         [](const testing::TestParamInfo<std::tuple<GarbageCase, int>> &i) {
                             return std::string(std::get<0>(i.param).name) + "_ReadsOf" +
                                    std::to_string(std::get<1>(i.param));
                         });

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
        std::vector<std::string> got = ReadAll(stream, perRead, &in);
        ASSERT_EQ((size_t)kPackets, got.size()) << perRead << " a read";
        for (int i = 0; i < kPackets; ++i)
            ASSERT_TRUE(got[(size_t)i] == Packet(i)) << "packet " << i << ", " << perRead << " a read";
        EXPECT_EQ(garbage.size(), in.skipped);
    }
}

} // namespace
