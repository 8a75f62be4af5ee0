/* The 16-bit extractor (extract16.c): the whole extraction of the DOS and the Win16 module, and what it
 * needs from the system it runs on, supplied once for DOS (dos_host.c) and once for Windows 3.x
 * (../win16/win16.c).
 *
 * Both systems give a 16-bit program the same DOS calls (dos.h) for its own file and the disk, and the
 * command tail in its PSP (qm_psp); what differs is below the line: where messages go, the program's own
 * path, far memory, the overwrite question, progress, replacing a file in one step, and options of the
 * host's own. The host starts the run: qm16_begin, qm16_parse_args, then (when that gave 0) qm16_extract,
 * and ends with qm16_exit_code of what the last of them returned.
 */
#ifndef QM_EXTRACT16_H
#define QM_EXTRACT16_H

#include <stdint.h>

#include "dosname.h"

/* ---- what the extractor offers its host ---- */

struct qm16_options {
    uint8_t list, test, yes, quiet, keep_folders;
    uint8_t default_yes;        /* the maker's -y1: Enter alone answers Y (the recipient still answers) */
    char dir[QM_DOS_PATH_SIZE]; /* target folder, "" for the current one                                */
};
/* Set by qm16_parse_args and by the archive's trailer; the host may change dir and quiet before
 * qm16_extract (the Win16 window does). */
extern struct qm16_options qm16_opt;

/* Reads the host's language and how it reads names (qm16_japanese, qm16_dbcs): before anything else. */
void qm16_begin(void);
/* Reads the command tail into qm16_opt. 0, or the code to end with: a bad command line (after saying
 * why) or the usage text that was asked for. */
uint8_t qm16_parse_args(void);
/* Extracts, lists or tests the archive in the program's own file as qm16_opt says, once; returns the code
 * to end with. */
uint8_t qm16_extract(void);
/* The exit code every module uses (QM_EXTRACT_EXIT_*) for a code of qm16_parse_args or qm16_extract. */
int qm16_exit_code(uint8_t code);

/* The extractor's message lines, for the host's own: the catalogue's text id in the language qm16_begin
 * found; a message with its conversions filled in (each %s takes the next of a and b, %c the first
 * character of it, a number conversion the next of x and y); a line end; what is written of the line. */
const char* qm16_text(uint16_t id);
void qm16_out_m(uint16_t id, const char* a, const char* b, uint32_t x, uint32_t y);
void qm16_out_nl(void);
void qm16_out_flush(void);

/* ---- what the host supplies ---- */

/* A piece of a message line (n bytes; a line ends with "\r\n"). */
void qm16_out(const char* s, uint16_t n);
/* 1 when messages are to be in Japanese (code page 932), else 0. */
uint8_t qm16_japanese(void);
/* 1 when the system reads file names as Shift-JIS (qm_dos_dbcs). */
uint8_t qm16_dbcs(void);
/* The program's own path, at most QM_DOS_PATH_SIZE bytes with the zero; "" when the system does not say. */
const char* qm16_self_path(void);
/* Allocates the decoder's 64 KB window and the name table in far memory and loads FS with the window's
 * segment (or selector) and GS with the table's. Returns how many records the table holds, 0 when there
 * is not enough memory. */
uint16_t qm16_far_blocks(void);

/* Options of the host's own, beside -d, -l, -t, -y and -q: c is the letter of a two-character option
 * ("-x" or "/x", lower-cased). 0: the host has none such (the extractor says it is unknown); 1: taken;
 * 2: taken, and the next argument is its value, handed to qm16_option_value (n bytes, zero-terminated). */
int qm16_option(char c);
void qm16_option_value(const char* value, uint16_t n);
/* The command tail has been read without an error: 0 to go on, or why the host refuses it (a catalogue
 * message whose %s is the program's name). */
uint16_t qm16_args_done(void);

/* Whether to replace the existing file name: 1 yes, 0 no (the recipient's answer), -1 no one can answer
 * (the file is kept and reported), QM16_ASK_STOP to stop the whole run. The answer "all" sets
 * qm16_opt.yes. */
#define QM16_ASK_STOP (-2)
int qm16_ask_overwrite(const char* name);

/* A file of size bytes is about to be written to path; len more bytes of it were written. The host may
 * set dos_break to stop the run (the unfinished file is deleted). */
void qm16_entry(const char* path, uint32_t size);
void qm16_progress(uint16_t len);

/* Replaces the file at to (its attributes attr) by the file from, by name, in one step: 1 done, 0 failed,
 * -1 when the system cannot (then the extractor moves the old file aside itself). */
int qm16_replace(const char* from, const char* to, uint16_t attr);

#endif
