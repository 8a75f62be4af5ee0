#include "extract_names.h"

#include "extract_msg.h"
#include "extract_visible.h"

#include <string.h>

/* Bits gathered while components are appended; qm_name_finish turns them into a reason. */
#define F_ABSOLUTE 0x01
#define F_DRIVE 0x02
#define F_PARENT 0x04
#define F_DEVICE 0x08
#define F_TRAILING 0x10
#define F_TOO_LONG 0x20

static int is_lead(unsigned b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
static int is_trail(unsigned b) {
    return b >= 0x40 && b <= 0xFC && b != 0x7F;
}

static size_t put_utf8(char* out, unsigned cp) {
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | cp >> 6);
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | cp >> 12);
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | cp >> 18);
    out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

static size_t put_escape(char* out, unsigned char b) {
    static const char hex[] = "0123456789ABCDEF";
    out[0] = '%';
    out[1] = hex[b >> 4];
    out[2] = hex[b & 15];
    return 3;
}

int qm_name_pick_encoding(const unsigned char* a, size_t alen, const unsigned char* b, size_t blen) {
    return (qm_utf8_valid(a, alen) && qm_utf8_valid(b, blen)) ? QM_ENC_UTF8 : QM_ENC_CP932;
}

/* The one rule of what a written name never holds as it is. What the messages show escaped (control
 * characters, bidirectional and zero-width characters: "invoice_<U+202E>txt.exe" would show as
 * "invoice_exe.txt") is written escaped too, so the name on the disk is the name shown; under the Windows
 * rules neither do the characters Windows refuses in names reach it (':' is not escaped here: it is a stream
 * or a drive, refused by the caller). pct: the component is written in its escaped form, where a literal
 * '%' is escaped too (see qm_name_convert). */
static int must_escape(unsigned cp, int rules, int pct) {
    if (rules == QM_RULES_TEXT) return 0;
    if (qm_visible_hidden(cp)) return 1;
    if (rules == QM_RULES_WINDOWS && cp < 0x80 && strchr("<>\"|?*", (int)cp) != NULL) return 1;
    return pct && cp == '%';
}

static size_t put_char(char* out, unsigned cp, int rules, int pct, int* escaped) {
    if (must_escape(cp, rules, pct)) {
        char tmp[4];
        size_t n = put_utf8(tmp, cp), w = 0;
        for (size_t i = 0; i < n; i++)
            w += put_escape(out + w, (unsigned char)tmp[i]);
        *escaped = 1;
        return w;
    }
    return put_utf8(out, cp);
}

static int is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

/* Whether text holds a '%' and two hexadecimal digits: what an escape looks like. */
static int reads_as_escape(const char* text, size_t len) {
    for (size_t i = 0; i + 2 < len; i++)
        if (text[i] == '%' && is_hex(text[i + 1]) && is_hex(text[i + 2])) return 1;
    return 0;
}

static size_t convert(const unsigned char* raw, size_t len, int enc, int rules, int pct, char* out,
                      int* escaped) {
    size_t w = 0;
    for (size_t i = 0; i < len;) {
        unsigned b = raw[i];
        if (enc == QM_ENC_CP932) {
            if (b < 0x80) {
                w += put_char(out + w, b, rules, pct, escaped);
                i++;
            } else if (is_lead(b) && i + 1 < len && is_trail(raw[i + 1])) {
                int row = qm_cp932_row_of_lead[b];
                unsigned cp = row < 0 ? 0 : qm_cp932_rows[row][raw[i + 1] - 0x40];
                if (cp) {
                    w += put_char(out + w, cp, rules, pct, escaped);
                } else {
                    w += put_escape(out + w, (unsigned char)b);
                    w += put_escape(out + w, raw[i + 1]);
                    *escaped = 1;
                }
                i += 2;
            } else if (!is_lead(b) && qm_cp932_single[b - 0x80]) {
                w += put_char(out + w, qm_cp932_single[b - 0x80], rules, pct, escaped);
                i++;
            } else {
                w += put_escape(out + w, (unsigned char)b);
                *escaped = 1;
                i++;
            }
        } else {
            uint32_t cp;
            size_t n = qm_utf8_seq(raw + i, len - i, &cp);
            if (n == 0) {
                w += put_escape(out + w, (unsigned char)b);
                *escaped = 1;
                i++;
            } else {
                w += put_char(out + w, cp, rules, pct, escaped);
                i += n;
            }
        }
    }
    out[w] = 0;
    return w;
}

/* A component is written as it is, or in its escaped form: every byte that must not be written as it is,
 * and every literal '%', as %XX. The escaped form is taken when something must be escaped or when the name
 * as it is already reads like an escape ("report%0A.txt"): so a written name that holds an escape always
 * comes from the escaped form, where each %XX is exactly one stored byte, and no two stored names are ever
 * written as one ("report\n.txt" becomes "report%0A.txt", a stored "report%0A.txt" "report%250A.txt"). */
size_t qm_name_convert(const unsigned char* raw, size_t len, int enc, int rules, char* out) {
    int escaped = 0;
    size_t w = convert(raw, len, enc, rules, 0, out, &escaped);
    if (rules != QM_RULES_TEXT && (escaped || reads_as_escape(out, w)))
        w = convert(raw, len, enc, rules, 1, out, &escaped);
    return w;
}

size_t qm_utf16_to_utf8(const unsigned short* in, size_t units, char* out, size_t cap) {
    size_t w = 0;
    for (size_t i = 0; i < units && w + 13 < cap; i++) {
        unsigned u = in[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            w += put_utf8(out + w, 0x10000 + ((u - 0xD800) << 10) + (in[i + 1] - 0xDC00));
            i++;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            w += put_escape(out + w, (unsigned char)(u >> 8));
            w += put_escape(out + w, (unsigned char)u);
        } else {
            w += put_utf8(out + w, u);
        }
    }
    out[w] = 0;
    return w;
}

int qm_link_target(const unsigned char* raw, size_t len, int enc, int rules, int depth, char* out) {
    size_t w = 0;
    int up = 0, named = 0;
    out[0] = 0;
    if (len == 0) return QM_LINK_EMPTY;
    if (raw[0] == '/' || raw[0] == '\\' || (len >= 2 && raw[1] == ':')) return QM_LINK_ABSOLUTE;
    for (size_t start = 0, i = 0; i <= len; i++) {
        if (i < len && raw[i] != '/' && raw[i] != '\\') {
            /* A Shift-JIS lead byte takes its trail byte with it, even when that byte is 0x5C. */
            if (enc == QM_ENC_CP932 && is_lead(raw[i]) && i + 1 < len && is_trail(raw[i + 1])) i++;
            continue;
        }
        size_t n = i - start;
        const unsigned char* c = raw + start;
        start = i + 1;
        if (n == 0 || (n == 1 && c[0] == '.')) continue;
        if (n == 2 && c[0] == '.' && c[1] == '.') {
            if (named) return QM_LINK_UP_AFTER_NAME;
            if (++up > depth) return QM_LINK_OUTSIDE;
            memcpy(out + w, "../", 3);
            w += 3;
            continue;
        }
        named = 1;
        w += qm_name_convert(c, n, enc, rules, out + w);
        out[w++] = '/';
    }
    if (w == 0) return QM_LINK_EMPTY;
    out[--w] = 0; /* the separator after the last component */
    return QM_LINK_OK;
}

void qm_name_init(qm_name* n, int rules) {
    n->reason = QM_NAME_OK;
    n->ncomp = 0;
    n->display[0] = 0;
    n->store_len = 0;
    n->rules = rules;
    n->drop_root = 0;
    n->started = 0;
    n->flags = 0;
    n->escaped = 0;
}

static int ascii_ieq(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = (char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (char)(y - 32);
        if (x != y) return 0;
    }
    return 1;
}

/* CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, with or without an extension or trailing blanks. */
static int is_device(const char* c) {
    size_t n = 0;
    while (c[n] && c[n] != '.' && c[n] != ' ')
        n++;
    static const char* const plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (size_t i = 0; i < sizeof plain / sizeof plain[0]; i++)
        if (n == strlen(plain[i]) && ascii_ieq(c, plain[i], n)) return 1;
    if (n == 4 && (ascii_ieq(c, "COM", 3) || ascii_ieq(c, "LPT", 3))) {
        unsigned char d = (unsigned char)c[3];
        /* COM1..9, and the superscript digits ¹²³ Windows also treats as ports (UTF-8 has them as 2 bytes,
         * so they do not reach here with n == 4). */
        return d >= '1' && d <= '9';
    }
    if (n == 5 && (ascii_ieq(c, "COM", 3) || ascii_ieq(c, "LPT", 3)) && (unsigned char)c[3] == 0xC2) {
        unsigned char d = (unsigned char)c[4];
        return d == 0xB9 || d == 0xB2 || d == 0xB3;
    }
    return 0;
}

/* The display is what messages show: bidirectional overrides and the like are escaped there too. */
static void display_add(qm_name* n, const char* s, size_t len) {
    size_t have = strlen(n->display);
    qm_visible_text(s, len, 1, n->display + have, sizeof n->display - have);
}

/* Adds one converted component, recording what the rules will refuse. */
static void add_component(qm_name* n, const unsigned char* raw, size_t len, int enc) {
    char conv[QM_NAME_MAX_BYTES * 3 + 1];
    if (len > QM_NAME_MAX_BYTES) {
        n->flags |= F_TOO_LONG;
        len = QM_NAME_MAX_BYTES;
    }
    size_t clen = qm_name_convert(raw, len, enc, n->rules, conv);
    /* Written in its escaped form (which always reads as one): not under the name stored. */
    if (n->rules != QM_RULES_TEXT && reads_as_escape(conv, clen)) n->escaped = 1;
    if (n->display[0] || n->ncomp || (n->flags & F_ABSOLUTE)) display_add(n, "/", 1);
    /* Shown as written: under the Windows rules without the trailing dots Windows drops ("a." is written as
     * "a"); a component of dots only is shown as it is stored (it is refused). */
    size_t shown = clen;
    while (n->rules == QM_RULES_WINDOWS && shown && conv[shown - 1] == '.')
        shown--;
    display_add(n, conv, shown ? shown : clen);

    if (clen == 0 || (clen == 1 && conv[0] == '.')) return; /* empty and "." components are dropped */
    if (clen == 2 && conv[0] == '.' && conv[1] == '.') {
        n->flags |= F_PARENT;
        return;
    }
    if (n->ncomp == 0 && clen >= 2 && conv[1] == ':' &&
        ((conv[0] >= 'A' && conv[0] <= 'Z') || (conv[0] >= 'a' && conv[0] <= 'z')))
        n->flags |= F_DRIVE;
    if (n->rules == QM_RULES_WINDOWS) {
        if (memchr(conv, ':', clen)) n->flags |= F_DRIVE;
        /* Windows drops a name's trailing dots (MSX PMarc stores "GPL-2."): so is it created here. A
         * component of dots only, or one ending in a blank, is refused. */
        size_t keep = clen;
        while (keep && conv[keep - 1] == '.')
            keep--;
        if (keep == 0) {
            n->flags |= F_TRAILING;
        } else {
            clen = keep;
            conv[clen] = 0;
        }
        if (conv[clen - 1] == ' ') n->flags |= F_TRAILING;
        if (is_device(conv)) n->flags |= F_DEVICE;
    }
    if (n->ncomp >= QM_NAME_MAX_COMPONENTS || n->store_len + clen + 1 > sizeof n->store) {
        n->flags |= F_TOO_LONG;
        return;
    }
    char* dst = n->store + n->store_len;
    memcpy(dst, conv, clen + 1);
    n->store_len += clen + 1;
    n->comp[n->ncomp++] = dst;
}

void qm_name_append(qm_name* n, const unsigned char* raw, size_t len, int enc, int ff_separates) {
    size_t start = 0;
    for (size_t i = 0; i <= len;) {
        int sep = i == len || raw[i] == '/' || raw[i] == '\\' || (ff_separates && raw[i] == 0xFF);
        if (!sep) {
            /* A Shift-JIS lead byte takes its trail byte with it, even when that byte is 0x5C ('\'). */
            i += (enc == QM_ENC_CP932 && is_lead(raw[i]) && i + 1 < len && is_trail(raw[i + 1])) ? 2 : 1;
            continue;
        }
        if (i == 0 && i < len && !n->started && !n->drop_root) n->flags |= F_ABSOLUTE;
        if (i > start) add_component(n, raw + start, i - start, enc);
        n->started = 1;
        start = ++i;
    }
    n->started = 1;
}

void qm_name_finish(qm_name* n) {
    if (!n->display[0] && (n->flags & F_ABSOLUTE)) display_add(n, "/", 1);
    if (n->flags & F_TOO_LONG)
        n->reason = QM_NAME_TOO_LONG;
    else if (n->flags & F_ABSOLUTE)
        n->reason = QM_NAME_ABSOLUTE;
    else if (n->flags & F_DRIVE)
        n->reason = QM_NAME_DRIVE;
    else if (n->flags & F_PARENT)
        n->reason = QM_NAME_PARENT;
    else if (n->flags & F_DEVICE)
        n->reason = QM_NAME_DEVICE;
    else if (n->flags & F_TRAILING)
        n->reason = QM_NAME_TRAILING;
    else if (n->ncomp == 0)
        n->reason = QM_NAME_EMPTY;
    else
        n->reason = QM_NAME_OK;
}

_Static_assert(QM_MSG_NAME_TOO_LONG - QM_MSG_NAME_SAFE == QM_NAME_TOO_LONG &&
                   QM_MSG_NAME_NOT_ALLOWED == QM_MSG_NAME_TOO_LONG + 1,
               "the catalogue's name reasons follow the QM_NAME_* order");

const char* qm_name_reason_text(int reason) {
    return qm_msg(reason >= QM_NAME_OK && reason <= QM_NAME_TOO_LONG ? QM_MSG_NAME_SAFE + reason
                                                                     : QM_MSG_NAME_NOT_ALLOWED);
}
