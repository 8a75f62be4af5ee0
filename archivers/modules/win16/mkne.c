/* Writes the Win16 extractor's NE executable from its linked image (build-time tool).
 *
 *   qm_mkne IMAGE OUTPUT [STUB]
 *
 * IMAGE (w16.ld) starts with a 16-byte record of four 32-bit values: the code size, the data segment's size
 * in the file, its size in memory and the entry point's offset; the code follows, then the data. The
 * output is an old-style MZ stub (STUB, an MZ program, or a built-in one that prints a line and ends),
 * then the new-style header: two segments (code, and the data segment that is also the stack and the
 * local heap), one loader fixup per import slot (w16_imports.h: the slots are far pointers at the start of
 * the data segment, after the 16 bytes Windows keeps there), the module references, the resident and
 * non-resident names, and an empty entry table. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "le.h"
#include "w16_imports.h"

/* Sectors of 256 bytes: the segments' sector offsets reach 16 MB, so that the maker can place an archive of
 * up to about that size in front of the segments (archivers/libraries/kit/maker_layout.h). */
#define ALIGN_SHIFT 8
#define STACK_SIZE 0x2000
#define HEAP_SIZE 0x1000
#define SLOTS_OFFSET 16

enum {
#define M(name) MOD_##name,
    W16_MODULES(M)
#undef M
        MOD_COUNT
};
static const char* const module_names[] = {
#define M(name) #name,
    W16_MODULES(M)
#undef M
};
static const struct {
    int module;
    unsigned ordinal;
} imports[] = {
#define X(mod, ord, name) {MOD_##mod, ord},
    W16_IMPORTS(X)
#undef X
};
#define IMPORT_COUNT (sizeof imports / sizeof imports[0])

static unsigned char out[0x30000];
static size_t len;

static void put8(unsigned v) {
    out[len++] = (unsigned char)v;
}
static void put16(unsigned v) {
    put8(v & 0xFF);
    put8((v >> 8) & 0xFF);
}
static void set16(size_t at, unsigned v) {
    out[at] = (unsigned char)v;
    out[at + 1] = (unsigned char)(v >> 8);
}
static void set32(size_t at, uint32_t v) {
    set16(at, v & 0xFFFF);
    set16(at + 2, v >> 16);
}
static void put_bytes(const void* p, size_t n) {
    memcpy(out + len, p, n);
    len += n;
}
static void put_pstr(const char* s) {
    put8((unsigned)strlen(s));
    put_bytes(s, strlen(s));
}
static void align(void) {
    while (len % (1u << ALIGN_SHIFT))
        put8(0);
}

static long read_file(const char* path, unsigned char* buf, size_t size) {
    FILE* f = fopen(path, "rb");
    if (!f) {
        perror(path);
        return -1;
    }
    size_t n = fread(buf, 1, size, f);
    int bad = ferror(f) || !feof(f);
    fclose(f);
    if (bad) {
        fprintf(stderr, "qm_mkne: %s: cannot read it, or larger than %zu bytes\n", path, size);
        return -1;
    }
    return (long)n;
}

/* "This program needs Microsoft Windows." and exit code 2, for DOS. */
static const unsigned char default_stub_code[] = {
    0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x02, 0x4C, 0xCD, 0x21,
};
static const char default_stub_text[] = "This program needs Microsoft Windows.\r\n$";

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: qm_mkne IMAGE OUTPUT [STUB]\n");
        return 2;
    }
    static unsigned char image[0x20000], stub[0x10000];
    long n = read_file(argv[1], image, sizeof image);
    if (n < 0) return 1;
    if (n < 16) {
        fprintf(stderr, "qm_mkne: %s: no image record\n", argv[1]);
        return 1;
    }
    uint32_t code_size = qm_le32(image), data_file = qm_le32(image + 4), data_mem = qm_le32(image + 8),
             entry = qm_le32(image + 12);
    if (code_size == 0 || code_size > 0xFFFF || (long)(16 + code_size + data_file) != n ||
        data_mem < data_file || data_mem + HEAP_SIZE + STACK_SIZE > 0xFFF0 ||
        data_file < SLOTS_OFFSET + 4 * IMPORT_COUNT || entry >= code_size) {
        fprintf(stderr,
                "qm_mkne: %s: bad layout (code %u, data %u in the file, %u in memory, entry %u; the data "
                "segment with %u bytes of heap and %u of stack must stay under 64 KB)\n",
                argv[1], (unsigned)code_size, (unsigned)data_file, (unsigned)data_mem, (unsigned)entry,
                HEAP_SIZE, STACK_SIZE);
        return 1;
    }
    const unsigned char* code = image + 16;
    const unsigned char* data = code + code_size;

    /* The stub. Its header must leave room for the new header's offset at 0x3C. */
    if (argc == 4) {
        long s = read_file(argv[3], stub, sizeof stub);
        if (s < 0) return 1;
        unsigned hdr = stub[8] | stub[9] << 8;
        unsigned lastpage = stub[2] | stub[3] << 8, pages = stub[4] | stub[5] << 8;
        long loaded = (long)pages * 512 - (lastpage ? 512 - (long)lastpage : 0);
        if (s < 64 || stub[0] != 'M' || stub[1] != 'Z' || hdr < 4 || loaded > s) {
            fprintf(stderr, "qm_mkne: %s: not an MZ program with a header of 64 bytes or more\n", argv[3]);
            return 1;
        }
        put_bytes(stub, (size_t)s);
    } else {
        unsigned char h[64] = {'M', 'Z'};
        size_t body = sizeof default_stub_code + sizeof default_stub_text - 1;
        size_t total = 64 + body;
        h[2] = (unsigned char)(total % 512);
        h[4] = (unsigned char)((total + 511) / 512);
        h[8] = 4;     /* header paragraphs */
        h[10] = 0x10; /* 256 bytes beyond the image for the stack */
        h[12] = 0x10;
        h[16] = 0xFE; /* SP; SS = CS = 0 (relative to the image) */
        h[17] = 0x00;
        h[24] = 0x40; /* relocations at 0x40: a new-style program follows */
        put_bytes(h, sizeof h);
        put_bytes(default_stub_code, sizeof default_stub_code);
        put_bytes(default_stub_text, sizeof default_stub_text - 1);
    }
    if (out[24] < 0x40) set16(24, 0x40);
    align();
    size_t ne = len;
    set32(0x3C, (uint32_t)ne);

    /* The header; the table offsets are filled in as the tables are written. */
    put16('N' | 'E' << 8);
    put8(5); /* linker version */
    put8(1);
    for (int i = 0; i < 0x3C; i++)
        put8(0);
    set16(ne + 0x0C, 0x0302); /* instance data per task, a Windows program */
    set16(ne + 0x0E, 2);      /* the data segment (DGROUP)                 */
    set16(ne + 0x10, HEAP_SIZE);
    set16(ne + 0x12, STACK_SIZE);
    set32(ne + 0x14, (1u << 16) | entry); /* CS:IP = segment 1 : entry         */
    set32(ne + 0x18, (2u << 16) | 0);     /* SS:SP = DGROUP : its top           */
    set16(ne + 0x1C, 2);                  /* segments                           */
    set16(ne + 0x1E, MOD_COUNT);          /* module references                  */
    set16(ne + 0x32, ALIGN_SHIFT);
    out[ne + 0x36] = 2;       /* Windows                            */
    set16(ne + 0x3E, 0x030A); /* for Windows 3.10                   */

    /* Segment table; the sectors are set when the segments are written. */
    set16(ne + 0x22, (unsigned)(len - ne));
    size_t segtab = len;
    put16(0);
    put16(code_size == 0x10000 ? 0 : code_size);
    put16(0x0050); /* code, moveable, preload                  */
    put16(code_size);
    put16(0);
    put16(data_file);
    put16(0x0151); /* data, moveable, preload, with fixups     */
    put16(data_mem);

    /* No resources: the resource table is empty (it ends where the resident names start). */
    set16(ne + 0x24, (unsigned)(len - ne));
    set16(ne + 0x26, (unsigned)(len - ne));
    put_pstr("QMSFX16");
    put16(0);
    put8(0);

    /* Module references point into the imported names, which start with an empty name. */
    set16(ne + 0x28, (unsigned)(len - ne));
    size_t modref = len;
    for (int i = 0; i < MOD_COUNT; i++)
        put16(0);
    set16(ne + 0x2A, (unsigned)(len - ne));
    size_t impnames = len;
    put8(0);
    for (int i = 0; i < MOD_COUNT; i++) {
        set16(modref + 2 * i, (unsigned)(len - impnames));
        put_pstr(module_names[i]);
    }

    /* An empty entry table: the program exports nothing. */
    set16(ne + 0x04, (unsigned)(len - ne));
    put8(0);
    put8(0);
    set16(ne + 0x06, 2);

    /* Non-resident names: the description. */
    set32(ne + 0x2C, (uint32_t)len);
    size_t nonres = len;
    put_pstr("Quillmark self-extracting archive for Windows 3.x");
    put16(0);
    put8(0);
    set16(ne + 0x20, (unsigned)(len - nonres));

    /* The code segment. */
    align();
    set16(segtab, (unsigned)(len >> ALIGN_SHIFT));
    put_bytes(code, code_size);

    /* The data segment; every slot starts as the end of its own fixup chain. */
    align();
    set16(segtab + 8, (unsigned)(len >> ALIGN_SHIFT));
    size_t data_at = len;
    put_bytes(data, data_file);
    unsigned fixups = 0;
    for (size_t i = 0; i < IMPORT_COUNT; i++)
        fixups += imports[i].ordinal != 0;
    put16(fixups);
    for (size_t i = 0; i < IMPORT_COUNT; i++) {
        if (imports[i].ordinal == 0) continue; /* filled in by the program */
        unsigned off = SLOTS_OFFSET + 4 * (unsigned)i;
        set16(data_at + off, 0xFFFF);
        set16(data_at + off + 2, 0);
        put8(3); /* a 16:16 far pointer        */
        put8(1); /* to an import by ordinal    */
        put16(off);
        put16((unsigned)imports[i].module + 1);
        put16(imports[i].ordinal);
    }

    FILE* f = fopen(argv[2], "wb");
    if (!f) {
        perror(argv[2]);
        return 1;
    }
    if (fwrite(out, 1, len, f) != len || fclose(f) != 0) {
        perror(argv[2]);
        remove(argv[2]);
        return 1;
    }
    return 0;
}
