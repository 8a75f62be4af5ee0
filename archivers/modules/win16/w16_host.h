/* What the Win16 module supplies to the DOS extractor's code (archivers/modules/dos/main.c, built with
 * QM_W16), and what that code gives back. */
#ifndef QM_W16_HOST_H
#define QM_W16_HOST_H

#include <stdint.h>

#include "dos_options.h"

extern struct qm_dos_options opt;

/* A piece of a message line (the line ends with "\r\n"). */
void w16_out(const char* s, uint16_t n);
/* The program's own path; 0, or -1. */
int w16_find_self(char* path, uint16_t size);
/* Whether to replace an existing file: 1 yes, 0 no, -1 no one can answer (the file is kept, reported). */
int w16_ask_overwrite(const char* name);
/* A file is about to be written; len bytes of it are written. */
void w16_entry(const char* path, uint32_t size);
void w16_progress(uint16_t len);
/* Replaces the file at to (its attributes attr) by the file from, by name, in one step: 1 done, 0 failed,
 * -1 when this Windows cannot (then the caller moves the old file aside itself). */
int w16_replace(const char* from, const char* to, uint16_t attr);
/* Whether file names are read as Shift-JIS (the system's code page is 932). */
uint8_t w16_dbcs(void);
/* Allocates the decoder window (64 KB) and the name table, loads FS and GS; 0, or -1. */
int w16_far_blocks(uint16_t* win_sel, uint16_t* name_capacity);

/* main.c: reads the command line into opt (an exit code, 0 when it is good), extracts as opt says
 * (an internal code), and turns an internal code into the exit code every module uses. */
uint8_t qm_dos_parse_args(void);
uint8_t qm_dos_extract(void);
int qm_dos_exit_code(uint8_t r);

#endif
