/* Runs one program for a benchmark and writes its peak resident memory in kilobytes to a file.
 * A program of its own so that what every timed run pays for the relay is an exec of a few
 * kilobytes, not the start of a benchmark linked against the whole project.
 *   qzbench_relay PEAK_FILE OUT_FILE IN_FILE PROGRAM [ARGS...]   (OUT/IN "" for none) */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    pid_t child = fork();
    if (child == 0) {
        if (*argv[2] && !freopen(argv[2], "wb", stdout)) _exit(127);
        if (*argv[3] && !freopen(argv[3], "rb", stdin)) _exit(127);
        execvp(argv[4], argv + 4);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (child < 0 || wait4(child, &status, 0, &usage) < 0) return 1;
    FILE* peak = fopen(argv[1], "w");
    if (peak) {
        fprintf(peak, "%ld\n", usage.ru_maxrss);
        fclose(peak);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
