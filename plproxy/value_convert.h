/* Picture and coordinate value conversions, part of the plugin communication
 * library (included by PyxPlugin_com.h).
 *
 * Coordinates: a position or span on a 720 x 576 picture carried to a scale
 * on which the full width, or the full height, is 4096 units. Values: a level
 * carried between a source and a target range by one rule, Value_MapRange.
 * Pure functions: no state, no failure. Divisions truncate toward zero; the
 * arithmetic is done in 64 bits so that no 32-bit input overflows, and a
 * result beyond the 32-bit range is held at its nearest end. */
#ifndef PLPROXY_VALUE_CONVERT_H
#define PLPROXY_VALUE_CONVERT_H

#ifdef __cplusplus
extern "C" {
#endif

#define VIDEO_MODE_COUNT 12
#define VIDEO_MODE_NAME_SIZE 16

/* "576i50", "480i60", ..., "1080i60", in the library's fixed order. */
extern const char g_VideoModeNames[VIDEO_MODE_COUNT][VIDEO_MODE_NAME_SIZE];

int Coord_XTo4096(int x);
int Coord_YTo4096(int y);
int Coord_CenterXTo4096(int x, int width);
int Coord_CenterYTo4096(int y, int height);

/* ((v - srcMin + 1) * (dstMax - dstMin + 1)) / (srcMax - srcMin + 1) + dstMin,
 * limited to dstMin..dstMax. */
int Value_MapRange(int v, int srcMin, int srcMax, int dstMin, int dstMax);

int Value_ToM48P24(int v);
int Value_FromM48P24(int v);
int Value_ToS127(int v);
int Value_ToU255A(int v);
int Value_ToU255B(int v);
int Value_ToS64(int v);
int Value_FromS127(int v);
int Value_FromU255A(int v);
int Value_FromU255B(int v);
int Value_FromS64(int v);

#ifdef __cplusplus
}
#endif

#endif /* PLPROXY_VALUE_CONVERT_H */
