/* The DOS module's host for the 16-bit extractor (extract16.h): messages to standard output, the program's
 * path from the environment block, far memory from DOS, the overwrite question on standard input (so it
 * can be redirected), and Ctrl-C. */
#include "dos.h"
#include "dosname.h"
#include "extract16.h"
#include "extract_msg.h"
#include "extract_run.h"

/* The PSP at offset 0 of our segment (placed there by the linker script). */
extern const uint8_t qm_psp[256];

void qm16_out(const char* s, uint16_t n) {
    dos_write(1, s, n);
}

/* Japanese where DOS shows code page 932 (a Japanese DOS, DOS/V), English elsewhere. */
uint8_t qm16_japanese(void) {
    return dos_code_page() == 932;
}

uint8_t qm16_dbcs(void) {
    return (uint8_t)dos_dbcs_has(0x81);
}

static char self_path[QM_DOS_PATH_SIZE];

/* The environment block ends with an empty string, then a word count, then the program's full path. */
const char* qm16_self_path(void) {
    uint16_t env = (uint16_t)(qm_psp[0x2C] | (qm_psp[0x2D] << 8));
    if (env == 0) return "";
    uint16_t i = 0;
    while (!(dos_peek(env, i) == 0 && dos_peek(env, (uint16_t)(i + 1)) == 0)) {
        if (++i > 0x7FF0) return "";
    }
    i += 2;
    if (dos_peek(env, i) == 0 && dos_peek(env, (uint16_t)(i + 1)) == 0) return "";
    i += 2;
    uint16_t n = 0;
    while (n < sizeof self_path - 1 && (self_path[n] = (char)dos_peek(env, (uint16_t)(i + n))) != 0)
        n++;
    self_path[n] = 0;
    return self_path;
}

/* Keeps our 64 KB, then a 64 KB window and a table of names (64 KB, or 16 KB when that is all there is). */
uint16_t qm16_far_blocks(void) {
    dos_resize(dos_ds(), 0x1000);
    int w = dos_alloc(0x1000);
    int t = dos_alloc(0x1000);
    uint16_t cap = QM_DOS_NAMES_MAX;
    if (t < 0) {
        t = dos_alloc(0x400);
        cap = 0x4000 / sizeof(qm_name_rec);
    }
    if (w < 0 || t < 0) return 0;
    dos_set_fs((uint16_t)w);
    dos_set_gs((uint16_t)t);
    return cap;
}

/* DOS has no options of its own, no progress to show and no way to replace a file in one step. */
int qm16_option(char c) {
    (void)c;
    return 0;
}
void qm16_option_value(const char* value, uint16_t n) {
    (void)value, (void)n;
}
uint16_t qm16_args_done(void) {
    return 0;
}
void qm16_entry(const char* path, uint32_t size) {
    (void)path, (void)size;
}
void qm16_progress(uint16_t len) {
    (void)len;
}
int qm16_replace(const char* from, const char* to, uint16_t attr) {
    (void)from, (void)to, (void)attr;
    return -1;
}

/* The answer a line gives: y, yes, n, no, a, all, q or quit (case and blanks around it aside; "a" answers
 * yes for this file and every later one), Enter alone the default the program was made with. The line is
 * read to its end, so nothing of it answers a later question; one not understood (or too long) is asked
 * again. At the end of input no one answers. */
int qm16_ask_overwrite(const char* name) {
    for (;;) {
        qm16_out_m(QM_MSG_CLI_ASK, name, qm16_text(qm16_opt.default_yes ? QM_MSG_CLI_YES : QM_MSG_CLI_NO), 0,
                   0);
        qm16_out_flush();
        char w[5], c;
        uint8_t n = 0, end = 0, got = 0; /* characters from the first non-blank; up to the last non-blank */
        while (dos_read(0, &c, 1) == 1 && (got = 1, c != '\n')) {
            int blank = c == ' ' || c == '\t' || c == '\r';
            if (blank && !n) continue;
            if (n < sizeof w) w[n] = (char)(c | 0x20);
            if (n < 255) n++;
            if (!blank) end = n;
        }
        if (!got) {
            qm16_out_nl();
            return -1;
        }
        if (!end) return qm16_opt.default_yes;
        static const char* const words[] = {"yes", "no", "all", "quit"};
        for (uint8_t k = 0; k < 4; k++) {
            const char* word = words[k];
            if (w[0] != word[0]) continue;
            uint8_t i = 1;
            while (i < end && i < sizeof w && w[i] == word[i])
                i++;
            if (i == end && (end == 1 || word[i] == 0)) {
                if (k == 2) qm16_opt.yes = 1;
                return k == 3 ? QM16_ASK_STOP : k != 1;
            }
        }
    }
}

int qm_main(void) {
    dos_catch_break();
    qm16_begin();
    if ((dos_version() & 0xFF) < 3) {
        qm16_out_m(QM_MSG_DOS_NEEDS_DOS3, 0, 0, 0, 0);
        qm16_out_nl();
        return QM_EXTRACT_EXIT_FATAL;
    }
    uint8_t r = qm16_parse_args();
    if (r == 0) r = qm16_extract();
    return qm16_exit_code(r);
}
