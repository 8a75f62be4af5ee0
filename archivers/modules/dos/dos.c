/*
 * Wraps int 21h services in inline assembly, with the function number in AH and the arguments in
 * the registers DOS expects. Most wrappers turn the carry flag and AX into one int, so a missing
 * file (carry set, AX 2) comes back as -2. Handles from the open and create calls go to read,
 * write, seek and close until closed. Calls that need another segment swap DS or ES inside a
 * single asm block, because compiled code relies on both staying at the program's own segment.
 */
#include "dos.h"

/* Every call: AX in, carry out; AX holds the result or the error code. The other registers are kept by
 * DOS unless a call returns something in them. */
#define RESULT(cf, ax) ((cf) ? -(int)(ax) : (int)(ax))

/* BX and CX are listed as clobbered because DOS returns further version data in them. */
uint16_t dos_version(void) {
    uint16_t ax;
    __asm__ volatile("int $0x21" : "=a"(ax) : "a"((uint16_t)0x3000) : "bx", "cx", "cc");
    return ax;
}

int dos_open_read(const char* path) {
    uint16_t ax;
    uint8_t cf;
    /* Read only, deny none: the running program's own file may be open elsewhere too. */
    __asm__ volatile("int $0x21" : "=a"(ax), "=@ccc"(cf) : "a"((uint16_t)0x3D40), "d"(path) : "memory");
    return RESULT(cf, ax);
}

/* CX 0 asks for a plain file without attributes. The existence test and the creation are one DOS
   call. */
int dos_create_new(const char* path) {
    uint16_t ax;
    uint8_t cf;
    __asm__ volatile("int $0x21"
                     : "=a"(ax), "=@ccc"(cf)
                     : "a"((uint16_t)0x5B00), "c"((uint16_t)0), "d"(path)
                     : "memory");
    return RESULT(cf, ax);
}

/* The count may be less than n near the end of a file, and 0 means the end was reached. */
int dos_read(int h, void* buf, uint16_t n) {
    uint16_t ax;
    uint8_t cf;
    __asm__ volatile("int $0x21"
                     : "=a"(ax), "=@ccc"(cf)
                     : "a"((uint16_t)0x3F00), "b"((uint16_t)h), "c"(n), "d"(buf)
                     : "memory");
    return RESULT(cf, ax);
}

/* A full disk gives a count below n with carry clear, so callers must compare the count as well as
   the sign. With n 0, DOS cuts or extends the file to the current position. */
int dos_write(int h, const void* buf, uint16_t n) {
    uint16_t ax;
    uint8_t cf;
    __asm__ volatile("int $0x21"
                     : "=a"(ax), "=@ccc"(cf)
                     : "a"((uint16_t)0x4000), "b"((uint16_t)h), "c"(n), "d"(buf)
                     : "memory");
    return RESULT(cf, ax);
}

/* DS points at seg only during the interrupt. The pop leaves the flags alone, so the carry from
   DOS survives to be read. */
int dos_write_far(int h, uint16_t seg, uint16_t off, uint16_t n) {
    uint16_t ax;
    uint8_t cf;
    __asm__ volatile("pushw %%ds\n\t"
                     "mov %%si, %%ds\n\t"
                     "int $0x21\n\t"
                     "popw %%ds"
                     : "=a"(ax), "=@ccc"(cf)
                     : "a"((uint16_t)0x4000), "b"((uint16_t)h), "c"(n), "d"(off), "S"(seg)
                     : "memory");
    return RESULT(cf, ax);
}

/* AX has no useful meaning after success here, so 0 is returned instead of going through RESULT. */
int dos_close(int h) {
    uint16_t ax;
    uint8_t cf;
    __asm__ volatile("int $0x21"
                     : "=a"(ax), "=@ccc"(cf)
                     : "a"((uint16_t)0x3E00), "b"((uint16_t)h)
                     : "memory");
    return cf ? -(int)ax : 0;
}

/* The offset travels in CX:DX and the position returns in DX:AX: 0x12345 is sent as CX 1, DX
   0x2345. pos may be null, and is left untouched on failure. */
int dos_seek(int h, uint32_t offset, uint8_t whence, uint32_t* pos) {
    uint16_t ax, dx;
    uint8_t cf;
    __asm__ volatile("int $0x21"
                     : "=a"(ax), "=d"(dx), "=@ccc"(cf)
                     : "a"((uint16_t)(0x4200 | whence)), "b"((uint16_t)h), "c"((uint16_t)(offset >> 16)),
                       "d"((uint16_t)offset)
                     : "memory");
    if (cf) return -(int)ax;
    if (pos) *pos = ((uint32_t)dx << 16) | ax;
    return 0;
}

int dos_delete(const char* path) {
    uint16_t ax;
    uint8_t cf;
    __asm__ volatile("int $0x21" : "=a"(ax), "=@ccc"(cf) : "a"((uint16_t)0x4100), "d"(path) : "memory");
    return cf ? -(int)ax : 0;
}

/* DOS does not replace an existing target; the call fails instead. */
int dos_rename(const char* from, const char* to) {
    uint16_t ax;
    uint8_t cf;
    /* ES is DS in this program. */
    __asm__ volatile("int $0x21"
                     : "=a"(ax), "=@ccc"(cf)
                     : "a"((uint16_t)0x5600), "d"(from), "D"(to)
                     : "memory");
    return cf ? -(int)ax : 0;
}

/* Creates the last folder of the path only; a missing parent gives -3. */
int dos_mkdir(const char* path) {
    uint16_t ax;
    uint8_t cf;
    __asm__ volatile("int $0x21" : "=a"(ax), "=@ccc"(cf) : "a"((uint16_t)0x3900), "d"(path) : "memory");
    return cf ? -(int)ax : 0;
}

/* The attributes arrive in CX, not AX. 0 is a valid answer, so only a negative value means
   failure. */
int dos_get_attr(const char* path) {
    uint16_t ax, cx;
    uint8_t cf;
    __asm__ volatile("int $0x21"
                     : "=a"(ax), "=c"(cx), "=@ccc"(cf)
                     : "a"((uint16_t)0x4300), "d"(path)
                     : "memory");
    return cf ? -(int)ax : (int)cx;
}

int dos_set_attr(const char* path, uint16_t attr) {
    uint16_t ax;
    uint8_t cf;
    __asm__ volatile("int $0x21"
                     : "=a"(ax), "=@ccc"(cf)
                     : "a"((uint16_t)0x4301), "c"(attr), "d"(path)
                     : "memory");
    return cf ? -(int)ax : 0;
}

/* Both values are in DOS packed form: 2 January 2000 is 20<<9 | 1<<5 | 2, or 0x2822. Call it after
   the last write, while the handle is still open. */
int dos_set_ftime(int h, uint16_t date, uint16_t time) {
    uint16_t ax;
    uint8_t cf;
    __asm__ volatile("int $0x21"
                     : "=a"(ax), "=@ccc"(cf)
                     : "a"((uint16_t)0x5701), "b"((uint16_t)h), "c"(time), "d"(date)
                     : "memory");
    return cf ? -(int)ax : 0;
}

/* A paragraph is 16 bytes. BX is an in-out operand because a failed call overwrites it with the
   largest free size, which is dropped here. */
int dos_alloc(uint16_t paragraphs) {
    uint16_t ax, bx = paragraphs;
    uint8_t cf;
    __asm__ volatile("int $0x21" : "=a"(ax), "+b"(bx), "=@ccc"(cf) : "a"((uint16_t)0x4800) : "memory");
    return RESULT(cf, ax);
}

/* DOS takes the block's segment in ES, which is put back before compiled code runs again. */
int dos_resize(uint16_t seg, uint16_t paragraphs) {
    uint16_t ax, bx = paragraphs;
    uint8_t cf;
    __asm__ volatile("pushw %%es\n\t"
                     "mov %%si, %%es\n\t"
                     "int $0x21\n\t"
                     "popw %%es"
                     : "=a"(ax), "+b"(bx), "=@ccc"(cf)
                     : "a"((uint16_t)0x4A00), "S"(seg)
                     : "memory");
    return cf ? -(int)ax : 0;
}

/* The memory clobber keeps the compiler from moving memory accesses across the segment change. */
void dos_set_fs(uint16_t seg) {
    __asm__ volatile("mov %0, %%fs" : : "r"(seg) : "memory");
}
void dos_set_gs(uint16_t seg) {
    __asm__ volatile("mov %0, %%gs" : : "r"(seg) : "memory");
}

uint16_t dos_ds(void) {
    uint16_t v;
    __asm__ volatile("mov %%ds, %0" : "=r"(v));
    return v;
}

/* The offset sits in BX, whose default segment is DS, so the load reads from seg while DS is
   swapped. */
uint8_t dos_peek(uint16_t seg, uint16_t off) {
    uint8_t v;
    __asm__ volatile("pushw %%ds\n\t"
                     "mov %w1, %%ds\n\t"
                     "movb (%%bx), %0\n\t"
                     "popw %%ds"
                     : "=a"(v)
                     : "S"(seg), "b"(off)
                     : "memory");
    return v;
}

uint16_t dos_code_page(void) {
    uint16_t ax, bx = 0;
    uint8_t cf;
    /* A DOS without code pages (before 3.3) sets the carry. */
    __asm__ volatile("int $0x21" : "=a"(ax), "+b"(bx), "=@ccc"(cf) : "a"((uint16_t)0x6601) : "dx", "memory");
    (void)ax;
    return cf ? 0 : bx;
}

/* DOS returns the table's address in DS:SI; DS is copied to DX before the pop restores it. */
int dos_dbcs_has(uint8_t b) {
    uint16_t seg, off = 0;
    /* A DOS without the call leaves DS:SI as they were: offset 0 of our segment, the PSP's "int 20h", which
     * is no range that holds a lead byte. */
    __asm__ volatile("pushw %%ds\n\t"
                     "int $0x21\n\t"
                     "mov %%ds, %%dx\n\t"
                     "popw %%ds"
                     : "=d"(seg), "+S"(off)
                     : "a"((uint16_t)0x6300)
                     : "memory", "cc");
    /* Pairs are inclusive ranges. With 81-9F and E0-FC, byte E5 fails the first and matches the
       second. The limit of 16 pairs ends the scan even without a terminator. */
    for (int i = 0; i < 16; i++, off = (uint16_t)(off + 2)) {
        uint8_t lo = dos_peek(seg, off), hi = dos_peek(seg, (uint16_t)(off + 1));
        /* Tested before the range, or byte 0 would match the 0-0 terminator. */
        if (lo == 0 && hi == 0) break;
        if (b >= lo && b <= hi) return 1;
    }
    return 0;
}

/* Volatile because it changes from an interrupt, so each test must read memory again. */
volatile uint8_t dos_break;
extern char qm_break_handler[];

/* Function 25h takes the handler in DS:DX; the near address is enough because CS equals DS. DOS
   restores the previous int 23h vector when the program ends. */
void dos_catch_break(void) {
    __asm__ volatile("int $0x21" : : "a"((uint16_t)0x2523), "d"(qm_break_handler) : "memory");
}

void dos_exit(uint8_t code) {
    __asm__ volatile("int $0x21" : : "a"((uint16_t)(0x4C00 | code)));
    __builtin_unreachable();
}
