// The plug-in control block: attach, create and detach. The segment is never
// removed here; it lives on for the next plug-in process.
#include "plproxy/PyxPlugin_com.h"

#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

// Attaches segment id only when it is big enough for the whole block: a
// stale, smaller segment under the key would otherwise be written past its end.
int Attach(PluginInfoTable **handle, int id)
{
    struct shmid_ds info;
    if (id < 0 || shmctl(id, IPC_STAT, &info) < 0 || info.shm_segsz < (size_t)PLUGIN_INFO_SIZE)
        return -1;
    void *addr = shmat(id, nullptr, 0);
    if (addr == (void *)-1)
        return -1;
    *handle = (PluginInfoTable *)addr;
    return 0;
}

} // namespace

extern "C" int PluginInfo_Open(PluginInfoTable **handle, int key)
{
    if (handle == nullptr)
        return -1;
    *handle = nullptr;
    return Attach(handle, shmget(key, 0, 0666));
}

extern "C" int PluginInfo_Create(PluginInfoTable **handle, int key)
{
    if (handle == nullptr)
        return -1;
    *handle = nullptr;
    if (Attach(handle, shmget(key, PLUGIN_INFO_SIZE, IPC_CREAT | 0666)) != 0)
        return -1;
    // A command posted before this moment is dropped; nothing else changes.
    __atomic_store_n(&(*handle)->iCmdState, CMD_STATE_FRESH, __ATOMIC_RELEASE);
    return 0;
}

extern "C" int PluginInfo_Detach(PluginInfoTable **handle)
{
    if (handle == nullptr || *handle == nullptr)
        return 0;
    shmdt(*handle);
    *handle = nullptr;
    return 0;
}
