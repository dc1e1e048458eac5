// The remote-control device: waits for it with select and reads whole key
// codes from it.
#include "resetwatch/resetwatch_core.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

// Only a character device or a FIFO delivers key codes. A regular file put
// at the device's path by mistake would give the same codes again after
// every end of file, and a held restore key would be read out of it.
static int OpenKeyDevice(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

int ir_Open(IrDevice *dev, const char *path, const ResetWatchEnv *env)
{
    dev->pszPath = path;
    dev->pEnv = env;
    memset(dev->abPending, 0, sizeof dev->abPending);
    dev->nPending = 0;
    dev->iFd = OpenKeyDevice(path);
    return dev->iFd < 0 ? -1 : 0;
}

void ir_Close(IrDevice *dev)
{
    if (dev->iFd >= 0)
        close(dev->iFd);
    dev->iFd = -1;
    dev->nPending = 0;
}

// The device gave end of file or failed. A device at end of file stays
// readable for ever (a FIFO whose writer went away does), so it is opened
// afresh: the new descriptor waits for the next writer. The new one is
// opened before the old one is closed, so a writer never finds the device
// without a reader; when it cannot be opened, or is no longer a device, the
// old one is kept. One wait period passes either way, so a device that keeps
// failing cannot spin.
static void RecoverDevice(IrDevice *dev)
{
    dev->nPending = 0;
    int fd = OpenKeyDevice(dev->pszPath);
    if (fd >= 0) {
        close(dev->iFd);
        dev->iFd = fd;
    }
    dev->pEnv->pfnSleepUsec((unsigned)IR_WAIT_USEC, dev->pEnv->pCtx);
}

int ir_WaitKey(IrDevice *dev, uint32_t *code)
{
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(dev->iFd, &readSet);
    struct timeval timeout;
    timeout.tv_sec = 0;
    timeout.tv_usec = IR_WAIT_USEC;
    int ready = select(dev->iFd + 1, &readSet, nullptr, nullptr, &timeout);
    if (ready < 0)
        return KEY_NONE; // interrupted: the set says nothing
    if (ready == 0 || !FD_ISSET(dev->iFd, &readSet)) {
        // A quiet period: the rest of a split code would have come by now,
        // so a leftover piece must not join the next key's bytes.
        dev->nPending = 0;
        return KEY_NONE;
    }

    ssize_t n = read(dev->iFd, dev->abPending + dev->nPending, IR_CODE_SIZE - dev->nPending);
    if (n > 0) {
        dev->nPending += (size_t)n;
        if (dev->nPending < IR_CODE_SIZE)
            return KEY_NONE;
        memcpy(code, dev->abPending, IR_CODE_SIZE);
        dev->nPending = 0;
        return KEY_READ;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return KEY_NONE;
    RecoverDevice(dev);
    return KEY_NONE;
}

static int NextKey(void *self, uint32_t *code)
{
    return ir_WaitKey((IrDevice *)self, code);
}

static void CloseDevice(void *self)
{
    ir_Close((IrDevice *)self);
}

KeySource ir_KeySource(IrDevice *dev)
{
    KeySource src;
    src.pfnNextKey = NextKey;
    src.pfnClose = CloseDevice;
    src.pSelf = dev;
    return src;
}
