/* MS-DOS services (int 21h) for the DOS extractor, tiny model: CS = DS = ES = SS = the PSP's segment.
 *
 * Each call returns a value >= 0 on success, or minus the DOS error code. Paths are zero-terminated and
 * near (in the data segment).
 */
#ifndef QM_DOS_H
#define QM_DOS_H

#include <stdint.h>

#define DOS_ERR_NOT_FOUND 2
#define DOS_ERR_PATH_NOT_FOUND 3
#define DOS_ERR_ACCESS 5
#define DOS_ERR_EXISTS 80

#define DOS_ATTR_READONLY 0x01
#define DOS_ATTR_DIR 0x10

uint16_t dos_version(void); /* major in the low byte */
int dos_open_read(const char* path);
int dos_create_new(const char* path); /* fails with DOS_ERR_EXISTS when the file is there */
int dos_read(int h, void* buf, uint16_t n);
int dos_write(int h, const void* buf, uint16_t n);
int dos_write_far(int h, uint16_t seg, uint16_t off, uint16_t n);
int dos_close(int h);
/* Moves to offset from the start (whence 0) or the end (whence 2); returns 0 and the new position. */
int dos_seek(int h, uint32_t offset, uint8_t whence, uint32_t* pos);
int dos_delete(const char* path);
int dos_rename(const char* from, const char* to);
int dos_mkdir(const char* path);
int dos_get_attr(const char* path); /* the attributes */
int dos_set_attr(const char* path, uint16_t attr);
int dos_set_ftime(int h, uint16_t date, uint16_t time);
int dos_alloc(uint16_t paragraphs); /* the segment */
int dos_resize(uint16_t seg, uint16_t paragraphs);
void dos_set_fs(uint16_t seg);
void dos_set_gs(uint16_t seg);
uint16_t dos_ds(void);
/* The segment (or selector) in FS. */
static inline uint16_t dos_fs(void) {
    uint16_t v;
    __asm__("mov %%fs, %0" : "=r"(v));
    return v;
}
/* The active (global) code page, int 21h AX=6601h: 932 on a Japanese DOS and DOS/V; 0 when DOS does not say.
 */
uint16_t dos_code_page(void);
/* Whether the DOS lead-byte table (int 21h AX=6300h) holds byte b: a Japanese DOS reads Shift-JIS. */
int dos_dbcs_has(uint8_t b);
/* Reads the byte at seg:off. */
uint8_t dos_peek(uint16_t seg, uint16_t off);
/* Points int 23h (Ctrl-C / Ctrl-Break) at a handler that only sets dos_break, so every step can end cleanly.
 */
void dos_catch_break(void);
extern volatile uint8_t dos_break;
__attribute__((noreturn)) void dos_exit(uint8_t code);

#endif
