/* Loaded with LD_PRELOAD into quillmark-batch: writes the path of every folder the process opens for reading
 * its entries (opendir) as one line to the file QM_OPENDIR_LOG names, then opens it as libc does. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

DIR* opendir(const char* name) {
    static DIR* (*real)(const char*);
    if (!real) real = (DIR * (*)(const char*)) dlsym(RTLD_NEXT, "opendir");
    const char* log = getenv("QM_OPENDIR_LOG");
    if (log) {
        int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            size_t n = strlen(name);
            if (write(fd, name, n) != (ssize_t)n || write(fd, "\n", 1) != 1) {
            }
            close(fd);
        }
    }
    return real(name);
}
