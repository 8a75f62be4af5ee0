/* The extractor modules' platform layer on Windows: wide-character file APIs throughout, names converted
 * from UTF-8 to UTF-16. Folders are walked one component at a time from the destination; a component that
 * is a reparse point (a link or junction) is never entered.
 *
 * Every folder in use is held open (a handle that does not share deletion, so no one can rename, delete or
 * replace it by a link while it is held), together with every folder above it up to the destination. Where
 * a file system or another system ignores that, the folder's path is checked against its handle (same
 * volume and file index, no reparse point) before a file is created in it, a folder opened in it, or a
 * finished file renamed into it: a folder replaced during the extraction stops it, and nothing is written
 * through the path it now names. */
#include "extract_win32.h"
#include "extract_msg.h"
#include "extract_platform.h"
#include "extract_run.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static char detail[512];

/* "what: the system's reason (error N)"; what: a QM_MSG_WOP_* message. */
static void set_detail(int what, DWORD err) {
    wchar_t msg[256];
    char text[400] = "";
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, err, 0, msg, 256,
                       NULL)) {
        WideCharToMultiByte(CP_UTF8, 0, msg, -1, text, sizeof text, NULL, NULL);
        size_t n = strlen(text);
        while (n && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' '))
            text[--n] = 0;
    }
    snprintf(detail, sizeof detail, qm_msg(QM_MSG_WOP_ERROR), qm_msg(what), text, (unsigned long)err);
}

const char* qm_plat_detail(void) {
    return detail;
}

static int is_disk_full(DWORD e) {
    return e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL;
}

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
    if (n == 0 || n >= sizeof path / sizeof path[0]) {
        set_detail(QM_MSG_WOP_FIND_SELF, GetLastError());
        return QM_R_SELF_UNREADABLE;
    }
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    LARGE_INTEGER len;
    if (h == INVALID_HANDLE_VALUE || !GetFileSizeEx(h, &len)) {
        set_detail(QM_MSG_WOP_OPEN_SELF, GetLastError());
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

long qm_plat_self_read(qm_pself* self, uint64_t offset, void* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        OVERLAPPED ov;
        memset(&ov, 0, sizeof ov);
        uint64_t at = offset + done;
        ov.Offset = (DWORD)at;
        ov.OffsetHigh = (DWORD)(at >> 32);
        DWORD want = (DWORD)(n - done > (1u << 30) ? (1u << 30) : n - done), got = 0;
        if (!ReadFile(self->h, (char*)buf + done, want, &got, &ov)) {
            DWORD e = GetLastError();
            if (e == ERROR_HANDLE_EOF) break;
            set_detail(QM_MSG_WOP_READ_SELF, e);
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
    HANDLE h;                      /* held open: not renamed or deleted while in use */
    BY_HANDLE_FILE_INFORMATION id; /* what the path must still name                 */
    struct qm_pdir* parent;        /* held as long as this one is                    */
    int refs;
    int is_dest; /* the user's own folder: its path may go through links */
};

/* Opens the folder at path itself (never what a reparse point there leads to, unless follow is set: the
 * user's own destination). 0, or a QM_R_* reason. */
static int open_folder(const wchar_t* path, DWORD share, int follow, HANDLE* h,
                       BY_HANDLE_FILE_INFORMATION* info) {
    *h = CreateFileW(path, FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE, share, NULL,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                     NULL);
    if (*h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        set_detail(QM_MSG_WOP_OPEN_FOLDER, e);
        return e == ERROR_DIRECTORY ? QM_R_NOT_FOLDER : QM_R_CREATE;
    }
    if (!GetFileInformationByHandle(*h, info) || !(info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (!follow && (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
        set_detail(QM_MSG_WOP_OPEN_FOLDER, ERROR_DIRECTORY);
        CloseHandle(*h);
        *h = INVALID_HANDLE_VALUE;
        return QM_R_NOT_FOLDER;
    }
    return 0;
}

/* 1 when d's path still names the folder d holds. */
static int still_there(const qm_pdir* d) {
    HANDLE h;
    BY_HANDLE_FILE_INFORMATION now;
    if (open_folder(d->path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, d->is_dest, &h, &now) !=
        0)
        return 0;
    CloseHandle(h);
    return now.dwVolumeSerialNumber == d->id.dwVolumeSerialNumber &&
           now.nFileIndexHigh == d->id.nFileIndexHigh && now.nFileIndexLow == d->id.nFileIndexLow;
}

static int replaced(const qm_pdir* d) {
    if (still_there(d)) return 0;
    char* p = qm_win_utf8(d->path);
    snprintf(detail, sizeof detail, "%.300s", p ? p : "a folder");
    free(p);
    return QM_R_REPLACED;
}

static int new_dir(wchar_t* path, qm_pdir* parent, qm_pdir** out) {
    qm_pdir* d = path ? calloc(1, sizeof *d) : NULL;
    if (!d) {
        free(path);
        return QM_R_NO_MEMORY;
    }
    d->is_dest = parent == NULL;
    /* Shared for reading and writing only: deleting or renaming it fails while it is held. */
    int r = open_folder(path, FILE_SHARE_READ | FILE_SHARE_WRITE, d->is_dest, &d->h, &d->id);
    if (r) {
        free(path);
        free(d);
        return r;
    }
    d->path = path;
    d->refs = 1;
    d->parent = parent;
    if (parent) parent->refs++;
    *out = d;
    return 0;
}

int qm_plat_dest_open(const char* path, qm_pdir** dir) {
    wchar_t* w = qm_win_wide(path ? path : ".");
    if (!w) return QM_R_NO_MEMORY;
    /* Create the folder and its parents: the user chose this path, so links in it are followed. */
    size_t len = wcslen(w);
    for (size_t i = 1; i <= len; i++) {
        if (w[i] != L'\\' && w[i] != L'/' && w[i] != 0) continue;
        if (i >= 1 && w[i - 1] == L':') continue; /* "C:" itself */
        wchar_t c = w[i];
        w[i] = 0;
        if (!CreateDirectoryW(w, NULL)) {
            DWORD e = GetLastError();
            if (e != ERROR_ALREADY_EXISTS && e != ERROR_ACCESS_DENIED) {
                set_detail(QM_MSG_WOP_CREATE_DEST, e);
                free(w);
                return is_disk_full(e) ? QM_R_DISK_FULL : QM_R_DEST;
            }
        }
        w[i] = c;
    }
    DWORD attr = GetFileAttributesW(w);
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY)) {
        set_detail(QM_MSG_WOP_OPEN_DEST, attr == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY);
        free(w);
        return QM_R_DEST;
    }
    /* The user's own path may go through a link: the folder it leads to is held from now on. */
    int r = new_dir(w, NULL, dir);
    return r == QM_R_NO_MEMORY ? r : r ? QM_R_DEST : 0;
}

int qm_plat_dir_open(qm_pdir* dir, const char* name, int create, qm_pdir** sub) {
    int r = replaced(dir);
    if (r) return r;
    wchar_t* wn = qm_win_wide(name);
    wchar_t* p = wn ? join(dir->path, wn) : NULL;
    free(wn);
    if (!p) return QM_R_NO_MEMORY;
    if (create && !CreateDirectoryW(p, NULL)) {
        DWORD e = GetLastError();
        if (e != ERROR_ALREADY_EXISTS) {
            set_detail(QM_MSG_WOP_CREATE_FOLDER, e);
            free(p);
            return is_disk_full(e) ? QM_R_DISK_FULL : QM_R_CREATE;
        }
    }
    DWORD attr = GetFileAttributesW(p);
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY) ||
        (attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
        set_detail(QM_MSG_WOP_OPEN_FOLDER,
                   attr == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY);
        free(p);
        return attr == INVALID_FILE_ATTRIBUTES ? QM_R_CREATE : QM_R_NOT_FOLDER;
    }
    r = new_dir(p, dir, sub);
    /* Opened through the parent's path: that path must still have named the parent. */
    if (r == 0 && (r = replaced(dir)) != 0) {
        qm_plat_dir_close(*sub);
        *sub = NULL;
    }
    return r;
}

void qm_plat_dir_close(qm_pdir* dir) {
    while (dir && --dir->refs == 0) {
        qm_pdir* parent = dir->parent;
        CloseHandle(dir->h);
        free(dir->path);
        free(dir);
        dir = parent;
    }
}

int qm_plat_kind(qm_pdir* dir, const char* name) {
    wchar_t* wn = qm_win_wide(name);
    wchar_t* p = wn ? join(dir->path, wn) : NULL;
    if (!p) {
        free(wn);
        return QM_KIND_OTHER;
    }
    DWORD attr = GetFileAttributesW(p);
    if (attr == INVALID_FILE_ATTRIBUTES) {
        free(wn);
        free(p);
        DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return QM_KIND_NONE;
        set_detail(QM_MSG_WOP_LOOK_UP, e); /* a name too long, no permission...: said as it is */
        return QM_KIND_ERROR;
    }
    if (attr & FILE_ATTRIBUTE_REPARSE_POINT) {
        free(wn);
        free(p);
        return QM_KIND_OTHER;
    }
    int kind = (attr & FILE_ATTRIBUTE_DIRECTORY) ? QM_KIND_FOLDER : QM_KIND_FILE;
    /* The name may reach the file only as its 8.3 alias (LONGNA~1.TXT for longname1.txt): then the file on
     * the disk is another one, named by its own long name. */
    WIN32_FIND_DATAW fd;
    HANDLE f = kind == QM_KIND_FILE ? FindFirstFileW(p, &fd) : INVALID_HANDLE_VALUE;
    if (f != INVALID_HANDLE_VALUE) {
        FindClose(f);
        if (CompareStringOrdinal(fd.cFileName, -1, wn, -1, TRUE) != CSTR_EQUAL) {
            WideCharToMultiByte(CP_UTF8, 0, fd.cFileName, -1, detail, sizeof detail, NULL, NULL);
            kind = QM_KIND_ALIAS;
        }
    }
    free(wn);
    free(p);
    return kind;
}

int qm_plat_free_space(qm_pdir* dir, uint64_t* bytes) {
    ULARGE_INTEGER avail;
    if (!GetDiskFreeSpaceExW(dir->path, &avail, NULL, NULL)) return -1;
    *bytes = avail.QuadPart;
    return 0;
}

struct qm_pout {
    HANDLE h;
    qm_pdir* dir; /* held until the file is renamed or removed */
    wchar_t* tmp;
};

/* The file being written, removed if the console is closed or Ctrl+C ends the program. */
static wchar_t* volatile live_temp;

static BOOL WINAPI on_console_event(DWORD type) {
    (void)type;
    wchar_t* t = live_temp;
    if (t) DeleteFileW(t);
    return FALSE;
}

int qm_plat_out_create(qm_pdir* dir, qm_pout** out) {
    static int handler;
    if (!handler) handler = SetConsoleCtrlHandler(on_console_event, TRUE) ? 1 : -1;
    int r = replaced(dir);
    if (r) return r;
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
        o->h = CreateFileW(o->tmp, GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, NULL, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, NULL);
        if (o->h != INVALID_HANDLE_VALUE) break;
        e = GetLastError();
        if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) break;
    }
    if (!o->tmp || o->h == INVALID_HANDLE_VALUE) {
        set_detail(QM_MSG_WOP_CREATE_TEMPORARY, e);
        free(o->tmp);
        free(o);
        return is_disk_full(e) ? QM_R_DISK_FULL : QM_R_CREATE;
    }
    o->dir = dir;
    dir->refs++;
    live_temp = o->tmp;
    *out = o;
    return 0;
}

int qm_plat_out_write(qm_pout* out, const void* buf, size_t n) {
    const char* p = buf;
    while (n > 0) {
        DWORD chunk = n > (1u << 30) ? (1u << 30) : (DWORD)n, wrote = 0;
        if (!WriteFile(out->h, p, chunk, &wrote, NULL) || wrote == 0) {
            DWORD e = GetLastError();
            set_detail(QM_MSG_WOP_WRITE, e);
            return is_disk_full(e) ? QM_R_DISK_FULL : QM_R_WRITE;
        }
        p += wrote;
        n -= wrote;
    }
    return 0;
}

/* Removes the temporary file (its handle may still be open). When its folder's path no longer names the
 * folder, the path is not used: the data is cut off through the handle and the file removed by it. */
static void drop(qm_pout* out) {
    if (out->h != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER zero = {0};
        FILE_DISPOSITION_INFO del = {TRUE};
        if (SetFilePointerEx(out->h, zero, NULL, FILE_BEGIN)) SetEndOfFile(out->h);
        SetFileInformationByHandle(out->h, FileDispositionInfo, &del, sizeof del);
        CloseHandle(out->h);
        out->h = INVALID_HANDLE_VALUE;
    }
    if (still_there(out->dir)) DeleteFileW(out->tmp);
    live_temp = NULL;
    qm_plat_dir_close(out->dir);
    free(out->tmp);
    free(out);
}

int qm_plat_out_commit(qm_pout* out, const char* name, unsigned mode, int64_t mtime, int replace) {
    (void)mode; /* Windows files have no permission bits to carry over */
    int r = 0;
    if (out->h != INVALID_HANDLE_VALUE) {
        if (mtime >= 0) {
            /* Unix seconds to FILETIME (100 ns units since 1601). */
            uint64_t ft = ((uint64_t)mtime + 11644473600ull) * 10000000ull;
            FILETIME t = {(DWORD)ft, (DWORD)(ft >> 32)};
            SetFileTime(out->h, NULL, NULL, &t); /* a time that cannot be set is not a failure of the data */
        }
        if (!FlushFileBuffers(out->h)) {
            DWORD e = GetLastError();
            set_detail(QM_MSG_WOP_CLOSE, e);
            r = is_disk_full(e) ? QM_R_DISK_FULL : QM_R_WRITE;
        }
    }
    /* Renamed by path only while the folder's path still names the folder the file was written in. */
    if (r == 0) r = replaced(out->dir);
    if (r) {
        drop(out);
        return r;
    }
    if (out->h != INVALID_HANDLE_VALUE) {
        if (!CloseHandle(out->h)) {
            DWORD e = GetLastError();
            set_detail(QM_MSG_WOP_CLOSE, e);
            r = is_disk_full(e) ? QM_R_DISK_FULL : QM_R_WRITE;
        }
        out->h = INVALID_HANDLE_VALUE;
    }
    wchar_t* wn = qm_win_wide(name);
    wchar_t* final = wn ? join(out->dir->path, wn) : NULL;
    free(wn);
    if (r == 0 && !final) r = QM_R_NO_MEMORY;
    /* Without replace, a name taken meanwhile makes the move fail: nothing that appeared is replaced. */
    if (r == 0 && !MoveFileExW(out->tmp, final, replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
        DWORD e = GetLastError();
        set_detail(QM_MSG_WOP_RENAME, e);
        if (!replace && (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS)) {
            DWORD at = GetFileAttributesW(final);
            if (at == INVALID_FILE_ATTRIBUTES || !(at & FILE_ATTRIBUTE_DIRECTORY)) {
                free(final);
                return QM_R_EXISTS; /* the temporary file stays for the answer */
            }
            r = QM_R_FOLDER_IN_WAY;
        } else {
            r = is_disk_full(e) ? QM_R_DISK_FULL : QM_R_CREATE;
        }
    }
    free(final);
    if (r) {
        drop(out);
        return r;
    }
    live_temp = NULL;
    qm_plat_dir_close(out->dir);
    free(out->tmp);
    free(out);
    return 0;
}

void qm_plat_out_abort(qm_pout* out) {
    drop(out);
}

/* Links need a privilege most users lack: the module makes none and says so once. */
int qm_plat_makes_links(void) {
    return 0;
}

int qm_plat_link(qm_pdir* dir, const char* name, const char* target, int replace) {
    (void)dir, (void)name, (void)target, (void)replace;
    return QM_R_LINK;
}

/* Console: UTF-16 to a real console. To a pipe or a file, bytes in the console's code page, as the
 * system's own console programs write them and as cmd and PowerShell read them back: CP932 on a Japanese
 * system, UTF-8 after "chcp 65001"; without a console, the ANSI code page. A character that code page
 * lacks is written as %XX (its UTF-8 bytes), as names are escaped. */
void qm_plat_print(int to_stderr, const char* text) {
    HANDLE h = GetStdHandle(to_stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (h == NULL || h == INVALID_HANDLE_VALUE) return;
    DWORD mode, done;
    UINT cp = GetConsoleOutputCP();
    if (cp == 0) cp = GetACP();
    int console = GetConsoleMode(h, &mode) != 0;
    if (!console && cp == CP_UTF8) {
        WriteFile(h, text, (DWORD)strlen(text), &done, NULL);
        return;
    }
    wchar_t* w = qm_win_wide(text);
    if (!w) return;
    if (console) {
        WriteConsoleW(h, w, (DWORD)wcslen(w), &done, NULL);
    } else {
        /* Character by character: one the code page lacks is written as %XX of its UTF-8 bytes, never as a
         * look-alike ("COM¹" is not "COM1") or as '?'. */
        static const char hex[] = "0123456789ABCDEF";
        size_t n = wcslen(w), o = 0;
        char* b = malloc(n * 12 + 1);
        for (size_t i = 0; b && i < n;) {
            int k = w[i] >= 0xD800 && w[i] <= 0xDBFF && i + 1 < n ? 2 : 1;
            char mb[16];
            BOOL lost = FALSE;
            int m = WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, w + i, k, mb, sizeof mb, NULL, &lost);
            if (m <= 0) m = WideCharToMultiByte(cp, 0, w + i, k, mb, sizeof mb, NULL, &lost);
            if (m > 0 && !lost) {
                memcpy(b + o, mb, (size_t)m);
                o += (size_t)m;
            } else {
                m = WideCharToMultiByte(CP_UTF8, 0, w + i, k, mb, sizeof mb, NULL, NULL);
                for (int j = 0; j < m; j++) {
                    b[o++] = '%';
                    b[o++] = hex[(unsigned char)mb[j] >> 4];
                    b[o++] = hex[(unsigned char)mb[j] & 15];
                }
            }
            i += (size_t)k;
        }
        if (b) WriteFile(h, b, (DWORD)o, &done, NULL);
        free(b);
    }
    free(w);
}

/* Japanese on a Japanese system: the console's code page (the window module has no console: the system's
 * ANSI code page) is 932, or the user's display language is Japanese. */
int qm_plat_language(void) {
    UINT cp = GetConsoleOutputCP();
    if (cp == 0) cp = GetACP();
    return cp == 932 || PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE ? QM_LANG_JA : QM_LANG_EN;
}

int qm_plat_can_ask(void) {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

int qm_plat_read_line(char* buf, size_t n, int* cut) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    wchar_t w[128];
    DWORD got = 0;
    *cut = 0;
    if (!ReadConsoleW(in, w, 127, &got, NULL) || got == 0) return 0;
    w[got] = 0;
    /* The console hands a long line over 127 characters at a time: the rest is read and dropped. */
    if (!wcschr(w, L'\n')) {
        wchar_t rest[128];
        DWORD more = 0;
        while (ReadConsoleW(in, rest, 127, &more, NULL) && more > 0) {
            *cut = 1;
            if (wmemchr(rest, L'\n', more)) break;
        }
    }
    size_t len = wcslen(w);
    while (len && (w[len - 1] == L'\n' || w[len - 1] == L'\r'))
        w[--len] = 0;
    if (!*cut && WideCharToMultiByte(CP_UTF8, 0, w, -1, buf, (int)n, NULL, NULL) <= 0) *cut = 1;
    if (*cut) buf[0] = 0;
    return 1;
}

const char* qm_plat_program_name(const char* argv0) {
    if (!argv0 || !*argv0) return "sfx";
    const char* p = argv0 + strlen(argv0);
    while (p > argv0 && p[-1] != '\\' && p[-1] != '/')
        p--;
    return p;
}
