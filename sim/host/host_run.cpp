// plhost run: the host's whole part around one feeder run. Creates the event
// queue and the control block (with its magic value), starts tsfeed with its
// three arguments, reads the stream queue (into a file if asked) while
// printing statistics, every event and every status change, posts the
// commands given on the command line, and stops the feeder with command 1
// once the input is drained (no data for a while), the time limit passes or
// the stream file cannot be written. A feeder that cannot be stopped so is
// ended with SIGTERM, and the summary line at the end says why.
#include "sim/host/control_block.h"
#include "sim/host/host_clock.h"
#include "sim/host/host_commands.h"
#include "sim/host/stream_reader.h"

#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr int kStopCommand = 1;
constexpr double kStopGrace = 5;  // default seconds the feeder has to end after command 1
constexpr double kDrainAfterExit = 1; // seconds to read on after the feeder ended
constexpr int kPacket = 188;

struct Scheduled {
    int code;
    int param;
    double at; // seconds after the feeder started
};

struct Feeder {
    pid_t pid;
    double started;
    double ended;
    int status; // exit status, 128 + signal, -1 while running
    double cpu; // user + system seconds
};

int Usage()
{
    fprintf(stderr,
            "usage: plhost run [OPTIONS] SERVICE FIRST SECOND\n"
            "  --out FILE        store the stream bytes\n"
            "  --seconds N       stop the feeder after N seconds (default 60)\n"
            "  --idle S          stop it S seconds after the last byte, once data came (default 1)\n"
            "  --post CODE[:PARAM][@SECONDS]  post a command (repeatable; default at once)\n"
            "  --feeder PATH     the feeder program (default: tsfeed beside plhost)\n"
            "  --feeder-log FILE the feeder's output (default: this output)\n"
            "  --grace S         seconds the feeder has to take the stop before SIGTERM, counted from\n"
            "                    when the stop is due, also while a command left posted holds it (default 5)\n"
            "The feeder's TS input stand-in reads DVBLAST_INPUT and DVBLAST_BITRATE.\n");
    return 2;
}

bool ParseScheduled(const char *text, Scheduled *s)
{
    char *end = nullptr;
    s->param = 0;
    s->at = 0;
    long code = strtol(text, &end, 0);
    if (end == text)
        return false;
    s->code = (int)code;
    if (*end == ':') {
        const char *p = end + 1;
        s->param = (int)strtol(p, &end, 0);
        if (end == p)
            return false;
    }
    if (*end == '@') {
        const char *p = end + 1;
        s->at = strtod(p, &end);
        if (end == p)
            return false;
    }
    return *end == '\0';
}

std::string DefaultFeeder()
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "tsfeed";
    self[n] = '\0';
    std::string path(self);
    return path.substr(0, path.rfind('/') + 1) + "tsfeed";
}

pid_t StartFeeder(const std::string &program, char **args, const char *logPath)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (logPath != nullptr) {
        FILE *log = fopen(logPath, "w");
        if (log != nullptr) {
            dup2(fileno(log), 1);
            dup2(fileno(log), 2);
        }
    }
    std::vector<char *> argv = {const_cast<char *>(program.c_str()), args[0], args[1], args[2], nullptr};
    execv(argv[0], argv.data());
    fprintf(stderr, "plhost: cannot start %s: %s\n", program.c_str(), strerror(errno));
    _exit(127);
}

bool ReapFeeder(Feeder *f, bool block)
{
    if (f->status != -1)
        return true;
    int status = 0;
    struct rusage usage;
    if (wait4(f->pid, &status, block ? 0 : WNOHANG, &usage) != f->pid)
        return false;
    f->ended = HostNow();
    f->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    f->cpu = (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + (double)usage.ru_stime.tv_sec +
             usage.ru_stime.tv_usec / 1e6;
    return true;
}

// Packets the input holds, when it is a regular file; -1 otherwise.
long long InputPackets()
{
    const char *input = getenv("DVBLAST_INPUT");
    struct stat st;
    if (input == nullptr || stat(input, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return (long long)st.st_size / kPacket;
}

} // namespace

int HostRun(int argc, char **argv)
{
    const char *outPath = nullptr, *feederLog = nullptr;
    std::string feederPath = DefaultFeeder();
    double seconds = 60, idle = 1, grace = kStopGrace;
    std::vector<Scheduled> posts;
    static const struct option options[] = {{"out", required_argument, nullptr, 'o'},
                                            {"seconds", required_argument, nullptr, 's'},
                                            {"idle", required_argument, nullptr, 'i'},
                                            {"post", required_argument, nullptr, 'p'},
                                            {"feeder", required_argument, nullptr, 'f'},
                                            {"feeder-log", required_argument, nullptr, 'l'},
                                            {"grace", required_argument, nullptr, 'g'},
                                            {nullptr, 0, nullptr, 0}};
    int opt;
    optind = 1;
    while ((opt = getopt_long(argc, argv, "+", options, nullptr)) != -1) {
        Scheduled s;
        switch (opt) {
        case 'o': outPath = optarg; break;
        case 's': seconds = atof(optarg); break;
        case 'i': idle = atof(optarg); break;
        case 'p':
            if (!ParseScheduled(optarg, &s))
                return Usage();
            posts.push_back(s);
            break;
        case 'f': feederPath = optarg; break;
        case 'l': feederLog = optarg; break;
        case 'g': grace = atof(optarg); break;
        default: return Usage();
        }
    }
    if (argc - optind != 3)
        return Usage();

    FILE *out = nullptr;
    ShmQueue events;
    if (HostStartReading(outPath, &out, &events) != 0)
        return 1;
    PluginInfoTable *block = nullptr;
    if (HostBlock_Attach(&block) != 0) {
        fprintf(stderr, "plhost: cannot open or create the control block (key %d)\n", PLUGIN_INFO_KEY);
        return 1;
    }
    __atomic_store_n(&block->iMagic, PLUGIN_INFO_MAGIC, __ATOMIC_RELEASE);
    HostCatchStopSignals();

    Feeder feeder = {0, HostNow(), 0, -1, 0};
    feeder.pid = StartFeeder(feederPath, argv + optind, feederLog);
    printf("plhost: started %s %s %s %s (pid %d)\n", feederPath.c_str(), argv[optind], argv[optind + 1],
           argv[optind + 2], (int)feeder.pid);
    fflush(stdout);

    StreamReader reader;
    StreamReader_Init(&reader, out);
    int eventCount = 0, statusCount = 0;
    int lastStatus = block->iStatus, lastKind = block->iStatusKind;
    size_t nextPost = 0;
    int pending = INT_MIN; // code of the command waiting for its answer
    bool stopping = false, stopAnswered = false, heldNoted = false, outFailed = false;
    double stopAt = 0, heldAt = 0, lastStats = HostNow();
    const char *stopReason = "", *stopWanted = "time limit"; // why a stop that could not be posted was due
    char signalled[160] = "";

    // Prints the answer to the pending command once it is there; called
    // before each post too, so no answer goes unprinted under the next one.
    auto takeAnswer = [&]() {
        int result;
        if (pending == INT_MIN || HostBlock_WaitAnswer(block, 0, &result) != 0)
            return;
        printf("answer: command %d -> result %d\n", pending, result);
        fflush(stdout);
        stopAnswered = stopAnswered || pending == kStopCommand;
        pending = INT_MIN;
    };
    auto post = [&](int code, int param) {
        takeAnswer();
        if (HostBlock_Post(block, code, param) != 0)
            return false;
        pending = code;
        return true;
    };

    for (;;) {
        int taken = StreamReader_Poll(&reader);
        PluginEvent event;
        while (!EvtQ_IsEmpty(&events) && EvtQ_ReadEvent(&events, &event) == (int)sizeof event) {
            HostPrintEvent(&event, stdout);
            eventCount++;
        }
        int status = __atomic_load_n(&block->iStatus, __ATOMIC_ACQUIRE);
        int kind = block->iStatusKind;
        if (status != lastStatus || kind != lastKind) {
            printf("status: iStatus=%d iStatusKind=%d\n", status, kind);
            fflush(stdout);
            lastStatus = status;
            lastKind = kind;
            statusCount++;
        }
        takeAnswer();
        outFailed = StreamReader_ReportOutError(&reader, outPath, stderr) != 0;

        double now = HostNow();
        bool running = !ReapFeeder(&feeder, false);
        if (running && !stopping && nextPost < posts.size() && now - feeder.started >= posts[nextPost].at &&
            post(posts[nextPost].code, posts[nextPost].param)) {
            printf("posted: command %d param %d\n", posts[nextPost].code, posts[nextPost].param);
            fflush(stdout);
            if (pending == kStopCommand) {
                stopping = true;
                stopAt = now;
                stopReason = "command line";
            }
            nextPost++;
        }
        if (running && !stopping) {
            bool drained = idle > 0 && reader.firstData > 0 && now - reader.lastData >= idle &&
                           nextPost >= posts.size();
            bool late = now - feeder.started >= seconds;
            if (drained || late || g_hostStop || outFailed) {
                const char *why = g_hostStop  ? "signal"
                                  : outFailed ? "output write failed"
                                  : drained   ? "input drained"
                                              : "time limit";
                if (post(kStopCommand, 0)) {
                    stopReason = why;
                    printf("posted: command %d (stop: %s)\n", kStopCommand, stopReason);
                    fflush(stdout);
                    stopping = true;
                    stopAt = now;
                } else if (!heldNoted) {
                    stopWanted = why;
                    heldAt = now;
                    printf("plhost: command %d is still posted; the stop (%s) waits for its answer\n",
                           block->iCommand, why);
                    fflush(stdout);
                    heldNoted = true;
                }
            }
        }
        // A feeder that does not take the stop, or a mailbox held by a
        // command nobody answers, leaves only a signal; the summary says which.
        // The grace counts from the moment the stop was due, whatever made it so.
        if (running && ((stopping && now - stopAt > grace) || (!stopping && heldNoted && now - heldAt > grace))) {
            if (stopping && stopAnswered)
                snprintf(signalled, sizeof signalled, "%.40s; SIGTERM: the stop was answered but the feeder did not end",
                         stopReason);
            else if (stopping)
                snprintf(signalled, sizeof signalled, "%.40s; SIGTERM: the stop was not answered", stopReason);
            else
                snprintf(signalled, sizeof signalled, "%.40s; SIGTERM: command %d stayed posted, so no stop could be posted",
                         stopWanted, block->iCommand);
            stopReason = signalled;
            fprintf(stderr, "plhost: the feeder does not stop; sending SIGTERM\n");
            kill(feeder.pid, SIGTERM);
            ReapFeeder(&feeder, true);
            running = false;
        }
        if (!running && !stopping && *stopReason == '\0')
            stopReason = "the feeder ended by itself";
        if (now - lastStats >= 1.0) {
            StreamReader_PrintStats(&reader, stdout);
            lastStats = now;
        }
        // The feeder ended: read on until its queue is empty (the reader may
        // be waiting out a reset), for a second at most.
        if (!running && taken == 0 &&
            (ShmQueue_GetSize(&reader.queue) <= 0 || now - feeder.ended > kDrainAfterExit))
            break;
        if (taken == 0)
            usleep(1000);
    }
    takeAnswer();
    StreamReader_PrintStats(&reader, stdout);
    long long in = InputPackets();
    char inText[32] = "?", lostText[32] = "?";
    if (in >= 0) {
        snprintf(inText, sizeof inText, "%lld", in);
        snprintf(lostText, sizeof lostText, "%lld", in - (long long)reader.ts.packets);
    }
    double life = feeder.ended - feeder.started;
    printf("summary: packets-in=%s packets-out=%llu lost=%s sync-lost=%llu cc-errors=%llu events=%d "
           "statuses=%d stop=\"%s\" feeder-exit=%d feeder-cpu=%.3fs (%.1f%% of a core over %.1fs)\n",
           inText, (unsigned long long)reader.ts.packets, lostText, (unsigned long long)reader.ts.syncLost,
           (unsigned long long)reader.ts.ccErrors, eventCount, statusCount, stopReason, feeder.status,
           feeder.cpu, life > 0 ? 100.0 * feeder.cpu / life : 0.0, life);
    fflush(stdout);

    StreamReader_Close(&reader);
    EvtQ_Close(&events);
    PluginInfo_Detach(&block);
    if (out != nullptr && fclose(out) != 0 && !outFailed) {
        perror(outPath);
        return 1;
    }
    return feeder.status == 0 && !outFailed ? 0 : 1;
}
