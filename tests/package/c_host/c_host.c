/* A host application in C, built against the installed plugin library and
 * nothing else. It creates the event queue, as the host does before it
 * starts a plug-in; a child process plays the plug-in: it creates the
 * stream queue, writes one block of transport packets into it and posts an
 * event. The host reads both back and compares them with what was sent.
 * Exit status 0 when both arrived intact. Uses the fixed keys: run it in a
 * throw-away IPC namespace. */
#define _POSIX_C_SOURCE 200809L
#include <plproxy/PyxPlugin_com.h>

#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#define PACKET_SIZE 188
#define BLOCK_PACKETS 7
#define BLOCK_SIZE (PACKET_SIZE * BLOCK_PACKETS)
#define EVENT_CODE 0x03060101
#define EVENT_TEXT "Open URL"

static void fill_block(unsigned char *block)
{
    int i;
    for (i = 0; i < BLOCK_SIZE; i++)
        block[i] = (i % PACKET_SIZE == 0) ? 0x47 : (unsigned char)(i * 31 + 7);
}

static int plugin(void)
{
    ShmQueue stream, events;
    unsigned char block[BLOCK_SIZE];
    fill_block(block);
    if (EvtQ_Open(&events) != 0 || ShmQueue_Create(&stream, STREAM_QUEUE_KEY, STREAM_QUEUE_SIZE, -1, -1) != 0)
        return 1;
    if (ShmQueue_Write(&stream, block, BLOCK_SIZE) != BLOCK_SIZE)
        return 2;
    if (EvtQ_PostCode(&events, EVENT_CODE, EVENT_TEXT) != (int)sizeof(PluginEvent))
        return 3;
    ShmQueue_Close(&stream);
    EvtQ_Close(&events);
    return 0;
}

int main(void)
{
    ShmQueue stream, events;
    unsigned char want[BLOCK_SIZE], got[BLOCK_SIZE];
    PluginEvent event;
    int status = -1, n;
    pid_t child;

    if (EvtQ_Create(&events) != 0) {
        fprintf(stderr, "c_host: cannot create the event queue\n");
        return 1;
    }
    child = fork();
    if (child == 0)
        _exit(plugin());
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "c_host: the plug-in failed (status %d)\n", status);
        return 1;
    }

    /* The queues keep what the plug-in wrote after it has gone. */
    if (ShmQueue_Open(&stream, STREAM_QUEUE_KEY, -1, -1) != 0) {
        fprintf(stderr, "c_host: the plug-in left no stream queue\n");
        return 1;
    }
    n = ShmQueue_Read(&stream, got, 1, BLOCK_SIZE);
    fill_block(want);
    if (n != BLOCK_SIZE || memcmp(got, want, BLOCK_SIZE) != 0) {
        fprintf(stderr, "c_host: the block came back wrong (%d of %d bytes read)\n", n, BLOCK_SIZE);
        return 1;
    }
    memset(&event, 0, sizeof event);
    n = EvtQ_ReadEvent(&events, &event);
    if (n != (int)sizeof event || event.iCode != EVENT_CODE || strcmp(event.szText, EVENT_TEXT) != 0) {
        fprintf(stderr, "c_host: the event came back as %d bytes, code 0x%x\n", n, (unsigned)event.iCode);
        return 1;
    }
    PLUGIN_LOG("c_host: a block of %d bytes and the event \"%s\" came through\n", BLOCK_SIZE, event.szText);
    ShmQueue_Close(&stream);
    EvtQ_Close(&events);
    return 0;
}
