/* Loaded with LD_PRELOAD into quillmark-batch: counts the file-system calls the process makes through the C
 * library's entry points, and writes the counts, one "kind count" a line, to the file QM_FSCALLS_LOG names
 * when the process ends. Kinds: "lookup" (stat, lstat and fstatat of a path), "name" (rename, renameat,
 * renameat2, link, linkat: a file given a name), "lock-open" (an open of a path ending in ".lock"),
 * "module-open" (an open of a path ending in ".BIN", the extractor modules) and "id" (getuid and getpid). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static unsigned long lookups, names, lockOpens, moduleOpens, ids;

static void count(unsigned long* c) {
    __atomic_fetch_add(c, 1, __ATOMIC_RELAXED);
}

/* The C library's own function of that name, of the same type as ours. */
#define REAL(name)                                                                                           \
    static __typeof__(name)* real;                                                                           \
    if (!real) real = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

int stat(const char* path, struct stat* st) {
    REAL(stat);
    count(&lookups);
    return real(path, st);
}

int lstat(const char* path, struct stat* st) {
    REAL(lstat);
    count(&lookups);
    return real(path, st);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    REAL(fstatat);
    if (!((flags & AT_EMPTY_PATH) && !path[0])) count(&lookups);
    return real(dirfd, path, st, flags);
}

int rename(const char* from, const char* to) {
    REAL(rename);
    count(&names);
    return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    REAL(renameat);
    count(&names);
    return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    REAL(renameat2);
    count(&names);
    return real(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to) {
    REAL(link);
    count(&names);
    return real(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    REAL(linkat);
    count(&names);
    return real(fromDir, from, toDir, to, flags);
}

static void countLockOpen(const char* path) {
    size_t n = path ? strlen(path) : 0;
    if (n >= 5 && !strcmp(path + n - 5, ".lock")) count(&lockOpens);
    if (n >= 4 && !strcmp(path + n - 4, ".BIN")) count(&moduleOpens);
}

uid_t getuid(void) {
    REAL(getuid);
    count(&ids);
    return real();
}

pid_t getpid(void) {
    REAL(getpid);
    count(&ids);
    return real();
}

static mode_t modeOf(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
}

int open(const char* path, int flags, ...) {
    REAL(open);
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeOf(flags, ap);
    va_end(ap);
    countLockOpen(path);
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    REAL(open64);
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeOf(flags, ap);
    va_end(ap);
    countLockOpen(path);
    return real(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    REAL(openat);
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeOf(flags, ap);
    va_end(ap);
    countLockOpen(path);
    return real(dirfd, path, flags, mode);
}

__attribute__((destructor)) static void report(void) {
    const char* log = getenv("QM_FSCALLS_LOG");
    if (!log) return;
    FILE* f = fopen(log, "w");
    if (!f) return;
    fprintf(f, "lookup %lu\nname %lu\nlock-open %lu\nmodule-open %lu\nid %lu\n",
            __atomic_load_n(&lookups, __ATOMIC_RELAXED), __atomic_load_n(&names, __ATOMIC_RELAXED),
            __atomic_load_n(&lockOpens, __ATOMIC_RELAXED), __atomic_load_n(&moduleOpens, __ATOMIC_RELAXED),
            __atomic_load_n(&ids, __ATOMIC_RELAXED));
    fclose(f);
}
