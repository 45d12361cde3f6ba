/* bench_spawn FD PROGRAM ARGS...: runs PROGRAM and writes "STATUS MAXRSS_KIB\n"
 * to file descriptor FD once it has ended.
 *
 * A peak resident set taken by the benchmark itself would be wrong: Linux
 * carries a process's peak across exec, and a child forked from a large
 * benchmark starts with the benchmark's pages. This launcher is small, so
 * the program it forks starts from almost nothing. */
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3)
        return 125;
    const int fd = atoi(argv[1]);
    const pid_t pid = fork();
    if (pid < 0)
        return 125;
    if (pid == 0) {
        close(fd);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return 125;
    dprintf(fd, "%d %ld\n", status, usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
