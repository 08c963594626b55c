/*
 * A permission probe child for the probe tests. What it does comes from ORVEK_PROBE_STUB:
 *   "json:<text>"  prints the text and a line feed, exits 0;
 *   "bytes:<n>"    prints a JSON object of exactly n bytes ({"microphone":true} padded with
 *                  spaces), exits 0;
 *   "exit:<n>"     prints nothing, exits with status n;
 *   "hang"         waits until a signal ends it.
 * When ORVEK_PROBE_STUB_LOG names a file, it first appends its arguments there, one line, each
 * argument followed by a space.
 */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* log = getenv("ORVEK_PROBE_STUB_LOG");
    if (log) {
        FILE* file = fopen(log, "a");
        if (file) {
            for (int i = 1; i < argc; ++i)
                fprintf(file, "%s ", argv[i]);
            fprintf(file, "\n");
            fclose(file);
        }
    }
    const char* mode = getenv("ORVEK_PROBE_STUB");
    if (!mode)
        mode = "json:{\"microphone\":true,\"screenRecording\":true,\"accessibility\":true}";
    if (strncmp(mode, "json:", 5) == 0) {
        printf("%s\n", mode + 5);
        return 0;
    }
    if (strncmp(mode, "bytes:", 6) == 0) {
        long size = atol(mode + 6);
        const char* head = "{\"microphone\":true";
        long length = (long)strlen(head);
        fputs(head, stdout);
        for (long i = length; i < size - 1; ++i)
            fputc(' ', stdout);
        fputc('}', stdout);
        return fflush(stdout) == 0 ? 0 : 1;
    }
    if (strncmp(mode, "exit:", 5) == 0)
        return atoi(mode + 5);
    if (strcmp(mode, "hang") == 0) {
        for (;;)
            pause();
    }
    return 2;
}
