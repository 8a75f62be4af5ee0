/* SFXW16.BIN: the Win16 extractor module, a 16-bit Windows program (Windows 3.1 or later, 386 or later).
 *
 *   FOO.EXE [-d DIR] [-y]                 a window: destination, Extract, progress, the final list
 *   FOO.EXE /S [-d DIR] [-y] [-r FILE]    silent: extracts, writes the result to FILE (default: the
 *                                         program's own path with the extension .LOG)
 *
 * The extraction is the 16-bit extractor the DOS module runs too (archivers/modules/dos/extract16.c and the
 * units it uses); this file is its host under Windows (extract16.h): the window, the questions, far memory,
 * the program's own path, where messages go and the options of the silent form. Windows is called through
 * start.S's thunk (w16.h). */
#include <string.h>

#include "dos.h"
#include "dosname.h"
#include "extract16.h"
#include "extract_msg.h"
#include "extract_run.h"
#include "lzh_header.h"
#include "w16.h"

#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_SETFONT 0x0030
#define WM_COMMAND 0x0111
#define WS_OVERLAPPED_CAPTION 0x00C00000UL
#define WS_SYSMENU 0x00080000UL
#define WS_MINIMIZEBOX 0x00020000UL
#define WS_CHILD 0x40000000UL
#define WS_VISIBLE 0x10000000UL
#define WS_BORDER 0x00800000UL
#define WS_TABSTOP 0x00010000UL
#define ES_AUTOHSCROLL 0x0080UL
#define BS_DEFPUSHBUTTON 0x0001UL
#define MB_OK 0x0000
#define MB_YESNO 0x0004
#define MB_ICONSTOP 0x0010
#define MB_ICONQUESTION 0x0020
#define MB_ICONINFORMATION 0x0040
#define MB_DEFBUTTON2 0x0100
#define IDYES 6
#define PM_REMOVE 1
#define GMEM_FIXED_ZERO 0x0040
#define OFN_HIDEREADONLY 0x0004UL
#define OFN_PATHMUSTEXIST 0x0800UL
#define IDC_ARROW 32512UL
#define COLOR_BTNFACE 15
#define CW_USEDEFAULT 0x8000

#define ID_DEST 101
#define ID_BROWSE 102
#define ID_STATUS 103
#define ID_EXTRACT 104
#define ID_CANCEL 105

typedef struct __attribute__((packed)) wndclass16 {
    uint16_t style;
    uint32_t wndproc;
    int16_t cls_extra, wnd_extra;
    uint16_t instance, icon, cursor, background;
    uint32_t menu_name, class_name;
} wndclass16;

typedef struct __attribute__((packed)) msg16 {
    uint16_t hwnd, message, wparam;
    uint32_t lparam, time, pt;
} msg16;

typedef struct __attribute__((packed)) openfilename16 {
    uint32_t size;
    uint16_t owner, instance;
    uint32_t filter, custom_filter, max_custom_filter, filter_index, file, max_file, file_title,
        max_file_title, initial_dir, title, flags;
    uint16_t file_offset, file_extension;
    uint32_t def_ext, cust_data, hook, template_name;
} openfilename16;

/* Texts: the catalogue's, in CP932; Japanese when the system's code page is 932 (qm16_japanese). */
#define TEXT(id) qm16_text(id)

static char self[QM_DOS_PATH_SIZE];

/* The PSP (start.S): the command tail. */
extern const uint8_t qm_psp[256];

/* The silent form (/S) and where it writes its result (-r FILE). */
static uint8_t silent;
static char result[QM_DOS_PATH_SIZE];

/* ---- messages: to the result file (silent) and into a buffer for the final list (window) ---- */

static int result_fh = -1;
static char list[1600];
static uint16_t list_len;
static uint8_t list_cut;

void qm16_out(const char* s, uint16_t n) {
    if (result_fh >= 0) dos_write(result_fh, s, n);
    for (uint16_t i = 0; i < n; i++) {
        if (list_len + 8u < sizeof list)
            list[list_len++] = s[i];
        else
            list_cut = 1;
    }
    list[list_len] = 0;
}

const char* qm16_self_path(void) {
    return self;
}

uint8_t qm16_dbcs(void) {
    /* Code page 932's lead bytes are 0x81-0x9F and 0xE0-0xFC; the other double-byte pages also take 0xFD. */
    return (uint16_t)W16(IsDBCSLeadByte, 0x81) && !(uint16_t)W16(IsDBCSLeadByte, 0xFD);
}

uint8_t qm16_japanese(void) {
    return qm16_dbcs();
}

/* Two 64 KB blocks, once: every call into Windows reloads FS and GS from w16_fs and w16_gs (start.S). */
uint16_t qm16_far_blocks(void) {
    if (w16_fs && w16_gs) return QM_DOS_NAMES_MAX;
    uint16_t sel[2];
    for (int i = 0; i < 2; i++) {
        uint16_t h = (uint16_t)W16(GlobalAlloc, GMEM_FIXED_ZERO, L(0x10000UL));
        if (!h) return 0;
        sel[i] = (uint16_t)(W16(GlobalLock, h) >> 16);
        if (!sel[i]) return 0;
    }
    w16_fs = sel[0];
    w16_gs = sel[1];
    dos_set_fs(w16_fs);
    dos_set_gs(w16_gs);
    return QM_DOS_NAMES_MAX;
}

/* ---- replacing a file by name ---- */

/* Windows NT (and wine) run Win16 programs beside 32-bit code and let them call it through KERNEL's exports
 * 513, 515 and 517 (LoadLibraryEx32W, GetProcAddress32W, CallProc32W). They are looked up by ordinal at run
 * time, so that Windows 3.x, which lacks them, still loads the program. Through them, kernel32's
 * MoveFileExA replaces a file by its name in one step; 0 until looked up, 1 when there is none. */
extern uint32_t w16_slots[];
static uint32_t move_file_ex;

static uint32_t find_move_file_ex(void) {
    if ((uint16_t)W16(GetWinFlags) & 0x4000) { /* WF_WINNT */
        static const uint16_t ordinals[] = {513, 515, 517};
        uint16_t kernel = (uint16_t)W16(GetModuleHandle, FP("KERNEL"));
        for (int i = 0; i < 3; i++)
            if (!(w16_slots[W16_LoadLibraryEx32W + i] = W16(GetProcAddress, kernel, 0, ordinals[i])))
                return 1;
        uint32_t k32 = W16(LoadLibraryEx32W, FP("KERNEL32.DLL"), L(0), L(0));
        uint32_t f = k32 ? W16(GetProcAddress32W, L(k32), FP("MoveFileExA")) : 0;
        if (f) return f;
    }
    return 1;
}

int qm16_replace(const char* from, const char* to, uint16_t attr) {
    if (!move_file_ex) move_file_ex = find_move_file_ex();
    if (move_file_ex == 1) return -1;
    for (int pass = 0; pass < 2; pass++) {
        /* MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING): three parameters, the first two (bits 2 and 1,
         * counted from the last) 16:16 pointers to be made flat. */
        if (W16(CallProc32W, FP(from), FP(to), L(1), L(move_file_ex), L(6), L(3))) return 1;
        if (pass || !(attr & DOS_ATTR_READONLY)) break;
        dos_set_attr(to, 0); /* a read-only file is replaced once its attribute is cleared */
    }
    return 0;
}

/* ---- the window ---- */

static struct {
    uint16_t wnd, dest, browse, status, extract, cancel;
    uint8_t running, done;
    uint32_t file_size, file_done;
    uint16_t shown_percent;
    char name[QM_DOS_PATH_SIZE];
} g;

static char status_text[QM_DOS_PATH_SIZE + 64];

static void set_text(uint16_t wnd, const char* s) {
    W16(SetWindowText, wnd, FP(s));
}

static void append(char* dst, uint16_t size, const char* s) {
    uint16_t n = (uint16_t)strlen(dst), m = (uint16_t)strlen(s);
    if (n + m + 1 > size) m = (uint16_t)(size - n - 1);
    memcpy(dst + n, s, m);
    dst[n + m] = 0;
}

/* Lets the window paint and take the Cancel button while the files are written. */
static void pump(void) {
    msg16 m;
    while ((uint16_t)W16(PeekMessage, FP(&m), 0, 0, 0, PM_REMOVE)) {
        if ((uint16_t)W16(IsDialogMessage, g.wnd, FP(&m))) continue;
        W16(TranslateMessage, FP(&m));
        W16(DispatchMessage, FP(&m));
    }
}

static void show_progress(void) {
    uint16_t pc = g.file_size ? (uint16_t)((g.file_done / 128) * 100 / (g.file_size / 128 + 1)) : 100;
    if (pc > 100) pc = 100;
    status_text[0] = 0;
    append(status_text, sizeof status_text, TEXT(QM_MSG_W16_EXTRACTING));
    append(status_text, sizeof status_text, g.name);
    char p[8] = "  100%";
    p[2] = pc == 100 ? '1' : ' ';
    p[3] = pc >= 10 ? (char)('0' + pc / 10 % 10) : ' ';
    p[4] = (char)('0' + pc % 10);
    append(status_text, sizeof status_text, p);
    set_text(g.status, status_text);
    g.shown_percent = pc;
}

void qm16_entry(const char* path, uint32_t size) {
    if (!g.wnd) return;
    memcpy(g.name, path, strlen(path) + 1);
    g.file_size = size;
    g.file_done = 0;
    show_progress();
    pump();
}

void qm16_progress(uint16_t len) {
    if (!g.wnd) return;
    g.file_done += len;
    pump();
    if (g.file_size >= 0x10000UL && g.file_done * 100 / g.file_size != g.shown_percent) show_progress();
    if (!g.running) dos_break = 1;
}

static char question[QM_DOS_PATH_SIZE + 64];
static uint16_t kept; /* existing files the recipient chose to keep */

int qm16_ask_overwrite(const char* name) {
    /* No one to ask: the file is kept and reported; only the recipient's -y replaces it. */
    if (silent || !g.wnd) return -1;
    question[0] = 0;
    append(question, sizeof question, name);
    append(question, sizeof question, TEXT(QM_MSG_W16_EXISTS));
    /* No is the default button unless the maker made Yes the default (-y1). */
    uint16_t style = MB_YESNO | MB_ICONQUESTION | (qm16_opt.default_yes ? 0 : MB_DEFBUTTON2);
    if ((uint16_t)W16(MessageBox, g.wnd, FP(question), FP(TEXT(QM_MSG_WIN_TITLE)), style) == IDYES) return 1;
    kept++;
    qm16_out(name, (uint16_t)strlen(name));
    qm16_out(TEXT(QM_MSG_W16_KEPT), (uint16_t)strlen(TEXT(QM_MSG_W16_KEPT)));
    return 0;
}

static uint16_t child(const char* cls, const char* text, uint32_t style, int x, int y, int w, int h,
                      uint16_t id) {
    return (uint16_t)W16(CreateWindow, FP(cls), FP(text), L(WS_CHILD | WS_VISIBLE | style), (uint16_t)x,
                         (uint16_t)y, (uint16_t)w, (uint16_t)h, g.wnd, id, w16_instance, L(0));
}

static char dest[QM_DOS_PATH_SIZE];
static char browse_file[QM_DOS_PATH_SIZE];
static const char browse_filter[] = "*.*\0*.*\0";

static void browse(void) {
    openfilename16 o;
    memset(&o, 0, sizeof o);
    W16(GetWindowText, g.dest, FP(dest), sizeof dest);
    memcpy(browse_file, TEXT(QM_MSG_W16_BROWSE_FILE), strlen(TEXT(QM_MSG_W16_BROWSE_FILE)) + 1);
    o.size = sizeof o;
    o.owner = g.wnd;
    o.instance = w16_instance;
    o.filter = ((uint32_t)w16_ds() << 16) | (uint16_t)(uintptr_t)browse_filter;
    o.filter_index = 1;
    o.file = ((uint32_t)w16_ds() << 16) | (uint16_t)(uintptr_t)browse_file;
    o.max_file = sizeof browse_file;
    o.initial_dir = ((uint32_t)w16_ds() << 16) | (uint16_t)(uintptr_t)dest;
    o.title = ((uint32_t)w16_ds() << 16) | (uint16_t)(uintptr_t)TEXT(QM_MSG_W16_BROWSE_TITLE);
    o.flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    if (!(uint16_t)W16(GetOpenFileName, FP(&o))) return;
    /* The dialog returns the full path of the name typed or picked; the folder is the part before its last
     * separator (a Shift-JIS character's second byte is never one). */
    int cut = -1;
    for (int i = 0; browse_file[i]; i++) {
        if (qm_dos_dbcs && qm_sjis_lead((uint8_t)browse_file[i]) && browse_file[i + 1]) {
            i++;
            continue;
        }
        if (browse_file[i] == '\\') cut = i;
    }
    if (cut < 2) return;
    /* Keep "C:\" whole; drop the separator before the file name otherwise. */
    browse_file[cut == 2 ? 3 : cut] = 0;
    set_text(g.dest, browse_file);
}

static int exit_code;

static void extract(void) {
    W16(GetWindowText, g.dest, FP(qm16_opt.dir), sizeof qm16_opt.dir);
    g.running = 1;
    W16(EnableWindow, g.extract, 0);
    W16(EnableWindow, g.browse, 0);
    W16(EnableWindow, g.dest, 0);
    qm16_opt.quiet = 1; /* the final list holds only what failed */
    list_len = 0;
    list[0] = 0;
    uint8_t r = qm16_extract();
    exit_code = qm16_exit_code(r);
    g.running = 0;
    g.done = 1;
    static char final[sizeof list + 80];
    final[0] = 0;
    if (exit_code == 0 && !kept) {
        append(final, sizeof final, TEXT(QM_MSG_W16_DONE));
    } else {
        append(final, sizeof final, dos_break ? TEXT(QM_MSG_W16_STOPPED) : TEXT(QM_MSG_W16_FAILED));
        if (!dos_break) append(final, sizeof final, list);
        if (list_cut) append(final, sizeof final, "...");
    }
    set_text(g.status, exit_code == 0 && !kept ? TEXT(QM_MSG_W16_DONE)
                       : dos_break             ? TEXT(QM_MSG_W16_STOPPED)
                                               : TEXT(QM_MSG_W16_FAILED));
    W16(MessageBox, g.wnd, FP(final), FP(TEXT(QM_MSG_WIN_TITLE)),
        exit_code == 0 && !kept ? MB_OK | MB_ICONINFORMATION : MB_OK | MB_ICONSTOP);
    W16(DestroyWindow, g.wnd);
}

uint32_t w16_window_proc(uint16_t wnd, uint16_t msg, uint16_t wparam, uint32_t lparam) {
    if (msg == WM_COMMAND && (uint16_t)(lparam >> 16) == 0) {
        if (wparam == ID_EXTRACT && !g.running && !g.done) {
            extract();
            return 0;
        }
        if (wparam == ID_BROWSE && !g.running) {
            browse();
            return 0;
        }
        if (wparam == ID_CANCEL) {
            if (g.running)
                g.running = 0; /* the next write stops, the unfinished file is deleted */
            else
                W16(DestroyWindow, wnd);
            return 0;
        }
    }
    if (msg == WM_CLOSE && g.running) {
        g.running = 0;
        return 0;
    }
    if (msg == WM_DESTROY) {
        g.wnd = 0;
        W16(PostQuitMessage, exit_code);
        return 0;
    }
    return W16(DefWindowProc, wnd, msg, wparam, L(lparam));
}

static const char class_name[] = "QmSfx16";

static int run_window(void) {
    wndclass16 wc;
    memset(&wc, 0, sizeof wc);
    wc.wndproc = ((uint32_t)w16_cs() << 16) | (uint16_t)(uintptr_t)w16_wndproc;
    wc.instance = w16_instance;
    wc.cursor = (uint16_t)W16(LoadCursor, 0, L(IDC_ARROW));
    wc.background = COLOR_BTNFACE + 1;
    wc.class_name = ((uint32_t)w16_ds() << 16) | (uint16_t)(uintptr_t)class_name;
    if (!(uint16_t)W16(RegisterClass, FP(&wc))) return QM_EXTRACT_EXIT_FATAL;

    static char title[QM_DOS_PATH_SIZE + 40];
    title[0] = 0;
    append(title, sizeof title, TEXT(QM_MSG_WIN_TITLE));
    append(title, sizeof title, " - ");
    int s = -1;
    for (int i = 0; self[i]; i++)
        if (self[i] == '\\' || self[i] == ':') s = i;
    append(title, sizeof title, self + s + 1);
    g.wnd = (uint16_t)W16(CreateWindow, FP(class_name), FP(title),
                          L(WS_OVERLAPPED_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), CW_USEDEFAULT, 0, 440, 170,
                          0, 0, w16_instance, L(0));
    if (!g.wnd) return QM_EXTRACT_EXIT_FATAL;
    child("STATIC", TEXT(QM_MSG_WIN_DEST), 0, 10, 10, 410, 18, 0);
    /* The destination: -d, else the folder holding the program. */
    if (qm16_opt.dir[0]) {
        memcpy(dest, qm16_opt.dir, sizeof dest);
    } else {
        memcpy(dest, self, sizeof dest);
        dest[s > 2 ? s : s + 1] = 0;
    }
    g.dest = child("EDIT", dest, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 10, 30, 318, 24, ID_DEST);
    g.browse = child("BUTTON", TEXT(QM_MSG_WIN_BROWSE), WS_TABSTOP, 334, 30, 88, 24, ID_BROWSE);
    g.status = child("STATIC", TEXT(QM_MSG_WIN_READY), 0, 10, 64, 412, 18, ID_STATUS);
    g.extract =
        child("BUTTON", TEXT(QM_MSG_WIN_EXTRACT), WS_TABSTOP | BS_DEFPUSHBUTTON, 240, 96, 88, 28, ID_EXTRACT);
    g.cancel = child("BUTTON", TEXT(QM_MSG_WIN_CANCEL), WS_TABSTOP, 334, 96, 88, 28, ID_CANCEL);
    W16(ShowWindow, g.wnd, w16_show);
    W16(UpdateWindow, g.wnd);
    W16(SetFocus, g.extract);

    msg16 m;
    while ((uint16_t)W16(GetMessage, FP(&m), 0, 0, 0)) {
        if (g.wnd && (uint16_t)W16(IsDialogMessage, g.wnd, FP(&m))) continue;
        W16(TranslateMessage, FP(&m));
        W16(DispatchMessage, FP(&m));
    }
    return exit_code;
}

/* The result file, created new: a file of its name is never replaced (someone's SETUP.LOG beside the
 * program); then the run is refused as a bad command line. Returns 0, or -1 when the file is there. */
static int open_result(void) {
    if (!result[0]) {
        memcpy(result, self, sizeof result);
        int dot = -1;
        for (int i = 0; result[i]; i++) {
            if (result[i] == '.') dot = i;
            if (result[i] == '\\') dot = -1;
        }
        uint16_t n = dot >= 0 ? (uint16_t)dot : (uint16_t)strlen(result);
        if (n + 5u > sizeof result) return 0;
        memcpy(result + n, ".LOG", 5);
    }
    result_fh = dos_create_new(result);
    if (result_fh == -DOS_ERR_EXISTS) return -1;
    if (result_fh >= 0 && list_len) dos_write(result_fh, list, list_len);
    return 0;
}

/* /S: the silent form; -r FILE: where it writes its result. */
int qm16_option(char c) {
    if (c == 's') {
        silent = 1;
        return 1;
    }
    return c == 'r' ? 2 : 0;
}

/* Windows hands over at most 126 characters and cuts the rest without a word: a tail that long may have
 * lost its end ("-d target-folder" becoming "-d target-f"), so it is refused. Its -r name may be cut too:
 * the result goes to the default file. */
static int tail_cut(void) {
    return qm_psp[0x80] >= 126;
}

void qm16_option_value(const char* value, uint16_t n) {
    if (!tail_cut()) memcpy(result, value, n + 1);
}

uint16_t qm16_args_done(void) {
    return tail_cut() ? QM_MSG_W16_TAIL_TOO_LONG : 0;
}

int w16_main(void) {
    uint16_t n = (uint16_t)W16(GetModuleFileName, w16_instance, FP(self), sizeof self);
    self[n < sizeof self ? n : 0] = 0;
    qm16_begin();
    if (qm16_parse_args() != 0) {
        if (silent) {
            open_result();
            qm16_out("exit 3\r\n", 8);
            return QM_EXTRACT_EXIT_USAGE;
        }
        W16(MessageBox, 0, FP(list), FP(TEXT(QM_MSG_WIN_TITLE)), MB_OK | MB_ICONSTOP);
        return QM_EXTRACT_EXIT_USAGE;
    }
    if (!silent) return run_window();
    if (open_result() != 0) return QM_EXTRACT_EXIT_USAGE;
    int code = qm16_exit_code(qm16_extract());
    char e[10] = "exit 0\r\n";
    e[5] = (char)('0' + code);
    qm16_out(e, 8);
    if (result_fh >= 0) dos_close(result_fh);
    return code;
}
