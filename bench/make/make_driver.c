/* qm-bench-make LIBRARY OPTIONS OUTFOLDER LISTFILE
 *
 * Loads the library (UNLHA32.DLL or CAB32.DLL, by path), then for every host path in LISTFILE (one a line)
 * runs the command OPTIONS "C:\path" "C:\OUTFOLDER\" and prints the time the calls took in total. Exit 1
 * when any call did not return 0. Paths are turned into Windows paths under the default drive map. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef int (*make_fn)(void*, const char*, char*, int);

static void to_windows(const char* host, char* out, size_t size) {
    snprintf(out, size, "C:%s", host);
    for (char* p = out; *p; p++)
        if (*p == '/') *p = '\\';
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s LIBRARY OPTIONS OUTFOLDER LISTFILE\n", argv[0]);
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW);
    if (!lib) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 2;
    }
    make_fn make = (make_fn)dlsym(lib, strstr(argv[1], "CAB32") ? "Cab" : "Unlha");
    if (!make) {
        fprintf(stderr, "%s has no command entry point\n", argv[1]);
        return 2;
    }
    FILE* list = fopen(argv[4], "r");
    if (!list) {
        perror(argv[4]);
        return 2;
    }
    char out[4096], line[4096], src[4200], command[9000], report[4096];
    to_windows(argv[3], out, sizeof out);
    int failed = 0, count = 0;
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    while (fgets(line, sizeof line, list)) {
        line[strcspn(line, "\n")] = 0;
        if (!line[0]) continue;
        to_windows(line, src, sizeof src);
        snprintf(command, sizeof command, "%s \"%s\" \"%s\\\"", argv[2], src, out);
        int r = make(NULL, command, report, sizeof report);
        count++;
        if (r != 0) {
            if (failed++ < 3) fprintf(stderr, "%s: code 0x%X: %s", line, (unsigned)r, report);
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    fclose(list);
    double seconds = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    printf("%d %.6f\n", count, seconds);
    return failed ? 1 : 0;
}
