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

/* Writes "[pid]<file:line>[hh:mm:ss] message" to stdout (buffered, no flush),
 * with file as given. Nothing happens when on is 0. */
void PluginLog(int on, const char *file, int line, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

/* Every caller logs with the switch on and its own file and line. The line
 * names the source file itself, never where it lay on the build machine. */
#if defined(__FILE_NAME__)
#define PLUGIN_LOG_FILE __FILE_NAME__
#else
#define PLUGIN_LOG_FILE __FILE__
#endif
#define PLUGIN_LOG(...) PluginLog(1, PLUGIN_LOG_FILE, __LINE__, __VA_ARGS__)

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

/* A handle is filled in by ShmQueue_Create or ShmQueue_Open (or the EvtQ_
 * forms) only. A handle put together by hand has no known segment size
 * (iShmSize 0): the writes, reads, size, resets and event operations fail on
 * it as on an unattached handle and touch no byte behind pShm. ShmQueue_Close
 * still passes pShm to shmdt and returns 0: it touches no byte either, shmdt
 * refuses an address where no segment is attached, and a segment that the
 * user attached by hand is theirs to give back this way.
 *
 * A header of zeros (a segment between its owner's shmget and the header
 * store, or a queue created with capacity 0) is an empty queue with no room:
 * reads and the size give 0, writes -2. */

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
/* Posting never waits for the reader: when the ring is full the oldest event
 * is thrown away. 132 when posted; -1 when the handle is not attached; -2
 * when the ring cannot take a record even after a discard (a header that
 * does not describe an event queue), instead of trying for ever. */
int EvtQ_PostEvent(ShmQueue *q, int type, int value, const char *text);
int EvtQ_PostCode(ShmQueue *q, int code, const char *text);
int EvtQ_IsEmpty(ShmQueue *q);

/* ---- Plugin control block ---------------------------------------------- */

/* One segment shared by the host and the plug-in: a one-slot command
 * mailbox, a status pair raised by the plug-in, the decoder bookkeeping that
 * outlives one plug-in process, seven stored settings and a validity value.
 * No lock guards it: iCmdState says whose turn it is. The host writes
 * iCommand and aiParam first and then iCmdState = CMD_STATE_POSTED; the
 * plug-in writes iResult first and then iCmdState = CMD_STATE_DONE. Each side
 * stores the handshake word with release order and loads it with acquire
 * order. */
#define PLUGIN_INFO_KEY 800501
#define PLUGIN_INFO_SIZE 8640
#define PLUGIN_INFO_MAGIC 0x012E2427u /* iMagic once the host side set the block up */

#define CMD_STATE_FRESH 0
#define CMD_STATE_POSTED 2
#define CMD_STATE_DONE 5

#define PLUGIN_ERR_NOT_SUPPORTED (-999997)

/* iStatus codes; iStatusKind is always PLUGIN_STATUS_KIND with them. */
#define PLUGIN_STATUS_KIND 3
#define PLUGIN_STATUS_DECODER_DONE 0      /* decoder start-up handling finished */
#define PLUGIN_STATUS_DECODER_REPLACE 4   /* waiting for the running decoder to end */
#define PLUGIN_STATUS_STREAM_RESET 800    /* the stream queue was emptied */

#define PLUGIN_SETTING_COUNT 7

typedef struct PluginInfoTable {
    int32_t iCommand;    /* posted command code (host) */
    int32_t iResult;     /* answer to the last command (plug-in) */
    int32_t iCmdState;   /* CMD_STATE_*: the handshake word */
    int32_t iStatus;     /* PLUGIN_STATUS_* raised by the plug-in */
    int32_t iStatusKind; /* PLUGIN_STATUS_KIND with every status */
    char acReserved20[4];
    int32_t aiParam[1];  /* value of a posted set command (host) */
    char acReserved28[8272]; /* further parameter space of the host */
    int32_t iPid;        /* decoder last started by a plug-in; 0: none */
    int32_t aiSetting[PLUGIN_SETTING_COUNT]; /* stored verbatim for the host */
    int32_t iAppType;    /* application type of the decoder iPid names */
    int32_t iStartTime;  /* when it was started, seconds of time() */
    int32_t bDecoderOk;  /* non-zero while the decoder is healthy (not the plug-in's) */
    char acReserved8344[92];
    uint32_t iMagic;     /* PLUGIN_INFO_MAGIC once the host side set it up */
    char acReserved8440[200];
} PluginInfoTable;

PLX_STATIC_ASSERT(sizeof(PluginInfoTable) == PLUGIN_INFO_SIZE, "control block is 8640 bytes");
PLX_STATIC_ASSERT(offsetof(PluginInfoTable, iCommand) == 0, "iCommand at 0");
PLX_STATIC_ASSERT(offsetof(PluginInfoTable, iResult) == 4, "iResult at 4");
PLX_STATIC_ASSERT(offsetof(PluginInfoTable, iCmdState) == 8, "iCmdState at 8");
PLX_STATIC_ASSERT(offsetof(PluginInfoTable, iStatus) == 12, "iStatus at 12");
PLX_STATIC_ASSERT(offsetof(PluginInfoTable, iStatusKind) == 16, "iStatusKind at 16");
PLX_STATIC_ASSERT(offsetof(PluginInfoTable, acReserved20) == 20, "reserved at 20");
PLX_STATIC_ASSERT(offsetof(PluginInfoTable, aiParam) == 24, "aiParam at 24");
PLX_STATIC_ASSERT(offsetof(PluginInfoTable, acReserved28) == 28, "reserved at 28");
PLX_STATIC_ASSERT(offsetof(PluginInfoTable, iPid) == 8300, "iPid at 8300");
PLX_STATIC_ASSERT(offsetof(PluginInfoTable, aiSetting) == 8304, "aiSetting at 8304");
PLX_STATIC_ASSERT(offsetof(PluginInfoTable, iAppType) == 8332, "iAppType at 8332");
PLX_STATIC_ASSERT(offsetof(PluginInfoTable, iStartTime) == 8336, "iStartTime at 8336");
PLX_STATIC_ASSERT(offsetof(PluginInfoTable, bDecoderOk) == 8340, "bDecoderOk at 8340");
PLX_STATIC_ASSERT(offsetof(PluginInfoTable, acReserved8344) == 8344, "reserved at 8344");
PLX_STATIC_ASSERT(offsetof(PluginInfoTable, iMagic) == 8436, "iMagic at 8436");
PLX_STATIC_ASSERT(offsetof(PluginInfoTable, acReserved8440) == 8440, "reserved at 8440");

/* Attaches the existing segment under key; 0, or -1 with *handle null (no
 * segment, or one smaller than PLUGIN_INFO_SIZE). Changes nothing in it. */
int PluginInfo_Open(PluginInfoTable **handle, int key);
/* Gets (creating when missing) and attaches the segment under key, then sets
 * iCmdState to CMD_STATE_FRESH; every other word keeps its value. 0, or -1
 * with *handle null. */
int PluginInfo_Create(PluginInfoTable **handle, int key);
/* Detaches the segment (which stays in the system) and clears *handle; 0. */
int PluginInfo_Detach(PluginInfoTable **handle);

#ifdef __cplusplus
}
#endif

/* Picture and coordinate value conversions, and the video mode names. */
#include "plproxy/value_convert.h"

#endif /* PLPROXY_PYXPLUGIN_COM_H */
