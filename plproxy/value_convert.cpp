// Coordinate and value conversions. Each step is a separate truncating
// division, in the order the formulas are written; widening to 64 bits
// changes no result that fits in 32 bits.
#include "plproxy/PyxPlugin_com.h"

#include <stdint.h>

extern "C" const char g_VideoModeNames[VIDEO_MODE_COUNT][VIDEO_MODE_NAME_SIZE] = {
    "576i50", "480i60", "576i50_dig", "480i60_dig", "576p50", "480p60",
    "576p50_dig", "480p60_dig", "720p50", "720p60", "1080i50", "1080i60",
};

namespace {

constexpr int64_t kScale = 4096;
constexpr int64_t kWidth = 720;
constexpr int64_t kHeight = 576;

int Clamp32(int64_t v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return (int)v;
}

int64_t Scale(int64_t v, int64_t full) { return v * kScale / full; }

int Center(int64_t pos, int64_t span, int64_t full)
{
    return Clamp32(Scale(pos, full) + 2048 - (kScale - Scale(span, full)) / 2);
}

} // namespace

extern "C" int Coord_XTo4096(int x) { return Clamp32(Scale(x, kWidth)); }
extern "C" int Coord_YTo4096(int y) { return Clamp32(Scale(y, kHeight)); }
extern "C" int Coord_CenterXTo4096(int x, int width) { return Center(x, width, kWidth); }
extern "C" int Coord_CenterYTo4096(int y, int height) { return Center(y, height, kHeight); }

extern "C" int Value_MapRange(int v, int srcMin, int srcMax, int dstMin, int dstMax)
{
    int64_t span = (int64_t)srcMax - srcMin + 1;
    if (span == 0)
        return dstMin; // an empty source range maps nothing; never divide by zero
    int64_t offset = (int64_t)v - srcMin + 1;
    int64_t width = (int64_t)dstMax - dstMin + 1;
    int64_t n;
    int64_t r;
    if (!__builtin_mul_overflow(offset, width, &n)) {
        r = n / span + dstMin;
    } else {
        // Only bounds far wider than any conversion here get this far; the
        // result is limited to the target range below anyway.
        long double q = (long double)offset * (long double)width / (long double)span;
        r = q >= (long double)INT64_MAX / 2 ? INT64_MAX / 2
            : q <= (long double)INT64_MIN / 2 ? INT64_MIN / 2 : (int64_t)q + dstMin;
    }
    if (r < dstMin)
        return dstMin;
    if (r > dstMax)
        return dstMax;
    return (int)r;
}

extern "C" int Value_ToM48P24(int v) { return Value_MapRange(v, 0, 1024, -48, 24); }
extern "C" int Value_FromM48P24(int v) { return Value_MapRange(v, -48, 24, 0, 1024); }
extern "C" int Value_ToS127(int v) { return Value_MapRange(v, 0, 128, -127, 127); }
extern "C" int Value_ToU255A(int v) { return Value_MapRange(v, 0, 128, 0, 255); }
extern "C" int Value_ToU255B(int v) { return Value_MapRange(v, 0, 128, 0, 255); }
extern "C" int Value_ToS64(int v) { return Value_MapRange(v, 0, 128, -64, 64); }
extern "C" int Value_FromS127(int v) { return Value_MapRange(v, -127, 127, 0, 128); }
extern "C" int Value_FromU255A(int v) { return Value_MapRange(v, 0, 255, 0, 128); }
extern "C" int Value_FromU255B(int v) { return Value_MapRange(v, 0, 255, 0, 128); }
extern "C" int Value_FromS64(int v) { return Value_MapRange(v, -64, 64, 0, 128); }
