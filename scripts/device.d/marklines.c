/* marklines NAME LOG PROGRAM [ARGS...]
 *
 * Runs PROGRAM of the virtual device on a terminal of its own, as the box
 * runs its daemons on the serial console, so its C library buffers output
 * line by line as it would there. Every line it prints goes to the console
 * (our standard output) marked "[NAME] ", and unmarked to LOG. Ends with
 * PROGRAM's exit status (128 + signal when a signal ended it). */
#define _DEFAULT_SOURCE
#define _XOPEN_SOURCE 600
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

static void put(int fd, const char *text, size_t n)
{
    while (n > 0) {
        ssize_t done = write(fd, text, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return;
        text += done;
        n -= (size_t)done;
    }
}

/* One line of the program's: marked on the console (ended with a line end
 * even when cut at the buffer's size), as it is in the log. */
static void emit(const char *prefix, size_t prefixLen, const char *line, size_t n, int log)
{
    put(1, prefix, prefixLen);
    put(1, line, n);
    if (line[n - 1] != '\n')
        put(1, "\n", 1);
    if (log >= 0)
        put(log, line, n);
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: marklines NAME LOG PROGRAM [ARGS...]\n");
        return 2;
    }
    int log = open(argv[2], O_WRONLY | O_CREAT | O_APPEND, 0644);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("marklines: pty");
        return 2;
    }
    const char *slave_name = ptsname(master);
    pid_t pid = fork();
    if (pid < 0) {
        perror("marklines: fork");
        return 2;
    }
    if (pid == 0) {
        setsid();
        int slave = open(slave_name, O_RDWR);
        if (slave < 0)
            _exit(126);
        struct termios raw;
        if (tcgetattr(slave, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(slave, TCSANOW, &raw);
        }
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        if (slave > 2)
            close(slave);
        if (log >= 0)
            close(log);
        execvp(argv[3], argv + 3);
        _exit(127);
    }

    char prefix[64];
    int prefix_len = snprintf(prefix, sizeof prefix, "[%s] ", argv[1]);
    char line[1024];
    size_t used = 0;
    char buf[512];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; /* EIO once the program and its children closed the terminal */
        for (ssize_t i = 0; i < n; ++i) {
            line[used++] = buf[i];
            if (buf[i] == '\n' || used == sizeof line) {
                emit(prefix, (size_t)prefix_len, line, used, log);
                used = 0;
            }
        }
    }
    if (used > 0)
        emit(prefix, (size_t)prefix_len, line, used, log);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
