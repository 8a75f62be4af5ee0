#include "extract_cli.h"

#include "extract_msg.h"
#include "extract_names.h"
#include "extract_platform.h"
#include "extract_run.h"
#include "trailer.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

typedef struct cli {
    const char* prog;
    int quiet;
    int mode;
    int failures;
    uint64_t total_size;
    unsigned long count;
} cli;

/* Formats into a fixed buffer, so a line longer than 8191 bytes is cut, its newline included. */
static void out(int to_stderr, const char* fmt, ...) {
    char line[8192];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    qm_plat_print(to_stderr, line);
}

/* Without a usable time the result is 16 blanks, the width of "2024-01-31 09:05", so the name
   column stays aligned. */
static void format_time(int64_t t, char* buf, size_t n) {
    time_t tt = (time_t)t;
    struct tm* tm = t >= 0 ? localtime(&tt) : NULL;
    if (!tm || strftime(buf, n, "%Y-%m-%d %H:%M", tm) == 0) snprintf(buf, n, "%-16s", "");
}

static void on_start(void* ctx, int kind, const char* switches, unsigned gm) {
    cli* c = ctx;
    (void)switches, (void)gm;
    if (c->mode == QM_MODE_LIST) {
        qm_plat_print(0, qm_msg(kind == QM_SFX_KIND_LZH ? QM_MSG_CLI_LIST_LZH : QM_MSG_CLI_LIST_CAB));
        qm_plat_print(0, qm_msg(QM_MSG_CLI_LIST_COLUMNS));
    }
}

static void on_entry(void* ctx, int mode, const qm_extract_entry* e) {
    cli* c = ctx;
    /* Counted in every mode, though only a listing prints the sums. */
    c->count++;
    c->total_size += e->size;
    /* Tested before quiet, so -q does not silence a listing. */
    if (mode == QM_MODE_LIST) {
        char when[32];
        format_time(e->mtime, when, sizeof when);
        out(0, "%10llu  %10llu  %-7s  %-16s  %s%s\n", (unsigned long long)e->size,
            (unsigned long long)e->packed, e->method ? e->method : "", when, e->name,
            e->is_folder ? "/" : "");
    } else if (!c->quiet) {
        out(0, qm_msg(mode == QM_MODE_TEST ? QM_MSG_CLI_TESTED : QM_MSG_CLI_EXTRACTED), e->name);
    }
}

static void on_problem(void* ctx, const char* name, int reason, const char* detail) {
    cli* c = ctx;
    /* A declined file is the user's own choice and no failure; QM_R_EXISTS is labelled as skipped
       below, yet does count. */
    if (reason != QM_R_DECLINED) c->failures++;
    if (reason == QM_R_DECLINED && c->quiet) return;
    const char* what = qm_msg(reason == QM_R_DECLINED || reason == QM_R_EXISTS ? QM_MSG_CLI_SKIPPED
                              : reason == QM_R_NAME || reason == QM_R_LINK     ? QM_MSG_CLI_REFUSED
                                                                               : QM_MSG_CLI_FAILED);
    /* A NULL name means the problem concerns the whole run, so the program's name leads the line
       instead. detail may be empty but not NULL, as its first byte is read. */
    if (name)
        out(1, "%s%s: %s%s%s%s\n", what, name, qm_extract_reason_text(reason), *detail ? " (" : "", detail,
            *detail ? ")" : "");
    else
        out(1, "%s: %s%s%s%s\n", c->prog, qm_extract_reason_text(reason), *detail ? " (" : "", detail,
            *detail ? ")" : "");
}

/* The answer a line gives: one of the words (case aside, blanks around it aside), or an empty line for the
 * default the program was made with. -1: not understood. */
static int answer_of(const char* line, int default_yes) {
    static const struct {
        const char *letter, *word;
        int answer;
    } words[] = {{"y", "yes", QM_ASK_YES},
                 {"n", "no", QM_ASK_NO},
                 {"a", "all", QM_ASK_ALL},
                 {"q", "quit", QM_ASK_STOP}};
    while (*line == ' ' || *line == '\t')
        line++;
    size_t len = strlen(line);
    while (len && (line[len - 1] == ' ' || line[len - 1] == '\t'))
        len--;
    if (len == 0) return default_yes ? QM_ASK_YES : QM_ASK_NO;
    char low[8];
    if (len >= sizeof low) return -1;
    for (size_t i = 0; i < len; i++)
        low[i] = line[i] >= 'A' && line[i] <= 'Z' ? (char)(line[i] + 32) : line[i];
    low[len] = 0;
    for (size_t i = 0; i < sizeof words / sizeof words[0]; i++)
        if (strcmp(low, words[i].letter) == 0 || strcmp(low, words[i].word) == 0) return words[i].answer;
    return -1;
}

/* Only someone at a terminal answers. A line that is too long or not understood is asked again: it is
 * read to its end, so nothing of it is taken as the answer to a later question. */
static int on_ask(void* ctx, const char* name, int default_yes) {
    (void)ctx;
    if (!qm_plat_can_ask()) return QM_ASK_CANNOT;
    for (;;) {
        out(1, qm_msg(QM_MSG_CLI_ASK), name, qm_msg(default_yes ? QM_MSG_CLI_YES : QM_MSG_CLI_NO));
        char line[64];
        int cut;
        if (!qm_plat_read_line(line, sizeof line, &cut)) return QM_ASK_CANNOT;
        int a = cut ? -1 : answer_of(line, default_yes);
        if (a >= 0) return a;
    }
}

static void usage(const char* prog, int to_stderr) {
    out(to_stderr, qm_msg(QM_MSG_CLI_USAGE), prog);
}

int qm_extract_cli_main(int argc, char** argv, int rules) {
    cli c;
    memset(&c, 0, sizeof c);
    qm_msg_use(qm_plat_language());
    c.prog = qm_plat_program_name(argc > 0 ? argv[0] : NULL);
    qm_extract_options opt = {NULL, QM_MODE_EXTRACT, 0, rules};
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0 || strcmp(a, "-?") == 0 ||
            strcmp(a, "/?") == 0) {
            usage(c.prog, 0);
            return QM_EXTRACT_EXIT_OK;
        }
        if (a[0] != '-' || a[1] == 0) {
            out(1, qm_msg(QM_MSG_CLI_BAD_ARGUMENT), c.prog, a);
            usage(c.prog, 1);
            return QM_EXTRACT_EXIT_USAGE;
        }
        for (const char* p = a + 1; *p; p++) {
            if (*p == 'd') {
                /* -d DIR or -dDIR: the rest of the word, or the next word, is the folder. */
                if (p[1]) {
                    opt.dest = p + 1;
                } else if (i + 1 < argc) {
                    opt.dest = argv[++i];
                } else {
                    out(1, qm_msg(QM_MSG_CLI_NEEDS_FOLDER), c.prog);
                    usage(c.prog, 1);
                    return QM_EXTRACT_EXIT_USAGE;
                }
                break;
            }
            switch (*p) {
            case 'l':
                opt.mode = QM_MODE_LIST;
                break;
            case 't':
                opt.mode = QM_MODE_TEST;
                break;
            case 'y':
                opt.yes = 1;
                break;
            case 'q':
                c.quiet = 1;
                break;
            default:
                out(1, qm_msg(QM_MSG_CLI_BAD_OPTION), c.prog, *p);
                usage(c.prog, 1);
                return QM_EXTRACT_EXIT_USAGE;
            }
        }
    }
    if (opt.dest && !*opt.dest) {
        out(1, qm_msg(QM_MSG_CLI_NEEDS_FOLDER), c.prog);
        return QM_EXTRACT_EXIT_USAGE;
    }
    c.mode = opt.mode;
    qm_extract_ui ui = {&c, on_start, on_entry, on_problem, on_ask, NULL};
    int code = qm_extract_run(&opt, &ui);
    if (opt.mode == QM_MODE_LIST && code != QM_EXTRACT_EXIT_FATAL)
        out(0, qm_msg(QM_MSG_CLI_LIST_TOTAL), (unsigned long long)c.total_size, c.count);
    if (c.failures && code != QM_EXTRACT_EXIT_FATAL)
        out(1, qm_msg(c.failures == 1 ? QM_MSG_CLI_ONE_FAILED : QM_MSG_CLI_SOME_FAILED), c.prog, c.failures);
    return code;
}
