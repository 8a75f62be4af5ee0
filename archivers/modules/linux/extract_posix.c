/* The extractor modules' platform layer on Linux: the program's own file through /proc/self/exe, the
 * destination walked with openat from its folder descriptor, never following a link below it. */
#define _GNU_SOURCE
#include "extract_msg.h"
#include "extract_platform.h"
#include "extract_run.h"
#include "extract_visible.h"

#include <errno.h>
#include <fcntl.h>
#include <libintl.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static char detail[512];

/* "what name: the system's reason" (what: a QM_MSG_OP_* message), the name shown escaped and cut so that the
 * reason always fits. */
static void set_detail(int what, const char* name, int err) {
    char shown[160] = "";
    if (name) {
        size_t len = strlen(name);
        size_t n = qm_visible_text(name, len, 1, shown, sizeof shown - 3);
        char* full = malloc(len * 3 + 1);
        if (full && qm_visible_text(name, len, 1, full, len * 3 + 1) > n) memcpy(shown + n, "...", 4);
        free(full);
    }
    snprintf(detail, sizeof detail, "%s%s%s: %s", qm_msg(what), name ? " " : "", shown, strerror(err));
}

const char* qm_plat_detail(void) {
    return detail;
}

/* A file-size limit (ulimit -f) ends the run as a full disk does: nothing later would fit either. */
static int write_reason(int err) {
    return err == ENOSPC || err == EDQUOT ? QM_R_DISK_FULL : err == EFBIG ? QM_R_NO_ROOM : QM_R_WRITE;
}
static int create_reason(int err) {
    return err == ENOSPC || err == EDQUOT ? QM_R_DISK_FULL : QM_R_CREATE;
}

struct qm_pself {
    int fd;
};

int qm_plat_self_open(qm_pself** self, uint64_t* size) {
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        set_detail(QM_MSG_OP_OPEN, "/proc/self/exe", errno);
        if (fd >= 0) close(fd);
        return QM_R_SELF_UNREADABLE;
    }
    *self = malloc(sizeof **self);
    if (!*self) {
        close(fd);
        return QM_R_NO_MEMORY;
    }
    (*self)->fd = fd;
    *size = (uint64_t)st.st_size;
    return 0;
}

long qm_plat_self_read(qm_pself* self, uint64_t offset, void* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread(self->fd, (char*)buf + done, n - done, (off_t)(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            set_detail(QM_MSG_OP_READ, qm_msg(QM_MSG_OP_PROGRAM_FILE), errno);
            return -1;
        }
        if (r == 0) break;
        done += (size_t)r;
    }
    return (long)done;
}

void qm_plat_self_close(qm_pself* self) {
    close(self->fd);
    free(self);
}

struct qm_pdir {
    int fd;
};

static mode_t the_umask;

/* A temporary file being written, removed if a signal ends the program before it is renamed. */
static volatile sig_atomic_t temp_live;
static int temp_dir = -1;
static char temp_name[40];

static void on_signal(int sig) {
    if (temp_live) unlinkat(temp_dir, temp_name, 0);
    signal(sig, SIG_DFL);
    raise(sig);
}

static void init_once(void) {
    static int done;
    if (done) return;
    done = 1;
    the_umask = umask(0);
    umask(the_umask);
    /* Every signal that ends the program by default and can be caught removes the temporary file first. */
    static const int sigs[] = {SIGINT,  SIGTERM, SIGHUP,    SIGPIPE, SIGQUIT, SIGALRM,
                               SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};
    for (size_t i = 0; i < sizeof sigs / sizeof sigs[0]; i++) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_signal;
        sigfillset(&sa.sa_mask);
        sigaction(sigs[i], &sa, NULL);
    }
    /* Past a file-size limit, write fails with EFBIG instead of the signal ending the program. */
    signal(SIGXFSZ, SIG_IGN);
}

static qm_pdir* new_dir(int fd) {
    qm_pdir* d = malloc(sizeof *d);
    if (!d) {
        close(fd);
        return NULL;
    }
    d->fd = fd;
    return d;
}

int qm_plat_dest_open(const char* path, qm_pdir** dir) {
    init_once();
    if (!path) path = ".";
    /* Create the folder and its parents: the user chose this path, so links in it are followed. */
    char buf[4096];
    size_t len = strlen(path);
    if (len >= sizeof buf) {
        snprintf(detail, sizeof detail, qm_msg(QM_MSG_OP_PATH_TOO_LONG), path);
        return QM_R_DEST;
    }
    memcpy(buf, path, len + 1);
    for (size_t i = 1; i <= len; i++) {
        if (buf[i] != '/' && buf[i] != 0) continue;
        char c = buf[i];
        buf[i] = 0;
        if (mkdir(buf, 0777) != 0 && errno != EEXIST) {
            int e = errno;
            set_detail(QM_MSG_OP_MKDIR, buf, e);
            return create_reason(e) == QM_R_DISK_FULL ? QM_R_DISK_FULL : QM_R_DEST;
        }
        buf[i] = c;
    }
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        set_detail(QM_MSG_OP_OPEN, path, errno);
        return QM_R_DEST;
    }
    *dir = new_dir(fd);
    return *dir ? 0 : QM_R_NO_MEMORY;
}

int qm_plat_dir_open(qm_pdir* dir, const char* name, int create, qm_pdir** sub) {
    if (create && mkdirat(dir->fd, name, 0777) != 0 && errno != EEXIST) {
        int e = errno;
        set_detail(QM_MSG_OP_MKDIR, name, e);
        return create_reason(e);
    }
    int fd = openat(dir->fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        set_detail(QM_MSG_OP_OPEN, name, e);
        return (e == ELOOP || e == ENOTDIR) ? QM_R_NOT_FOLDER : QM_R_CREATE;
    }
    *sub = new_dir(fd);
    return *sub ? 0 : QM_R_NO_MEMORY;
}

void qm_plat_dir_close(qm_pdir* dir) {
    close(dir->fd);
    free(dir);
}

int qm_plat_kind(qm_pdir* dir, const char* name) {
    struct stat st;
    if (fstatat(dir->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return QM_KIND_NONE;
        set_detail(QM_MSG_OP_LOOK_UP, name, errno);
        return QM_KIND_ERROR;
    }
    if (S_ISREG(st.st_mode)) return QM_KIND_FILE;
    if (S_ISDIR(st.st_mode)) return QM_KIND_FOLDER;
    return QM_KIND_OTHER;
}

int qm_plat_free_space(qm_pdir* dir, uint64_t* bytes) {
    struct statvfs sv;
    if (fstatvfs(dir->fd, &sv) != 0) return -1;
    *bytes = (uint64_t)sv.f_bavail * (uint64_t)sv.f_frsize;
    return 0;
}

struct qm_pout {
    int dirfd;
    int fd; /* -1 once closed, the file complete under its temporary name */
    char tmp[40];
};

int qm_plat_out_create(qm_pdir* dir, qm_pout** out) {
    init_once();
    qm_pout* o = malloc(sizeof *o);
    if (!o) return QM_R_NO_MEMORY;
    static unsigned counter;
    for (int attempt = 0; attempt < 100; attempt++) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        snprintf(o->tmp, sizeof o->tmp, ".qmsfx-%ld-%u-%lx.tmp", (long)getpid(), ++counter,
                 (unsigned long)ts.tv_nsec);
        /* Known to the signal handler before it exists: a signal between the two never leaves it. The
         * name is new (O_EXCL), so removing it when the open failed removes nothing of anyone's. */
        temp_live = 0;
        memcpy(temp_name, o->tmp, sizeof temp_name);
        temp_dir = dir->fd;
        temp_live = 1;
        o->fd = openat(dir->fd, o->tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (o->fd >= 0) break;
        temp_live = 0;
        if (errno != EEXIST) break;
    }
    if (o->fd < 0) {
        int e = errno;
        set_detail(QM_MSG_OP_CREATE, qm_msg(QM_MSG_OP_TEMPORARY_FILE), e);
        free(o);
        return create_reason(e);
    }
    o->dirfd = dir->fd;
    *out = o;
    return 0;
}

int qm_plat_out_write(qm_pout* out, const void* buf, size_t n) {
    const char* p = buf;
    while (n > 0) {
        ssize_t w = write(out->fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            int e = w < 0 ? errno : ENOSPC;
            set_detail(QM_MSG_OP_WRITE, NULL, e);
            return write_reason(e);
        }
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

static void drop(qm_pout* out) {
    unlinkat(out->dirfd, out->tmp, 0);
    temp_live = 0;
    free(out);
}

/* Moves the file from to the name to in dir, only while nothing has that name, in one step. */
static int move_new(int dir, const char* from, const char* to) {
    if (renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    /* A file system without that kind of rename (NFS): a new link fails on a taken name too. */
    if (linkat(dir, from, dir, to, 0) == 0) {
        unlinkat(dir, from, 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return -1;
    /* One with neither (some FUSE file systems): the name is looked at right before the rename. */
    struct stat st;
    if (fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return renameat(dir, from, dir, to);
}

int qm_plat_out_commit(qm_pout* out, const char* name, unsigned mode, int64_t mtime, int replace) {
    int r = 0;
    if (out->fd >= 0) {
        /* No setuid, setgid or sticky bit, whatever the archive says. */
        if (fchmod(out->fd, (mode_t)(mode & 0777 & ~the_umask)) != 0) {
            set_detail(QM_MSG_OP_CHMOD, name, errno);
            r = QM_R_WRITE;
        }
        if (r == 0 && mtime >= 0) {
            struct timespec t[2] = {{(time_t)mtime, 0}, {(time_t)mtime, 0}};
            futimens(out->fd, t); /* a time that cannot be set is not a failure of the data */
        }
        if (close(out->fd) != 0 && r == 0) {
            int e = errno;
            set_detail(QM_MSG_OP_CLOSE, name, e);
            r = write_reason(e);
        }
        out->fd = -1;
    }
    if (r == 0 && (replace ? renameat(out->dirfd, out->tmp, out->dirfd, name)
                           : move_new(out->dirfd, out->tmp, name)) != 0) {
        int e = errno;
        set_detail(QM_MSG_OP_RENAME, name, e);
        /* Taken (by a folder too: replacing then fails as in the way): the temporary file stays. */
        if (e == EEXIST) return QM_R_EXISTS;
        r = e == EISDIR ? QM_R_FOLDER_IN_WAY : create_reason(e);
    }
    if (r) {
        drop(out);
        return r;
    }
    temp_live = 0;
    free(out);
    return 0;
}

void qm_plat_out_abort(qm_pout* out) {
    if (out->fd >= 0) close(out->fd);
    drop(out);
}

int qm_plat_makes_links(void) {
    return 1;
}

int qm_plat_link(qm_pdir* dir, const char* name, const char* target, int replace) {
    /* Replacing: what the recipient agreed to replace goes first (a folder stays: unlink refuses it). A
     * name taken again in between makes the link fail; nothing else is removed. */
    if (replace) unlinkat(dir->fd, name, 0);
    if (symlinkat(target, dir->fd, name) == 0) return 0;
    int e = errno;
    set_detail(QM_MSG_OP_CREATE, name, e);
    return e == EEXIST && !replace ? QM_R_EXISTS : create_reason(e);
}

void qm_plat_print(int to_stderr, const char* text) {
    if (to_stderr) fflush(stdout);
    fputs(text, to_stderr ? stderr : stdout);
    if (to_stderr) fflush(stderr);
}

int qm_plat_can_ask(void) {
    return isatty(STDIN_FILENO);
}

int qm_plat_read_line(char* buf, size_t n, int* cut) {
    *cut = 0;
    if (!fgets(buf, (int)n, stdin)) return 0;
    size_t len = strlen(buf);
    if (len + 1 == n && buf[len - 1] != '\n') {
        /* buf is full: the line ends right here, or goes on and is dropped to its end. */
        int c = getchar();
        if (c != '\n' && c != EOF) {
            *cut = 1;
            while ((c = getchar()) != '\n' && c != EOF)
                ;
        }
    }
    if (*cut) len = 0;
    while (len && (buf[len - 1] == '\n' || buf[len - 1] == '\r'))
        len--;
    buf[len] = 0;
    return 1;
}

/* The locale of messages as POSIX orders it: LC_ALL, then LC_MESSAGES, then LANG; the first one set and
 * not empty decides. Japanese for a locale starting with "ja" ("ja_JP.UTF-8", "ja", glibc's alias
 * "japanese"; the output is UTF-8 all the same), English for anything else, C and POSIX included. */
int qm_plat_language(void) {
    static const char* const vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (int i = 0; i < 3; i++) {
        const char* v = getenv(vars[i]);
        if (v && *v && !(v[0] == 'j' && v[1] == 'a')) return QM_LANG_EN;
        if (v && *v) {
            /* The system's own reasons (strerror) in Japanese too where its C library has them, and in
             * UTF-8 like every other text of the module, whatever the locale's code set. */
            setlocale(LC_MESSAGES, "");
            bind_textdomain_codeset("libc", "UTF-8");
            return QM_LANG_JA;
        }
    }
    return QM_LANG_EN;
}

const char* qm_plat_program_name(const char* argv0) {
    if (!argv0 || !*argv0) return "sfx";
    const char* slash = strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}
