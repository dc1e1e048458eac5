/*
 * Plugin communication library: the code that the host application and its
 * plug-in processes (tsfeed) both compile in.
 *
 *   - PluginLog: the one console line format of the library and the feeder.
 *   - SemGet/SemOp/SemLock/SemUnlock: System V sets of one semaphore, every
 *     operation under SEM_UNDO so a dying process gives its locks back.
 *   - ShmQueue_*: a byte ring in a System V segment, one writing and one
 *     reading process. The header (ShmQueueHeader) and the data area are a
 *     format shared bit for bit with the host.
 *   - EvtQ_*: the event queue, fixed-size PluginEvent records at fixed keys.
 *
 * Concurrency: every user is single-threaded. Between processes, a queue's
 * writer stores only iWritePos and its reader only iReadPos; each side copies
 * its bytes before it publishes its position with a release store, and loads
 * the other side's position with an acquire load. The optional semaphores
 * only serialise several writers (or several readers) among themselves.
 *
 * This header compiles as C and as C++: the host application may be C.
 */
#ifndef PLPROXY_PYXPLUGIN_COM_H
#define PLPROXY_PYXPLUGIN_COM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define PLX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define PLX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- Diagnostic log line and semaphores ------------------------------- */

/* Writes "[pid]<file:line>[hh:mm:ss] message" to stdout (buffered, no flush).
 * file is cut to its last path component. Nothing happens when on is 0. */
void PluginLog(int on, const char *file, int line, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

/* Every caller logs with the switch on and its own file and line. */
#define PLUGIN_LOG(...) PluginLog(1, __FILE__, __LINE__, __VA_ARGS__)

int SemGet(int key);             /* identifier of the one-semaphore set, or -1 */
int SemOp(int id, int delta);    /* one semop under SEM_UNDO: 0, or -1 */
int SemLock(int id);             /* SemOp(id, -1) */
int SemUnlock(int id);           /* SemOp(id, +1) */
void SleepMs(int milliseconds);

/* ---- Shared ring queue ------------------------------------------------- */

/* Start of every queue segment; the data area follows at once. */
typedef struct ShmQueueHeader {
    int32_t iWritePos; /* next byte to write, 0 <= iWritePos < iCapacity */
    int32_t iReadPos;  /* next byte to read, 0 <= iReadPos <= iCapacity */
    int32_t iCapacity; /* bytes in the data area */
} ShmQueueHeader;

PLX_STATIC_ASSERT(sizeof(ShmQueueHeader) == 12, "queue header is 12 bytes");
PLX_STATIC_ASSERT(offsetof(ShmQueueHeader, iWritePos) == 0, "iWritePos at 0");
PLX_STATIC_ASSERT(offsetof(ShmQueueHeader, iReadPos) == 4, "iReadPos at 4");
PLX_STATIC_ASSERT(offsetof(ShmQueueHeader, iCapacity) == 8, "iCapacity at 8");

/* A segment is requested 15 bytes larger than its data area: the header and
 * three spare bytes after the data that nothing touches. */
#define SHMQ_SEGMENT_EXTRA 15

/* Process-local handle of one queue, owned by its user. */
typedef struct ShmQueue {
    ShmQueueHeader *pShm; /* attached segment, or null */
    int iReadSem;         /* read-lock semaphore id, or -1 for none */
    int iWriteSem;        /* write-lock semaphore id, or -1 for none */
    int iShmSize;         /* size of the attached segment, learnt at attach:
                             no header value may make us touch bytes past it */
} ShmQueue;

int ShmQueue_Create(ShmQueue *q, int key, int capacity, int readSemKey, int writeSemKey);
int ShmQueue_Open(ShmQueue *q, int key, int readSemKey, int writeSemKey);
int ShmQueue_Close(ShmQueue *q);
int ShmQueue_Write(ShmQueue *q, const void *src, int len);
int ShmQueue_WriteLocked(ShmQueue *q, const void *src, int len);
int ShmQueue_GetSize(ShmQueue *q);
int ShmQueue_ResetByWriter(ShmQueue *q);
int ShmQueue_ResetByReader(ShmQueue *q);
int ShmQueue_Read(ShmQueue *q, void *dst, int minLen, int maxLen);
int ShmQueue_ReadLocked(ShmQueue *q, void *dst, int minLen, int maxLen);

/* The stream queue: transport packets from the plug-in to the host, one
 * writer and one reader, no semaphores. */
#define STREAM_QUEUE_KEY 800502
#define STREAM_QUEUE_SIZE 0x400000

/* ---- Event queue ------------------------------------------------------- */

#define EVTQ_SHM_KEY 800503
#define EVTQ_READ_SEM_KEY 800504
#define EVTQ_WRITE_SEM_KEY 800505
#define EVTQ_DATA_SIZE 2640 /* 20 records; a ring keeps one byte free, so 19 fit */

typedef struct PluginEvent {
    int32_t iCode;
    char szText[128]; /* at most 127 characters, zero-filled to the end */
} PluginEvent;

PLX_STATIC_ASSERT(sizeof(PluginEvent) == 132, "event record is 132 bytes");
PLX_STATIC_ASSERT(offsetof(PluginEvent, iCode) == 0, "iCode at 0");
PLX_STATIC_ASSERT(offsetof(PluginEvent, szText) == 4, "szText at 4");
PLX_STATIC_ASSERT(EVTQ_DATA_SIZE % sizeof(PluginEvent) == 0, "records never wrap");

int EvtQ_Create(ShmQueue *q);
int EvtQ_Open(ShmQueue *q);
int EvtQ_Close(ShmQueue *q);
int EvtQ_ReadEvent(ShmQueue *q, PluginEvent *out);
int EvtQ_PostEvent(ShmQueue *q, int type, int value, const char *text);
int EvtQ_PostCode(ShmQueue *q, int code, const char *text);
int EvtQ_IsEmpty(ShmQueue *q);

#ifdef __cplusplus
}
#endif

/* Picture and coordinate value conversions, and the video mode names. */
#include "plproxy/value_convert.h"

#endif /* PLPROXY_PYXPLUGIN_COM_H */
