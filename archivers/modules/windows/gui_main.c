/* SFXWGUI.BIN: the Windows GUI extractor module. A small window (in Japanese on a Japanese system, in
 * English elsewhere): the destination folder (a
 * chooser; by default the folder holding the program), the overwrite question, a progress bar, and a final
 * message that lists every failure. "/S" runs silently for scripts (with -d DIR; -y overwrites), reporting
 * failures on the standard error when there is one and through the exit code. */
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "extract_msg.h"
#include "extract_names.h"
#include "extract_platform.h"
#include "extract_run.h"
#include "extract_win32.h"

/* Runs the extraction behind a small window, or without one in silent mode. wWinMain reads the
   switches into a gui struct, then either calls run_extract directly or opens the window through
   run_window. Both ways end in qm_extract_run, which reports back through the on_ callbacks, each
   given the same gui as its context. There is one thread: start runs the whole extraction inside
   the button's message handler, and on_progress pumps messages meanwhile so that Cancel can set
   the stop flag. The DLL search has to be restricted before the first system_function call, and
   the language chosen before the first message text is built. */
#define ID_DEST 101
#define ID_BROWSE 102
#define ID_PROGRESS 103
#define ID_STATUS 104
#define ID_EXTRACT 105
#define ID_CANCEL 106

/* The DLLs beyond the system's core ones are loaded from the system folder by full path, after the search
 * path has been limited to it: a DLL of the same name planted beside the program (a downloads folder) is
 * never loaded. Their functions are taken by name. */
typedef BOOL(WINAPI* init_controls_fn)(const INITCOMMONCONTROLSEX*);
typedef LPWSTR*(WINAPI* argv_fn)(LPCWSTR, int*);
typedef PIDLIST_ABSOLUTE(WINAPI* browse_fn)(LPBROWSEINFOW);
typedef BOOL(WINAPI* idlist_path_fn)(PCIDLIST_ABSOLUTE, LPWSTR);
typedef HRESULT(WINAPI* co_init_fn)(LPVOID);
typedef void(WINAPI* co_free_fn)(LPVOID);

static void restrict_dll_search(void) {
    typedef BOOL(WINAPI * set_dirs_fn)(DWORD);
    HMODULE k = GetModuleHandleW(L"kernel32.dll");
    /* Looked up by name because older Windows systems lack this function; importing it directly
       would keep the program from starting there. Without it, only the SetDllDirectoryW call below
       takes effect. */
    set_dirs_fn set_dirs = k ? (set_dirs_fn)(void*)GetProcAddress(k, "SetDefaultDllDirectories") : NULL;
    if (set_dirs) set_dirs(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryW(L""); /* and never the current folder */
}

/* Returns NULL when the folder, the DLL or the function can't be had, so callers test the pointer
   before use. The DLL is not unloaded again, which keeps the returned pointer valid. */
static void* system_function(const wchar_t* dll, const char* name) {
    /* The folder takes at most MAX_PATH - 1 characters and the backslash one more, which leaves 32
       for the DLL name with its terminator. A name longer than 31 characters would overrun the
       buffer; "comctl32.dll" has 12. */
    wchar_t path[MAX_PATH + 32];
    UINT n = GetSystemDirectoryW(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return NULL;
    path[n] = L'\\';
    wcscpy(path + n + 1, dll);
    HMODULE m = LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    return m ? (void*)GetProcAddress(m, name) : NULL;
}

/* A text built piece by piece with its length: never cut, always terminated (formatting into fixed
 * buffers would cut long names, and msvcrt leaves a cut text unterminated). */
typedef struct wtext {
    wchar_t* s;
    size_t len, cap;
} wtext;

/* The added text must not lie inside t itself, since realloc may move the buffer. */
static void wt_add(wtext* t, const wchar_t* s) {
    size_t n = wcslen(s);
    if (t->len + n + 1 > t->cap) {
        /* Doubling what is needed keeps reallocations few: 5 characters added to an empty text
           give room for 12, so another 6 and the terminator still fit. */
        size_t cap = (t->len + n + 1) * 2;
        wchar_t* p = realloc(t->s, cap * sizeof *p);
        if (!p) return; /* out of memory: the text stays as it was, terminated */
        t->s = p;
        t->cap = cap;
    }
    memcpy(t->s + t->len, s, (n + 1) * sizeof *s);
    t->len += n;
}

/* When the conversion fails, this piece is left out and the rest of the text still gets built. */
static void wt_add_utf8(wtext* t, const char* s) {
    wchar_t* w = qm_win_wide(s);
    if (w) wt_add(t, w);
    free(w);
}

static void wt_add_number(wtext* t, unsigned long v) {
    /* Digits are written backwards from the end. An unsigned long has 32 bits on Windows, so its
       longest value, 4294967295, takes 10 digits plus the terminator. */
    wchar_t d[12];
    wchar_t* p = d + 11;
    *p = 0;
    /* The test comes after the first digit so that 0 gives "0" and not an empty text. */
    do
        *--p = (wchar_t)(L'0' + v % 10);
    while ((v /= 10) != 0);
    wt_add(t, p);
}

/* Appends message id with its conversions filled in: %s takes a UTF-8 text, %lu an unsigned long (the
 * only ones the window's messages use). */
static void wt_add_msg(wtext* t, int id, ...) {
    va_list ap;
    va_start(ap, id);
    const char* m = qm_msg(id);
    /* A new character starts only while n is at most 251. Its UTF-8 form has up to 4 bytes, which
       brings n to 255 at most and leaves the last byte for the terminator. */
    char piece[256];
    size_t n = 0;
    for (;; m++) {
        /* Any other percent sign is copied as ordinary text and takes no argument. The arguments
           must match the message's conversions in order and type, in every language. */
        int conv = m[0] == '%' && (m[1] == 's' || (m[1] == 'l' && m[2] == 'u'));
        /* A full piece is flushed between two characters, never inside one. */
        if (!*m || conv || (n + 4 >= sizeof piece && (*m & 0xC0) != 0x80)) {
            piece[n] = 0;
            wt_add_utf8(t, piece);
            n = 0;
        }
        if (!*m) break;
        if (conv) {
            if (m[1] == 's') {
                wt_add_utf8(t, va_arg(ap, const char*));
            } else {
                wt_add_number(t, va_arg(ap, unsigned long));
                /* "%lu" is one character longer than "%s". This step, the one below and the loop's
                   own m++ together pass all three characters. */
                m++;
            }
            m++;
            continue;
        }
        piece[n++] = *m;
    }
    va_end(ap);
}

/* A text that was never added to, or whose first allocation failed, has no buffer; callers then
   get an empty string instead of NULL. */
static const wchar_t* wt_text(const wtext* t) {
    return t->s ? t->s : L"";
}

/* State shared by the window procedure and the extraction callbacks. wWinMain zeroes it, so in
   silent mode the window handles stay NULL, and the callbacks test them before touching the
   window. */
typedef struct gui {
    HWND wnd, dest, browse, progress, status, extract, cancel;
    HFONT font;
    /* While running is set, Cancel and closing only set stop, which on_progress hands back to the
       extraction. exit_code is what run_window finally returns. */
    int silent, yes, running, stop, done, exit_code;
    unsigned gm; /* the maker's -gm<n>: n >= 1 names the destination in the closing message */
    unsigned long extracted, failed;
    wtext failures; /* the final message's list */
    wtext title;
} gui;

/* Relies on on_problem having counted the failure already: the first one arrives with failed at 1.
   Failures 1 to 29 are listed in full, the 30th adds the ellipsis line and later ones add nothing. */
static void add_failure(gui* g, const char* name, int reason) {
    if (g->failed > 30) return; /* the message stays readable; the count says the rest */
    if (g->failed == 30) {
        wt_add(&g->failures, L"  …\r\n");
        return;
    }
    wt_add(&g->failures, L"  ");
    if (name) {
        wt_add_utf8(&g->failures, name);
        wt_add(&g->failures, L": ");
    }
    wt_add_utf8(&g->failures, qm_extract_reason_text(reason));
    wt_add(&g->failures, L"\r\n");
}

static void err_print(const char* name, int reason, const char* detail) {
    if (name) {
        qm_plat_print(1, name);
        qm_plat_print(1, ": ");
    }
    qm_plat_print(1, qm_extract_reason_text(reason));
    if (*detail) {
        qm_plat_print(1, " (");
        qm_plat_print(1, detail);
        qm_plat_print(1, ")");
    }
    qm_plat_print(1, "\n");
}

static void on_entry(void* ctx, int mode, const qm_extract_entry* e) {
    gui* g = ctx;
    (void)mode;
    g->extracted++;
    if (g->status) {
        wchar_t* wn = qm_win_wide(e->name);
        if (wn) SetWindowTextW(g->status, wn);
        free(wn);
    }
}

/* A declined file is printed but not counted, so it neither turns the closing message into a
   warning nor appears in its list. The count has to go up before add_failure, which uses it to
   decide where the list ends. */
static void on_problem(void* ctx, const char* name, int reason, const char* detail) {
    gui* g = ctx;
    if (reason != QM_R_DECLINED) g->failed++;
    err_print(name, reason, detail);
    if (reason != QM_R_DECLINED) add_failure(g, name, reason);
}

/* Handles the waiting messages and returns without blocking. Called during extraction, when the
   loop in run_window is not getting its turn; without it the window would freeze and Cancel would
   do nothing. */
static void pump(gui* g) {
    MSG msg;
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            g->stop = 1;
            /* The quit message has just been taken off the queue, so it is posted again for the
               outer loop in run_window, which would otherwise wait on. */
            PostQuitMessage((int)msg.wParam);
            return;
        }
        if (!IsDialogMessageW(g->wnd, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

static int on_progress(void* ctx, uint64_t done, uint64_t total) {
    gui* g = ctx;
    /* The bar runs from 0 to 1000 as set in run_window: 1 MB done of 4 MB gives 250. A total of 0
       is skipped to avoid dividing by it. */
    if (g->progress && total) SendMessageW(g->progress, PBM_SETPOS, (WPARAM)(done * 1000 / total), 0);
    if (g->wnd) pump(g);
    /* Read after pumping, so a click on Cancel handled just now already counts in this call. */
    return g->stop;
}

/* The recipient answers; the maker's -y1 only puts the focus on はい (else on いいえ). */
static int on_ask(void* ctx, const char* name, int default_yes) {
    gui* g = ctx;
    if (g->silent) return QM_ASK_CANNOT;
    wtext text = {0};
    wt_add_msg(&text, QM_MSG_GUI_ASK, name);
    int a = MessageBoxW(g->wnd, wt_text(&text), wt_text(&g->title),
                        MB_YESNOCANCEL | MB_ICONQUESTION | (default_yes ? MB_DEFBUTTON1 : MB_DEFBUTTON2));
    free(text.s);
    /* Anything but Yes or No stops the run: Cancel, Esc, or a message box that could not be shown. */
    return a == IDYES ? QM_ASK_YES : a == IDNO ? QM_ASK_NO : QM_ASK_STOP;
}

static void on_start(void* ctx, int kind, const char* switches, unsigned gm) {
    gui* g = ctx;
    (void)kind, (void)switches;
    g->gm = gm;
}

/* Blocks until the extraction ends. Both structs are filled by position, so their order here must
   follow the declarations. */
static int run_extract(gui* g, const char* dest) {
    qm_extract_options opt = {dest, QM_MODE_EXTRACT, g->yes, QM_RULES_WINDOWS};
    qm_extract_ui ui = {g, on_start, on_entry, on_problem, on_ask, on_progress};
    return qm_extract_run(&opt, &ui);
}

/* The failure list was gathered by add_failure during the run. The destination is added only when
   on_start received a nonzero gm. */
static void finish(gui* g, const wchar_t* dest) {
    wtext text = {0};
    if (g->failed == 0) {
        wt_add_msg(&text, QM_MSG_GUI_DONE, g->extracted);
    } else {
        wt_add_msg(&text, QM_MSG_GUI_SOME_FAILED, g->extracted, g->failed);
        wt_add(&text, wt_text(&g->failures));
    }
    if (g->gm && dest) {
        wt_add_msg(&text, QM_MSG_GUI_DEST_SHOWN);
        wt_add(&text, dest);
    }
    MessageBoxW(g->wnd, wt_text(&text), wt_text(&g->title),
                MB_OK | (g->failed ? MB_ICONWARNING : MB_ICONINFORMATION));
    free(text.s);
}

static void browse(gui* g) {
    BROWSEINFOW bi;
    memset(&bi, 0, sizeof bi);
    wchar_t name[MAX_PATH];
    bi.hwndOwner = g->wnd;
    bi.pszDisplayName = name;
    wtext title = {0};
    wt_add_msg(&title, QM_MSG_GUI_BROWSE_TITLE);
    /* Points into title's buffer, which therefore has to live until the dialog has closed. */
    bi.lpszTitle = wt_text(&title);
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    browse_fn browse_folder = (browse_fn)system_function(L"shell32.dll", "SHBrowseForFolderW");
    idlist_path_fn idlist_path = (idlist_path_fn)system_function(L"shell32.dll", "SHGetPathFromIDListW");
    co_free_fn co_free = (co_free_fn)system_function(L"ole32.dll", "CoTaskMemFree");
    /* All three functions must be there before the dialog opens: an item list that couldn't be
       turned into a path or freed would be of no use. Cancelling gives NULL and leaves the
       destination field as it was. */
    PIDLIST_ABSOLUTE pidl = browse_folder && idlist_path && co_free ? browse_folder(&bi) : NULL;
    wchar_t path[MAX_PATH];
    if (pidl && idlist_path(pidl, path)) SetWindowTextW(g->dest, path);
    if (pidl) co_free(pidl);
    free(title.s);
}

/* Runs the whole extraction before returning, then closes the window. If the destination can't be
   read for lack of memory, it returns before changing anything and the window stays usable. */
static void start(gui* g) {
    int len = GetWindowTextLengthW(g->dest);
    wchar_t* w = calloc((size_t)len + 1, sizeof *w);
    if (!w) return;
    GetWindowTextW(g->dest, w, len + 1);
    char* dest = qm_win_utf8(w);
    if (!dest) {
        free(w);
        return;
    }
    /* Must be set before the extraction, because pump delivers clicks in the middle of it: the
       flag blocks a second start and makes Cancel ask for a stop instead of destroying the window. */
    g->running = 1;
    EnableWindow(g->extract, FALSE);
    EnableWindow(g->browse, FALSE);
    EnableWindow(g->dest, FALSE);
    wtext stop = {0};
    wt_add_msg(&stop, QM_MSG_GUI_STOP);
    SetWindowTextW(g->cancel, wt_text(&stop));
    free(stop.s);
    g->exit_code = run_extract(g, dest);
    free(dest);
    g->running = 0;
    SendMessageW(g->progress, PBM_SETPOS, 1000, 0);
    /* A run the user stopped closes without a message unless something had failed by then. w is
       still needed here, as finish may show it. */
    if (!g->stop || g->failed) finish(g, w);
    free(w);
    g->done = 1;
    /* Leads to WM_DESTROY and its quit message, which ends the loop in run_window so that
       exit_code is returned. */
    DestroyWindow(g->wnd);
}

static LRESULT CALLBACK wnd_proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
    /* NULL for the messages sent while the window is being created, since run_window stores the
       pointer only afterwards. */
    gui* g = (gui*)GetWindowLongPtrW(wnd, GWLP_USERDATA);
    switch (msg) {
    case WM_COMMAND:
        if (!g) break;
        if (LOWORD(wp) == ID_BROWSE) browse(g);
        if (LOWORD(wp) == ID_EXTRACT && !g->running) start(g);
        /* IDCANCEL is what IsDialogMessageW sends for the Esc key, so Esc acts like the Cancel
           button. */
        if (LOWORD(wp) == ID_CANCEL || LOWORD(wp) == IDCANCEL) {
            if (g->running) {
                g->stop = 1;
            } else {
                g->exit_code = QM_EXTRACT_EXIT_SOME_FAILED;
                DestroyWindow(wnd);
            }
        }
        return 0;
    case WM_CLOSE:
        /* The window must outlive the extraction, whose callbacks still use it and its controls;
           start destroys it once the run has ended. */
        if (g && g->running) {
            g->stop = 1;
            return 0;
        }
        if (g) g->exit_code = QM_EXTRACT_EXIT_SOME_FAILED;
        DestroyWindow(wnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(wnd, msg, wp, lp);
}

/* A control of the window; its text is message msg (0: text instead). */
static HWND child(gui* g, const wchar_t* cls, int msg, const wchar_t* text, DWORD style, int x, int y, int w,
                  int h, int id) {
    wtext t = {0};
    if (msg) wt_add_msg(&t, msg);
    /* Borrowed from t, which is freed only after the control has been created and holds its own
       copy. */
    if (msg) text = wt_text(&t);
    DWORD ex = wcscmp(cls, WC_EDITW) == 0 ? WS_EX_CLIENTEDGE : 0;
    HWND c = CreateWindowExW(ex, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, g->wnd,
                             (HMENU)(INT_PTR)id, GetModuleHandleW(NULL), NULL);
    SendMessageW(c, WM_SETFONT, (WPARAM)g->font, TRUE);
    free(t.s);
    return c;
}

static int run_window(gui* g, const wchar_t* dest) {
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    init_controls_fn init_controls =
        (init_controls_fn)system_function(L"comctl32.dll", "InitCommonControlsEx");
    /* The folder dialog's new style in browse needs COM to be initialized on this thread. */
    co_init_fn co_init = (co_init_fn)system_function(L"ole32.dll", "CoInitialize");
    if (init_controls) init_controls(&icc);
    if (co_init) co_init(NULL);
    HINSTANCE inst = GetModuleHandleW(NULL);
    WNDCLASSW wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = wnd_proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    wc.hIcon = LoadIconW(NULL, (LPCWSTR)IDI_APPLICATION);
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"QuillmarkSfx";
    RegisterClassW(&wc);
    /* Created before the controls, because child hands it to each one. */
    g->font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, CLEARTYPE_QUALITY,
                          FF_DONTCARE, L"MS UI Gothic");
    RECT r = {0, 0, 420, 150};
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    /* Enlarges the rectangle so that the inside, not the whole window, measures 420 by 150. The
       controls count on this: Browse ends at 330 + 78 = 408, leaving the same margin of 12 as on
       the left. */
    AdjustWindowRect(&r, style, FALSE);
    g->wnd = CreateWindowExW(0, wc.lpszClassName, wt_text(&g->title), style, CW_USEDEFAULT, CW_USEDEFAULT,
                             r.right - r.left, r.bottom - r.top, NULL, NULL, inst, NULL);
    if (!g->wnd) return QM_EXTRACT_EXIT_FATAL;
    SetWindowLongPtrW(g->wnd, GWLP_USERDATA, (LONG_PTR)g);
    child(g, WC_STATICW, QM_MSG_WIN_DEST, NULL, 0, 12, 12, 396, 16, -1);
    g->dest = child(g, WC_EDITW, 0, dest, WS_TABSTOP | ES_AUTOHSCROLL, 12, 32, 312, 22, ID_DEST);
    g->browse = child(g, WC_BUTTONW, QM_MSG_WIN_BROWSE, NULL, WS_TABSTOP, 330, 31, 78, 24, ID_BROWSE);
    g->progress = child(g, PROGRESS_CLASSW, 0, L"", 0, 12, 66, 396, 16, ID_PROGRESS);
    SendMessageW(g->progress, PBM_SETRANGE32, 0, 1000);
    /* SS_NOPREFIX shows an ampersand in a file name as it is, instead of underlining the next
       letter. */
    g->status = child(g, WC_STATICW, QM_MSG_WIN_READY, NULL, SS_ENDELLIPSIS | SS_NOPREFIX, 12, 88, 396, 16,
                      ID_STATUS);
    g->extract = child(g, WC_BUTTONW, QM_MSG_WIN_EXTRACT, NULL, WS_TABSTOP | BS_DEFPUSHBUTTON, 236, 114, 84,
                       26, ID_EXTRACT);
    g->cancel = child(g, WC_BUTTONW, QM_MSG_WIN_CANCEL, NULL, WS_TABSTOP, 324, 114, 84, 26, ID_CANCEL);
    ShowWindow(g->wnd, SW_SHOWNORMAL);
    SetFocus(g->extract);
    MSG msg;
    /* GetMessageW returns 0 for the quit message and -1 on an error; both end the loop. */
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        if (!IsDialogMessageW(g->wnd, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    DeleteObject(g->font);
    return g->exit_code;
}

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE prev, PWSTR cmdline, int show) {
    (void)inst, (void)prev, (void)cmdline, (void)show;
    gui g;
    memset(&g, 0, sizeof g);
    qm_msg_use(qm_plat_language());
    int argc = 0;
    restrict_dll_search();
    argv_fn to_argv = (argv_fn)system_function(L"shell32.dll", "CommandLineToArgvW");
    wchar_t** argv = to_argv ? to_argv(GetCommandLineW(), &argc) : NULL;
    const wchar_t* dest = NULL;
    /* If the command line couldn't be split, argv is NULL: the switches are ignored and the window
       opens with the default folder. A -d without a folder after it falls through to the usage
       text. */
    for (int i = 1; argv && i < argc; i++) {
        if (!wcscmp(argv[i], L"/S") || !wcscmp(argv[i], L"/s") || !wcscmp(argv[i], L"-s"))
            g.silent = 1;
        else if (!wcscmp(argv[i], L"-y") || !wcscmp(argv[i], L"/Y"))
            g.yes = 1;
        else if ((!wcscmp(argv[i], L"-d") || !wcscmp(argv[i], L"/D")) && i + 1 < argc)
            dest = argv[++i];
        else {
            char* prog = qm_win_utf8(argv[0]);
            const char* name = qm_plat_program_name(prog);
            wtext usage = {0}, title = {0};
            wt_add_msg(&usage, QM_MSG_GUI_USAGE, name);
            wt_add_msg(&title, QM_MSG_WIN_TITLE);
            char* line = qm_win_utf8(wt_text(&usage));
            if (line) qm_plat_print(1, line);
            qm_plat_print(1, "\n");
            MessageBoxW(NULL, wt_text(&usage), wt_text(&title), MB_OK);
            return QM_EXTRACT_EXIT_USAGE;
        }
    }
    /* The title and the default destination come from the program's own file. */
    wchar_t self[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(NULL, self, MAX_PATH * 2);
    /* A result that fills the buffer means the path was cut, so it is dropped and the destination
       becomes the current folder. */
    if (n == 0 || n >= MAX_PATH * 2) self[0] = 0;
    wchar_t* base = wcsrchr(self, L'\\');
    wt_add(&g.title, base ? base + 1 : self);
    wt_add(&g.title, L" - ");
    wt_add_msg(&g.title, QM_MSG_WIN_TITLE);
    /* Cuts the file name off to leave the folder: for C:\dl\a.exe the title has already taken
       "a.exe", and self becomes C:\dl. */
    if (base) *base = 0;
    if (!dest) dest = self[0] ? self : L".";
    if (g.silent) {
        char* d = qm_win_utf8(dest);
        int code = d ? run_extract(&g, d) : QM_EXTRACT_EXIT_FATAL;
        free(d);
        return code;
    }
    return run_window(&g, dest);
}
