/* qm-bench-crc [MB [RUNS]]   throughput of the LZH CRC-16 (crc16.c) and the trailer's CRC-32 (trailer.c)
 *                            over MB megabytes (default 64) in one call, and over the same bytes in 4 KB
 *                            and 300-byte calls (the folding path starts at 256 bytes); the best of RUNS
 *                            (default 15) runs each, in GB/s. Built with the project; also builds alone
 *                            against any tree's two files:
 *   cc -O2 -I TREE/archivers/format bench/lzh/crc_bench.c TREE/archivers/format/{crc16,trailer}.c */
#define _POSIX_C_SOURCE 200809L
#include "crc16.h"
#include "trailer.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static volatile uint32_t sink;

static double best_gbs(int which, const unsigned char* p, size_t size, size_t call, int runs) {
    double best = 1e30;
    for (int r = 0; r < runs; r++) {
        double t0 = now();
        uint32_t c = 0;
        for (size_t at = 0; at < size; at += call) {
            size_t n = size - at < call ? size - at : call;
            c = which == 16 ? qm_crc16_update((uint16_t)c, p + at, n) : qm_crc32_update(c, p + at, n);
        }
        double t = now() - t0;
        sink ^= c;
        if (t < best) best = t;
    }
    return (double)size / best / 1e9;
}

int main(int argc, char** argv) {
    size_t mb = argc > 1 ? (size_t)atoi(argv[1]) : 64;
    int runs = argc > 2 ? atoi(argv[2]) : 15;
    size_t size = mb << 20;
    unsigned char* p = malloc(size);
    if (!p || runs < 1) return 2;
    uint32_t x = 12345;
    for (size_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        p[i] = (unsigned char)(x >> 24);
    }
    const size_t calls[] = {size, 4096, 300};
    for (int k = 0; k < 3; k++) {
        double a = best_gbs(16, p, size, calls[k], runs), b = best_gbs(32, p, size, calls[k], runs);
        printf("calls of %9zu bytes: CRC-16 %6.2f GB/s   CRC-32 %6.2f GB/s\n", calls[k], a, b);
    }
    free(p);
    return (int)(sink & 0);
}
