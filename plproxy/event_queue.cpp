// The event queue: whole PluginEvent records in a ring at fixed keys. The
// host creates and reads it; a plug-in opens it and posts. A post never waits
// for the reader: when the ring is full the oldest event is thrown away.
#include "plproxy/PyxPlugin_com.h"

#include <string.h>

namespace {

int Post(ShmQueue *q, int code, const char *text)
{
    PluginEvent event;
    memset(&event, 0, sizeof event);
    event.iCode = code;
    if (text != nullptr)
        strncpy(event.szText, text, sizeof event.szText - 1);

    bool discardedNothing = false;
    for (;;) {
        int written = ShmQueue_WriteLocked(q, &event, (int)sizeof event);
        if (written != -2)
            return written;
        // A ring whose header lets no record in, even after a discard that
        // took nothing, would otherwise keep us here for ever.
        if (discardedNothing)
            return -2;
        PluginEvent oldest;
        discardedNothing = EvtQ_ReadEvent(q, &oldest) <= 0;
    }
}

} // namespace

extern "C" int EvtQ_Create(ShmQueue *q)
{
    return ShmQueue_Create(q, EVTQ_SHM_KEY, EVTQ_DATA_SIZE, EVTQ_READ_SEM_KEY, EVTQ_WRITE_SEM_KEY);
}

extern "C" int EvtQ_Open(ShmQueue *q)
{
    return ShmQueue_Open(q, EVTQ_SHM_KEY, EVTQ_READ_SEM_KEY, EVTQ_WRITE_SEM_KEY);
}

extern "C" int EvtQ_Close(ShmQueue *q) { return ShmQueue_Close(q); }

extern "C" int EvtQ_ReadEvent(ShmQueue *q, PluginEvent *out)
{
    return ShmQueue_ReadLocked(q, out, (int)sizeof(PluginEvent), (int)sizeof(PluginEvent));
}

extern "C" int EvtQ_PostEvent(ShmQueue *q, int type, int value, const char *text)
{
    return Post(q, type | value, text);
}

extern "C" int EvtQ_PostCode(ShmQueue *q, int code, const char *text) { return Post(q, code, text); }

extern "C" int EvtQ_IsEmpty(ShmQueue *q)
{
    // A failed size (-1) taken as unsigned counts as very large: not empty.
    return (unsigned)ShmQueue_GetSize(q) < sizeof(PluginEvent) ? 1 : 0;
}
