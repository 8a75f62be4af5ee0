/* Writes a module's message tables from the catalogue (messages.txt), with the build machine's iconv.
 *
 * Usage: gen_messages [--form utf8|cp932] [--groups g1,g2...] CATALOGUE OUT.c OUT.h
 *        gen_messages --check CATALOGUE
 *
 * OUT.h: enum { QM_MSG_<ID>..., QM_MSG_COUNT } for the messages of the groups asked for (an id's group is
 * its part before the first '_'; an item may also be one message's whole id, for a module that takes only
 * some of a group), in the catalogue's order. OUT.c: both languages' texts, each one block
 * of NUL-terminated texts with a table of offsets (qm_msg_en, qm_msg_en_at, qm_msg_ja, qm_msg_ja_at).
 *   --form cp932  both blocks in CP932, as DOS and Win16 show them.
 *   --form utf8   English in UTF-8; Japanese stored in CP932 (two bytes a character instead of three) and
 *                 decoded into UTF-8 once by the module (extract_msg.c): qm_msg_ja_at and qm_msg_ja_size
 * count the decoded text. The catalogue is checked first: three fields, known escapes, non-empty texts,
 * unique ids, the same printf conversions in the same order in both texts, and Japanese that goes to CP932
 * and back unchanged. Any fault is reported with its line and nothing is written (exit 1). */
#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_MSGS 1024
#define MAX_TEXT 4096

typedef struct msg {
    char id[64];
    char text[2][MAX_TEXT]; /* [0] English, [1] Japanese: UTF-8, escapes resolved */
    size_t len[2];
    int line;
} msg;

static msg msgs[MAX_MSGS];
static int nmsgs;
static const char* catalogue;
static int faults;

static void fault(int line, const char* what, const char* id) {
    fprintf(stderr, "%s:%d: %s%s%s\n", catalogue, line, what, id ? ": " : "", id ? id : "");
    faults++;
}

/* Resolves the escapes of field into out; -1 on an unknown escape or a text too long. */
static int unescape(const char* field, char* out, size_t* len) {
    size_t n = 0;
    for (const char* p = field; *p; p++) {
        char c = *p;
        if (c == '\\') {
            switch (*++p) {
            case 'n':
                c = '\n';
                break;
            case 'r':
                c = '\r';
                break;
            case 't':
                c = '\t';
                break;
            case 's':
                c = ' ';
                break;
            case '\\':
                c = '\\';
                break;
            default:
                return -1;
            }
        }
        if (n + 1 >= MAX_TEXT) return -1;
        out[n++] = c;
    }
    out[n] = 0;
    *len = n;
    return 0;
}

/* The printf conversions of s, one letter each with its flags, width and length ("%-7s" -> "-7s"),
 * joined by '|'. "%%" is not a conversion. -1 when a conversion is cut off. */
static int conversions(const char* s, char* out, size_t cap) {
    size_t n = 0;
    out[0] = 0;
    for (const char* p = s; *p; p++) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            p++;
            continue;
        }
        const char* start = ++p;
        while (*p && strchr("-+ #0123456789.hlzjt", *p))
            p++;
        if (!*p || !strchr("diouxXcsp", *p)) return -1;
        size_t l = (size_t)(p - start) + 1;
        if (n + l + 2 > cap) return -1;
        if (n) out[n++] = '|';
        memcpy(out + n, start, l);
        n += l;
        out[n] = 0;
    }
    return 0;
}

/* Converts len bytes from one encoding to another with iconv; -1 when a character does not convert. */
static int convert(const char* to, const char* from, const char* in, size_t len, char* out, size_t cap,
                   size_t* outlen) {
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) return -1;
    char* src = (char*)in;
    char* dst = out;
    size_t left = len, room = cap;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    if (r == (size_t)-1 || left) return -1;
    *outlen = cap - room;
    return 0;
}

static int to_cp932(const char* in, size_t len, char* out, size_t cap, size_t* outlen) {
    return convert("CP932", "UTF-8", in, len, out, cap, outlen);
}

static int from_cp932(const char* in, size_t len, char* out, size_t cap, size_t* outlen) {
    return convert("UTF-8", "CP932", in, len, out, cap, outlen);
}

static void read_catalogue(void) {
    FILE* f = fopen(catalogue, "rb");
    if (!f) {
        fprintf(stderr, "gen_messages: cannot read %s: %s\n", catalogue, strerror(errno));
        exit(1);
    }
    static char line[3 * MAX_TEXT];
    int lineno = 0;
    while (fgets(line, sizeof line, f)) {
        lineno++;
        size_t l = strlen(line);
        if (l && line[l - 1] != '\n' && !feof(f)) {
            fault(lineno, "line too long", NULL);
            break;
        }
        while (l && (line[l - 1] == '\n' || line[l - 1] == '\r'))
            line[--l] = 0;
        if (l == 0 || line[0] == '#') continue;
        char* field[4] = {line, NULL, NULL, NULL};
        int nf = 1;
        for (char* p = line; *p; p++) {
            if (*p != '\t') continue;
            *p = 0;
            if (nf < 4) field[nf] = p + 1;
            nf++;
        }
        if (nf != 3) {
            fault(lineno, nf < 3 ? "an English and a Japanese text are needed" : "more than three fields",
                  field[0]);
            continue;
        }
        if (nmsgs == MAX_MSGS) {
            fault(lineno, "too many messages", NULL);
            break;
        }
        msg* m = &msgs[nmsgs];
        size_t idl = strlen(field[0]);
        int id_ok = idl > 0 && idl < sizeof m->id && strchr(field[0], '_') != NULL;
        for (const char* p = field[0]; *p; p++)
            if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_')) id_ok = 0;
        if (!id_ok) {
            fault(lineno, "an id is a group, '_' and a name, in lower-case letters, digits and '_'",
                  field[0]);
            continue;
        }
        memcpy(m->id, field[0], idl + 1);
        m->line = lineno;
        for (int k = 0; k < 2; k++) {
            if (unescape(field[k + 1], m->text[k], &m->len[k]) != 0)
                fault(lineno, k ? "bad escape or too long (Japanese)" : "bad escape or too long (English)",
                      m->id);
            else if (m->len[k] == 0)
                fault(lineno, k ? "the Japanese text is empty" : "the English text is empty", m->id);
        }
        for (int i = 0; i < nmsgs; i++)
            if (strcmp(msgs[i].id, m->id) == 0) fault(lineno, "id given twice", m->id);
        char ce[512], cj[512];
        if (conversions(m->text[0], ce, sizeof ce) != 0 || conversions(m->text[1], cj, sizeof cj) != 0)
            fault(lineno, "a printf conversion is cut off or unknown", m->id);
        else if (strcmp(ce, cj) != 0)
            fault(lineno, "the two texts' printf conversions differ", m->id);
        for (int k = 0; k < 2; k++) {
            char sj[2 * MAX_TEXT], back[2 * MAX_TEXT];
            size_t sl, bl;
            if (to_cp932(m->text[k], m->len[k], sj, sizeof sj, &sl) != 0 ||
                from_cp932(sj, sl, back, sizeof back, &bl) != 0 || bl != m->len[k] ||
                memcmp(back, m->text[k], bl) != 0)
                fault(lineno, "a text does not go to CP932 and back unchanged", m->id);
        }
        nmsgs++;
    }
    fclose(f);
}

static int in_groups(const char* id, const char* groups) {
    if (!groups) return 1;
    size_t g = (size_t)(strchr(id, '_') - id);
    for (const char* p = groups; *p;) {
        const char* e = strchr(p, ',');
        size_t l = e ? (size_t)(e - p) : strlen(p);
        if ((l == g || l == strlen(id)) && memcmp(p, id, l) == 0) return 1;
        if (!e) break;
        p = e + 1;
    }
    return 0;
}

/* bytes as a C string literal, octal escapes for everything but plain printable ASCII. */
static void put_literal(FILE* f, const char* s, size_t n) {
    fputs("    \"", f);
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?')
            fputc(c, f);
        else
            fprintf(f, "\\%03o", c);
    }
    fputs("\"\n", f);
}

static int write_file(const char* path, const char* text, size_t n) {
    char tmp[4096];
    snprintf(tmp, sizeof tmp, "%s.tmp", path);
    FILE* f = fopen(tmp, "wb");
    if (!f || fwrite(text, 1, n, f) != n || fclose(f) != 0 || rename(tmp, path) != 0) {
        fprintf(stderr, "gen_messages: cannot write %s: %s\n", path, strerror(errno));
        return -1;
    }
    return 0;
}

int main(int argc, char** argv) {
    const char* form = "utf8";
    const char* groups = NULL;
    int check = 0, i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i++) {
        if (strcmp(argv[i], "--check") == 0)
            check = 1;
        else if (strcmp(argv[i], "--form") == 0 && i + 1 < argc)
            form = argv[++i];
        else if (strcmp(argv[i], "--groups") == 0 && i + 1 < argc)
            groups = argv[++i];
        else
            break;
    }
    int cp932 = strcmp(form, "cp932") == 0;
    if ((!cp932 && strcmp(form, "utf8") != 0) || argc - i != (check ? 1 : 3)) {
        fprintf(stderr, "usage: gen_messages [--form utf8|cp932] [--groups g1,g2...] CATALOGUE OUT.c OUT.h\n"
                        "       gen_messages --check CATALOGUE\n");
        return 2;
    }
    catalogue = argv[i];
    iconv_t probe = iconv_open("CP932", "UTF-8");
    if (probe == (iconv_t)-1) {
        fprintf(stderr,
                "gen_messages: this system's iconv has no CP932 converter (%s); install glibc's gconv "
                "modules (package libc6)\n",
                strerror(errno));
        return 1;
    }
    iconv_close(probe);
    read_catalogue();
    if (faults) {
        fprintf(stderr, "gen_messages: %d fault%s in %s; nothing written\n", faults, faults == 1 ? "" : "s",
                catalogue);
        return 1;
    }
    if (check) return 0;

    /* Both blocks, and the header, built in memory. */
    static char block[2][MAX_MSGS * MAX_TEXT / 8];
    static size_t at[2][MAX_MSGS];
    size_t fill[2] = {0, 0}, decoded = 0;
    size_t count = 0;
    static char header[MAX_MSGS * 96], source[sizeof block * 4 + MAX_MSGS * 16];
    size_t hn = 0, sn = 0;
    hn += (size_t)snprintf(header + hn, sizeof header - hn,
                           "/* Generated by gen_messages from %s. Do not edit. */\n"
                           "#ifndef QM_MSG_IDS_H\n#define QM_MSG_IDS_H\n\nenum {\n",
                           catalogue);
    for (int m = 0; m < nmsgs; m++) {
        if (!in_groups(msgs[m].id, groups)) continue;
        hn += (size_t)snprintf(header + hn, sizeof header - hn, "    QM_MSG_");
        for (const char* p = msgs[m].id; *p; p++)
            header[hn++] = (char)(*p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p);
        hn += (size_t)snprintf(header + hn, sizeof header - hn, ",\n");
        for (int k = 0; k < 2; k++) {
            char* dst = block[k] + fill[k];
            size_t room = sizeof block[k] - fill[k] - 1, n;
            if (k == 0 && !cp932) {
                if (msgs[m].len[0] > room) return 1;
                memcpy(dst, msgs[m].text[0], msgs[m].len[0]);
                n = msgs[m].len[0];
            } else if (to_cp932(msgs[m].text[k], msgs[m].len[k], dst, room, &n) != 0) {
                return 1;
            }
            /* utf8 form: the Japanese offsets count the decoded text, which is the catalogue's UTF-8. */
            at[k][count] = k == 1 && !cp932 ? decoded : fill[k];
            if (k == 1) decoded += msgs[m].len[1] + 1;
            fill[k] += n;
            block[k][fill[k]++] = 0;
        }
        count++;
    }
    if (fill[0] > 65535 || fill[1] > 65535 || decoded > 65535) {
        fprintf(stderr, "gen_messages: the texts outgrow 16-bit offsets\n");
        return 1;
    }
    hn += (size_t)snprintf(
        header + hn, sizeof header - hn,
        "    QM_MSG_COUNT\n};\n\n/* The texts of this build: %s. */\n#define QM_MSG_FORM_%s 1\n\n"
        "#endif\n",
        cp932 ? "both in CP932" : "English in UTF-8, Japanese stored in CP932", cp932 ? "CP932" : "UTF8");

    FILE* f = fmemopen(source, sizeof source, "w");
    if (!f) return 1;
    fprintf(f, "/* Generated by gen_messages from %s. Do not edit. */\n#include \"extract_msg.h\"\n\n",
            catalogue);
    for (int k = 0; k < 2; k++) {
        fprintf(f, "const char qm_msg_%s[%zu] =\n", k ? "ja" : "en", fill[k]);
        /* One literal line per message; the array's size drops the literal's own terminator. */
        size_t start = 0;
        for (size_t j = 0; j < count; j++) {
            size_t end = start + strlen(block[k] + start) + 1; /* no text holds a NUL */
            put_literal(f, block[k] + start, end - start);
            start = end;
        }
        fprintf(f, ";\nconst unsigned short qm_msg_%s_at[%zu] = {", k ? "ja" : "en", count);
        for (size_t j = 0; j < count; j++)
            fprintf(f, "%s%zu,", j % 12 == 0 ? "\n    " : " ", at[k][j]);
        fprintf(f, "\n};\n");
    }
    fprintf(f, "const unsigned short qm_msg_ja_size = %zu;\nconst unsigned short qm_msg_ja_stored = %zu;\n",
            cp932 ? fill[1] : decoded, fill[1]);
    long sl = ftell(f);
    fclose(f);
    if (sl < 0 || (size_t)sl >= sizeof source - 1) return 1;
    sn = (size_t)sl;
    if (write_file(argv[i + 1], source, sn) != 0 || write_file(argv[i + 2], header, hn) != 0) return 1;
    return 0;
}
