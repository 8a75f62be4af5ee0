/* The extractor modules' platform layer on Windows: wide-character file APIs throughout, names converted
 * from UTF-8 to UTF-16. Folders are walked one component at a time from the destination; a component that
 * is a reparse point (a link or junction) is never entered. */
#include "sfx_win32.h"
#include "sfx_extract.h"
#include "sfx_platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* One buffer for the whole module: a later failure overwrites it, and out-of-memory returns leave
   the earlier text in place. */
static char detail[512];

static void set_detail(const char* what, DWORD err) {
    wchar_t msg[256];
    char text[400] = "";
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, err, 0, msg, 256,
                       NULL)) {
        WideCharToMultiByte(CP_UTF8, 0, msg, -1, text, sizeof text, NULL, NULL);
        size_t n = strlen(text);
        /* System messages end in a line break, which would split the one-line detail. */
        while (n && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' '))
            text[--n] = 0;
    }
    snprintf(detail, sizeof detail, "%s: %s (error %lu)", what, text, (unsigned long)err);
}

const char* qm_plat_detail(void) {
    return detail;
}

static int is_disk_full(DWORD e) {
    return e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL;
}

/* The first call measures, counting the terminator because the length is given as -1: "a" gives n
   = 2. The caller frees the result; NULL means that the conversion or the allocation failed. */
wchar_t* qm_win_wide(const char* utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, NULL, 0);
    wchar_t* w = n > 0 ? malloc((size_t)n * sizeof *w) : NULL;
    if (w) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w, n);
    return w;
}

char* qm_win_utf8(const wchar_t* wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
    char* s = n > 0 ? malloc((size_t)n) : NULL;
    if (s) WideCharToMultiByte(CP_UTF8, 0, wide, -1, s, n, NULL, NULL);
    return s;
}

/* dir + "\" + name, newly allocated. */
static wchar_t* join(const wchar_t* dir, const wchar_t* name) {
    size_t a = wcslen(dir), b = wcslen(name);
    wchar_t* p = malloc((a + b + 2) * sizeof *p);
    if (!p) return NULL;
    memcpy(p, dir, a * sizeof *p);
    size_t at = a;
    /* A root such as "C:\" already ends in a separator, so "C:\" and "x" give "C:\x". The two
       extra characters allocated are for this separator and the terminator. */
    if (a && dir[a - 1] != L'\\' && dir[a - 1] != L'/') p[at++] = L'\\';
    memcpy(p + at, name, (b + 1) * sizeof *p);
    return p;
}

struct qm_pself {
    HANDLE h;
};

int qm_plat_self_open(qm_pself** self, uint64_t* size) {
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(NULL, path, sizeof path / sizeof path[0]);
    /* A path that does not fit is cut and reported with the full buffer size, so that value counts
       as failure too. */
    if (n == 0 || n >= sizeof path / sizeof path[0]) {
        set_detail("GetModuleFileName", GetLastError());
        return QM_R_SELF_UNREADABLE;
    }
    /* Other programs may read, rename or delete the file meanwhile, but write sharing is left out,
       so none can open it for writing. */
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    LARGE_INTEGER len;
    if (h == INVALID_HANDLE_VALUE || !GetFileSizeEx(h, &len)) {
        set_detail("open the program file", GetLastError());
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return QM_R_SELF_UNREADABLE;
    }
    *self = malloc(sizeof **self);
    if (!*self) {
        CloseHandle(h);
        return QM_R_NO_MEMORY;
    }
    (*self)->h = h;
    *size = (uint64_t)len.QuadPart;
    return 0;
}

/* Returns the bytes read, fewer than n at the end of the file, or -1 on error. long has 32 bits on
   Windows, so n must stay below 2 GB for the count to fit. */
long qm_plat_self_read(qm_pself* self, uint64_t offset, void* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        /* On a handle opened for synchronous use, OVERLAPPED just gives the position, so no seek
           is needed. Offset 5368709120 (5 GB) splits into OffsetHigh 1 and Offset 0x40000000. */
        OVERLAPPED ov;
        memset(&ov, 0, sizeof ov);
        uint64_t at = offset + done;
        ov.Offset = (DWORD)at;
        ov.OffsetHigh = (DWORD)(at >> 32);
        /* ReadFile takes a 32-bit count, so larger requests go in pieces of at most 1 GB. */
        DWORD want = (DWORD)(n - done > (1u << 30) ? (1u << 30) : n - done), got = 0;
        if (!ReadFile(self->h, (char*)buf + done, want, &got, &ov)) {
            DWORD e = GetLastError();
            if (e == ERROR_HANDLE_EOF) break;
            set_detail("read the program file", e);
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return (long)done;
}

void qm_plat_self_close(qm_pself* self) {
    CloseHandle(self->h);
    free(self);
}

struct qm_pdir {
    wchar_t* path;
};

/* Takes ownership of path even when it fails, so callers must not free it afterwards. A NULL path
   simply gives NULL. */
static qm_pdir* new_dir(wchar_t* path) {
    qm_pdir* d = path ? malloc(sizeof *d) : NULL;
    if (!d) {
        free(path);
        return NULL;
    }
    d->path = path;
    return d;
}

int qm_plat_dest_open(const char* path, qm_pdir** dir) {
    wchar_t* w = qm_win_wide(path ? path : ".");
    if (!w) return QM_R_NO_MEMORY;
    /* Create the folder and its parents: the user chose this path, so links in it are followed. */
    size_t len = wcslen(w);
    /* The loop runs through the terminator so that the last component is created too. For "C:\a\b"
       it skips i = 2 (after the colon), creates "C:\a" at 4 and "C:\a\b" at 6, cutting the string
       there and restoring it. */
    for (size_t i = 1; i <= len; i++) {
        if (w[i] != L'\\' && w[i] != L'/' && w[i] != 0) continue;
        if (i >= 1 && w[i - 1] == L':') continue; /* "C:" itself */
        wchar_t c = w[i];
        w[i] = 0;
        if (!CreateDirectoryW(w, NULL)) {
            DWORD e = GetLastError();
            /* A parent may exist and still refuse creation, as a drive root can, so denied access
               is passed over here; the attribute check after the loop decides. */
            if (e != ERROR_ALREADY_EXISTS && e != ERROR_ACCESS_DENIED) {
                set_detail("create the destination folder", e);
                free(w);
                return is_disk_full(e) ? QM_R_DISK_FULL : QM_R_DEST;
            }
        }
        w[i] = c;
    }
    DWORD attr = GetFileAttributesW(w);
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY)) {
        set_detail("open the destination folder",
                   attr == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY);
        free(w);
        return QM_R_DEST;
    }
    *dir = new_dir(w);
    return *dir ? 0 : QM_R_NO_MEMORY;
}

/* An existing folder is accepted with create set, but the checks below apply to it just the same.
   On success the caller owns *sub and closes it with qm_plat_dir_close. */
int qm_plat_dir_open(qm_pdir* dir, const char* name, int create, qm_pdir** sub) {
    wchar_t* wn = qm_win_wide(name);
    wchar_t* p = wn ? join(dir->path, wn) : NULL;
    free(wn);
    if (!p) return QM_R_NO_MEMORY;
    if (create && !CreateDirectoryW(p, NULL)) {
        DWORD e = GetLastError();
        if (e != ERROR_ALREADY_EXISTS) {
            set_detail("create folder", e);
            free(p);
            return is_disk_full(e) ? QM_R_DISK_FULL : QM_R_CREATE;
        }
    }
    /* This reads the attributes of a link itself, not of its target, which is why the reparse flag
       can be seen. A junction carries the folder flag as well, so testing for a folder alone would
       let it through. */
    DWORD attr = GetFileAttributesW(p);
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY) ||
        (attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
        set_detail("open folder", attr == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY);
        free(p);
        return attr == INVALID_FILE_ATTRIBUTES ? QM_R_CREATE : QM_R_NOT_FOLDER;
    }
    *sub = new_dir(p);
    return *sub ? 0 : QM_R_NO_MEMORY;
}

void qm_plat_dir_close(qm_pdir* dir) {
    free(dir->path);
    free(dir);
}

int qm_plat_kind(qm_pdir* dir, const char* name) {
    wchar_t* wn = qm_win_wide(name);
    wchar_t* p = wn ? join(dir->path, wn) : NULL;
    free(wn);
    if (!p) return QM_KIND_OTHER;
    DWORD attr = GetFileAttributesW(p);
    free(p);
    if (attr == INVALID_FILE_ATTRIBUTES) {
        DWORD e = GetLastError();
        /* Just these two errors mean that the name is free; others are reported, so that a failed
           lookup isn't taken for an absent file. */
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return QM_KIND_NONE;
        set_detail("look up", e); /* a name too long, no permission...: said as it is */
        return QM_KIND_ERROR;
    }
    /* Must come before the folder test, since links to folders have both flags. */
    if (attr & FILE_ATTRIBUTE_REPARSE_POINT) return QM_KIND_OTHER;
    return (attr & FILE_ATTRIBUTE_DIRECTORY) ? QM_KIND_FOLDER : QM_KIND_FILE;
}

int qm_plat_free_space(qm_pdir* dir, uint64_t* bytes) {
    ULARGE_INTEGER avail;
    /* The first figure is what the current user may use, so it respects disk quotas. */
    if (!GetDiskFreeSpaceExW(dir->path, &avail, NULL, NULL)) return -1;
    *bytes = avail.QuadPart;
    return 0;
}

/* tmp is owned, while dir is borrowed from the qm_pdir: that folder must stay open until the
   output is committed. */
struct qm_pout {
    HANDLE h;
    wchar_t* dir;
    wchar_t* tmp;
};

/* The file being written, removed if the console is closed or Ctrl+C ends the program. */
static wchar_t* volatile live_temp;

static BOOL WINAPI on_console_event(DWORD type) {
    (void)type;
    wchar_t* t = live_temp;
    if (t) DeleteFileW(t);
    /* FALSE passes the event on to the next handler; the default one ends the program. */
    return FALSE;
}

int qm_plat_out_create(qm_pdir* dir, qm_pout** out) {
    static int handler;
    /* The result is kept as 1 or -1, both nonzero, so registration is tried once per run. */
    if (!handler) handler = SetConsoleCtrlHandler(on_console_event, TRUE) ? 1 : -1;
    qm_pout* o = calloc(1, sizeof *o);
    if (!o) return QM_R_NO_MEMORY;
    static unsigned counter;
    DWORD e = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        wchar_t name[64];
        swprintf(name, 64, L".qmsfx-%lu-%u-%lu.tmp", (unsigned long)GetCurrentProcessId(), ++counter,
                 (unsigned long)GetTickCount());
        free(o->tmp);
        o->tmp = join(dir->path, name);
        if (!o->tmp) break;
        /* CREATE_NEW fails if the name exists, so no file is overwritten; the loop then tries
           again with a higher counter. The file is made in the destination folder so that the
           final rename stays on one volume. Nothing is shared, so it can't be opened again until
           closed. */
        o->h = CreateFileW(o->tmp, GENERIC_WRITE | DELETE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (o->h != INVALID_HANDLE_VALUE) break;
        e = GetLastError();
        if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) break;
    }
    if (!o->tmp || o->h == INVALID_HANDLE_VALUE) {
        set_detail("create a temporary file", e);
        free(o->tmp);
        free(o);
        return is_disk_full(e) ? QM_R_DISK_FULL : QM_R_CREATE;
    }
    o->dir = dir->path;
    /* There is a single slot, so keep one output open at a time. */
    live_temp = o->tmp;
    *out = o;
    return 0;
}

/* On failure the output stays open and still belongs to the caller, who ends it with
   qm_plat_out_abort. */
int qm_plat_out_write(qm_pout* out, const void* buf, size_t n) {
    const char* p = buf;
    while (n > 0) {
        DWORD chunk = n > (1u << 30) ? (1u << 30) : (DWORD)n, wrote = 0;
        /* A successful call that wrote nothing counts as failure, or the loop would never end. */
        if (!WriteFile(out->h, p, chunk, &wrote, NULL) || wrote == 0) {
            DWORD e = GetLastError();
            set_detail("write", e);
            return is_disk_full(e) ? QM_R_DISK_FULL : QM_R_WRITE;
        }
        p += wrote;
        n -= wrote;
    }
    return 0;
}

/* Call it with the handle already closed: the file was opened without sharing, so deleting it
   while open would fail. */
static void drop(qm_pout* out) {
    DeleteFileW(out->tmp);
    live_temp = NULL;
    free(out->tmp);
    free(out);
}

/* Sets the time, closes, then renames, in that order: the time needs the open handle and the
   rename needs it closed. The output is used up whether this succeeds or fails, so don't abort it
   afterwards. */
int qm_plat_out_commit(qm_pout* out, const char* name, unsigned mode, int64_t mtime) {
    (void)mode; /* Windows files have no permission bits to carry over */
    int r = 0;
    /* A negative mtime means none is known, and the file keeps the time of writing. */
    if (mtime >= 0) {
        /* Unix seconds to FILETIME (100 ns units since 1601). */
        uint64_t ft = ((uint64_t)mtime + 11644473600ull) * 10000000ull;
        /* For mtime 0 the value is 116444736000000000, handed over as two 32-bit halves. */
        FILETIME t = {(DWORD)ft, (DWORD)(ft >> 32)};
        SetFileTime(out->h, NULL, NULL, &t); /* a time that cannot be set is not a failure of the data */
    }
    if (!CloseHandle(out->h)) {
        DWORD e = GetLastError();
        set_detail("close", e);
        r = is_disk_full(e) ? QM_R_DISK_FULL : QM_R_WRITE;
    }
    wchar_t* wn = qm_win_wide(name);
    wchar_t* final = wn ? join(out->dir, wn) : NULL;
    free(wn);
    if (r == 0 && !final) r = QM_R_NO_MEMORY;
    /* An existing file of that name is replaced, and only now, once the data is fully written and
       closed; until then it stays untouched. */
    if (r == 0 && !MoveFileExW(out->tmp, final, MOVEFILE_REPLACE_EXISTING)) {
        DWORD e = GetLastError();
        set_detail("rename", e);
        r = is_disk_full(e) ? QM_R_DISK_FULL : QM_R_CREATE;
    }
    free(final);
    if (r) {
        drop(out);
        return r;
    }
    live_temp = NULL;
    free(out->tmp);
    free(out);
    return 0;
}

void qm_plat_out_abort(qm_pout* out) {
    CloseHandle(out->h);
    drop(out);
}

/* Console: UTF-16 to a real console, UTF-8 bytes to a pipe or a file. */
void qm_plat_print(int to_stderr, const char* text) {
    HANDLE h = GetStdHandle(to_stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    /* A program without a console may have no standard handle; the text is then dropped. */
    if (h == NULL || h == INVALID_HANDLE_VALUE) return;
    DWORD mode, done;
    if (GetConsoleMode(h, &mode)) {
        wchar_t* w = qm_win_wide(text);
        if (w) WriteConsoleW(h, w, (DWORD)wcslen(w), &done, NULL);
        free(w);
    } else {
        WriteFile(h, text, (DWORD)strlen(text), &done, NULL);
    }
}

/* Fails when input comes from a pipe or a file, where nobody could answer a question. */
int qm_plat_can_ask(void) {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

int qm_plat_read_line(char* buf, size_t n) {
    wchar_t w[128];
    DWORD got = 0;
    /* Reads at most 127 units so that w[got] has room for the terminator. The line break stays in
       the text, and the rest of a longer line is left for the next read. */
    if (!ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), w, 127, &got, NULL) || got == 0) return 0;
    w[got] = 0;
    /* Gives 0 if buf is too small; 127 units need at most 382 bytes with the terminator. */
    return WideCharToMultiByte(CP_UTF8, 0, w, -1, buf, (int)n, NULL, NULL) > 0;
}

/* Points into argv0 rather than to a copy: "C:\x\setup.exe" gives "setup.exe". Both separators
   count, and a missing or empty argv0 gives "sfx". */
const char* qm_plat_program_name(const char* argv0) {
    if (!argv0 || !*argv0) return "sfx";
    const char* p = argv0 + strlen(argv0);
    while (p > argv0 && p[-1] != '\\' && p[-1] != '/')
        p--;
    return p;
}
