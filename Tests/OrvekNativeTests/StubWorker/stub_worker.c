/* A stand-in for the analytics worker in tests: appends every line of its standard input to the
 * file named by ORVEK_STUB_WORKER_LOG and its arguments, one per line, to ORVEK_STUB_WORKER_LOG
 * with ".arguments" appended and its HOME to ORVEK_STUB_WORKER_LOG with ".home"; exits 0 at end of input. With ORVEK_STUB_WORKER_GATE naming a FIFO,
 * it reads nothing until the test has opened and closed that FIFO (a worker that stalls). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv)
{
    const char* log = getenv("ORVEK_STUB_WORKER_LOG");
    if (!log) {
        return 2;
    }
    char argumentsPath[4096];
    snprintf(argumentsPath, sizeof argumentsPath, "%s.arguments", log);
    FILE* arguments = fopen(argumentsPath, "w");
    for (int i = 1; arguments && i < argc; ++i) {
        fprintf(arguments, "%s\n", argv[i]);
    }
    if (arguments) {
        fclose(arguments);
    }
    char homePath[4096];
    snprintf(homePath, sizeof homePath, "%s.home", log);
    FILE* home = fopen(homePath, "w");
    if (home) {
        fprintf(home, "%s\n", getenv("HOME") ? getenv("HOME") : "");
        fclose(home);
    }
    const char* gate = getenv("ORVEK_STUB_WORKER_GATE");
    if (gate) {
        FILE* wait = fopen(gate, "r"); /* blocks until the test opens the FIFO for writing */
        if (wait) {
            while (fgetc(wait) != EOF) {
            }
            fclose(wait);
        }
    }
    FILE* output = fopen(log, "a");
    if (!output) {
        return 3;
    }
    char buffer[8192];
    while (fgets(buffer, sizeof buffer, stdin)) {
        fputs(buffer, output);
        fflush(output);
    }
    fclose(output);
    return 0;
}
