/* irdev: serves the virtual device's remote-control receiver "/dev/ir" as a
 * character device from user space (the kernel's CUSE). What any process
 * writes into it (keysend: 4-byte key codes) is what resetwatch reads from
 * it, in order, as from the box's infrared driver: reads wait for data (or
 * fail with EAGAIN when opened non-blocking) and select/poll report it.
 * Runs in the foreground; init starts it before the daemons. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

/* BUF_SIZE limits both the bytes held and each read or write the kernel is told it may send
   (max_read, max_write); MAX_WAITING limits parked reads and remembered poll handles. */
enum { BUF_SIZE = 4096, MAX_WAITING = 64 };

/* Every request is read from this descriptor, and every reply and wakeup notice is written to it. */
static int s_cuse = -1;
/* The first s_len bytes are written bytes not yet read, oldest first. */
static unsigned char s_data[BUF_SIZE];
static size_t s_len;
/* A read that found nothing: its request id, so it can be answered later, and the most bytes it
   may receive. */
struct Waiting {
    uint64_t unique;
    uint32_t size;
};
/* Parked reads in arrival order; data_arrived answers s_reads[0] first. */
static struct Waiting s_reads[MAX_WAITING];
static int s_nReads;
/* Each handle is notified once and then dropped, so the kernel must poll again to be woken again. */
static uint64_t s_pollHandles[MAX_WAITING];
static int s_nPolls;

/* An error reply carries the header only, so its length field excludes any body. */
static void reply(uint64_t unique, int error, const void *body, size_t bodyLen)
{
    struct fuse_out_header out;
    out.len = (uint32_t)(sizeof out + (error ? 0 : bodyLen));
    out.error = error;
    out.unique = unique;
    struct iovec iov[2] = {{&out, sizeof out}, {(void *)body, error ? 0 : bodyLen}};
    if (writev(s_cuse, iov, 2) < 0 && errno != ENOENT) /* ENOENT: the request was interrupted */
        perror("irdev: reply");
}

/* Removes up to max bytes from the front and shifts the rest down to s_data[0]; for example, with
   s_len 10 and max 4, 4 bytes are copied, 6 are moved and s_len becomes 6. */
static size_t take(unsigned char *dst, size_t max)
{
    size_t n = s_len < max ? s_len : max;
    memcpy(dst, s_data, n);
    memmove(s_data, s_data + n, s_len - n);
    s_len -= n;
    return n;
}

/* Parked reads are answered until bytes or reads run out, each with at most its own size, so 8
   bytes serve two 4-byte reads; pollers are woken only if bytes are still left. */
static void data_arrived(void)
{
    unsigned char chunk[BUF_SIZE];
    while (s_len > 0 && s_nReads > 0) {
        struct Waiting w = s_reads[0];
        memmove(s_reads, s_reads + 1, (size_t)(--s_nReads) * sizeof s_reads[0]);
        size_t n = take(chunk, w.size);
        reply(w.unique, 0, chunk, n);
    }
    if (s_len == 0)
        return;
    for (int i = 0; i < s_nPolls; ++i) {
        struct {
            struct fuse_out_header h;
            struct fuse_notify_poll_wakeup_out w;
        } note;
        note.h.len = sizeof note;
        /* The notify code goes in the error field with unique 0, which marks the message as a
           notice rather than a reply. */
        note.h.error = FUSE_NOTIFY_POLL;
        note.h.unique = 0;
        note.w.kh = s_pollHandles[i];
        if (write(s_cuse, &note, sizeof note) < 0 && errno != ENOENT)
            perror("irdev: poll notify");
    }
    s_nPolls = 0;
}

int main(void)
{
    s_cuse = open("/dev/cuse", O_RDWR);
    if (s_cuse < 0) {
        perror("irdev: /dev/cuse");
        return 1;
    }
    /* Holds a request's headers plus up to BUF_SIZE bytes of written data. */
    static unsigned char req[BUF_SIZE + 65536];
    uint64_t nextFh = 1;
    for (;;) {
        ssize_t got = read(s_cuse, req, sizeof req);
        if (got < 0) {
            if (errno == EINTR || errno == ENOENT)
                continue;
            perror("irdev: read");
            return 1;
        }
        /* A read shorter than a header cannot be parsed and is skipped. */
        if ((size_t)got < sizeof(struct fuse_in_header))
            continue;
        const struct fuse_in_header *in = (const struct fuse_in_header *)req;
        const void *arg = req + sizeof *in;
        switch (in->opcode) {
        case CUSE_INIT: {
            struct {
                struct cuse_init_out o;
                char info[16];
            } init;
            memset(&init, 0, sizeof init);
            init.o.major = FUSE_KERNEL_VERSION;
            init.o.minor = FUSE_KERNEL_MINOR_VERSION;
            init.o.max_read = BUF_SIZE;
            init.o.max_write = BUF_SIZE;
            /* The length includes the terminating NUL; "DEVNAME=ir" names the device node. */
            size_t info = (size_t)snprintf(init.info, sizeof init.info, "DEVNAME=ir") + 1;
            reply(in->unique, 0, &init, sizeof init.o + info);
            break;
        }
        case FUSE_OPEN: {
            struct fuse_open_out o;
            memset(&o, 0, sizeof o);
            o.fh = nextFh++;
            o.open_flags = FOPEN_DIRECT_IO | FOPEN_NONSEEKABLE;
            reply(in->unique, 0, &o, sizeof o);
            break;
        }
        case FUSE_READ: {
            const struct fuse_read_in *r = arg;
            unsigned char chunk[BUF_SIZE];
            /* When bytes are queued the read is answered at once, even with fewer bytes than it
               asked for. */
            if (s_len > 0) {
                size_t n = take(chunk, r->size < BUF_SIZE ? r->size : BUF_SIZE);
                reply(in->unique, 0, chunk, n);
            } else if ((r->flags & O_NONBLOCK) || s_nReads == MAX_WAITING) {
                reply(in->unique, -EAGAIN, NULL, 0);
            } else {
                s_reads[s_nReads].unique = in->unique;
                s_reads[s_nReads].size = r->size < BUF_SIZE ? r->size : BUF_SIZE;
                ++s_nReads;
            }
            break;
        }
        case FUSE_WRITE: {
            const struct fuse_write_in *w = arg;
            const unsigned char *bytes = (const unsigned char *)(w + 1);
            size_t n = w->size;
            /* Bytes beyond the free space are dropped, yet the reply below reports the full size,
               so writers never see a short write. */
            if (n > BUF_SIZE - s_len)
                n = BUF_SIZE - s_len; /* a full receiver drops keys, as hardware would */
            memcpy(s_data + s_len, bytes, n);
            s_len += n;
            struct fuse_write_out o;
            memset(&o, 0, sizeof o);
            o.size = w->size;
            reply(in->unique, 0, &o, sizeof o);
            /* Parked reads and pollers are served only after the write has its own reply. */
            data_arrived();
            break;
        }
        case FUSE_POLL: {
            const struct fuse_poll_in *p = arg;
            struct fuse_poll_out o;
            memset(&o, 0, sizeof o);
            /* The device always reports itself writable, and readable only while bytes are queued. */
            o.revents = POLLOUT | POLLWRNORM | (s_len > 0 ? POLLIN | POLLRDNORM : 0);
            /* A handle is remembered only when nothing is readable and only once, so repeated
               polls do not fill the list. */
            if ((p->flags & FUSE_POLL_SCHEDULE_NOTIFY) && s_len == 0) {
                int known = 0;
                for (int i = 0; i < s_nPolls; ++i)
                    known |= s_pollHandles[i] == p->kh;
                if (!known && s_nPolls < MAX_WAITING)
                    s_pollHandles[s_nPolls++] = p->kh;
            }
            reply(in->unique, 0, &o, sizeof o);
            break;
        }
        /* The interrupted read is found by its request id, answered with EINTR and removed; a read
           that was already answered matches nothing. */
        case FUSE_INTERRUPT: {
            const struct fuse_interrupt_in *i = arg;
            for (int k = 0; k < s_nReads; ++k) {
                if (s_reads[k].unique == i->unique) {
                    reply(i->unique, -EINTR, NULL, 0);
                    memmove(s_reads + k, s_reads + k + 1, (size_t)(s_nReads - k - 1) * sizeof s_reads[0]);
                    --s_nReads;
                    break;
                }
            }
            break; /* an interrupt gets no reply of its own */
        }
        /* No per-open state is kept, so these requests simply succeed. */
        case FUSE_RELEASE:
        case FUSE_FLUSH:
            reply(in->unique, 0, NULL, 0);
            break;
        /* Any other request is refused with ENOSYS. */
        default:
            reply(in->unique, -ENOSYS, NULL, 0);
            break;
        }
    }
}
