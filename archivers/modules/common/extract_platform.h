/* What an extractor module needs from its operating system: its own file, and a destination folder that is
 * written without ever leaving it. One implementation per OS (extract_posix.c, extract_win32.c).
 *
 * Every function that can fail returns 0 on success or a QM_R_* reason (extract_run.h), and leaves a short
 * description of the system's error for qm_plat_detail(). Names are UTF-8 components already checked by
 * extract_names (no separators, no "..", nothing absolute). */
#ifndef QM_EXTRACT_PLATFORM_H
#define QM_EXTRACT_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qm_pself qm_pself; /* the program's own file, open for reading  */
typedef struct qm_pdir qm_pdir;   /* an open folder inside the destination      */
typedef struct qm_pout qm_pout;   /* a file being written under a temporary name */

/* The system's description of the last failure (empty when there is none). */
const char* qm_plat_detail(void);

/* Opens the running program's own file; *size gets its length. */
int qm_plat_self_open(qm_pself** self, uint64_t* size);
/* Reads up to n bytes at offset; returns the count read (0 at the end) or -1 on an error. */
long qm_plat_self_read(qm_pself* self, uint64_t offset, void* buf, size_t n);
void qm_plat_self_close(qm_pself* self);

/* Opens the destination folder (path as the user gave it, UTF-8; NULL: the current folder), creating it and
 * its parents when missing. The user's own path may go through links; nothing below it will. */
int qm_plat_dest_open(const char* path, qm_pdir** dir);

/* Opens the folder name inside dir, creating it when create is set and it is missing. A link, or anything
 * else that is not a plain folder, in its place is refused (QM_R_NOT_FOLDER). */
int qm_plat_dir_open(qm_pdir* dir, const char* name, int create, qm_pdir** sub);
void qm_plat_dir_close(qm_pdir* dir);

/* What is at name in dir, not following links. QM_KIND_ERROR: it cannot be looked up (a name too long for
 * the file system, no permission...); qm_plat_detail() says why. QM_KIND_ALIAS (Windows): name is only
 * another name (an 8.3 alias) of a file whose own name, which qm_plat_detail() gives, is different. */
enum { QM_KIND_NONE = 0, QM_KIND_FILE, QM_KIND_FOLDER, QM_KIND_OTHER, QM_KIND_ERROR, QM_KIND_ALIAS };
int qm_plat_kind(qm_pdir* dir, const char* name);

/* The bytes that can still be written below dir: the free space of its file system available to this
 * process. Non-zero when it cannot be told (then nothing is checked before writing). */
int qm_plat_free_space(qm_pdir* dir, uint64_t* bytes);

/* Creates a new temporary file in dir, readable and writable by the owner only. */
int qm_plat_out_create(qm_pdir* dir, qm_pout** out);
/* Writes all n bytes (QM_R_DISK_FULL when the disk is full). */
int qm_plat_out_write(qm_pout* out, const void* buf, size_t n);
/* Finishes the file: mode (permission bits, masked with 0777 and the umask; ignored where it has no
 * meaning) and modification time (Unix seconds, or -1 to leave it), then closes it and moves it to name.
 * replace 0: only while nothing has that name, in one step (nothing that appears meanwhile is replaced);
 * when a file has it, QM_R_EXISTS and out is kept as it is, to be committed again with replace set (mode
 * and time are then already applied) or aborted. replace 1: a file there is replaced. On any other
 * failure the temporary file is removed. */
int qm_plat_out_commit(qm_pout* out, const char* name, unsigned mode, int64_t mtime, int replace);
/* Removes the temporary file and frees out. */
void qm_plat_out_abort(qm_pout* out);

/* 1 when this system's module creates symbolic links. */
int qm_plat_makes_links(void);
/* Creates the symbolic link name -> target in dir (target already checked to stay inside the destination).
 * replace 0: only while nothing has that name (QM_R_EXISTS when a file or link has it: nothing done);
 * replace 1: a file or link there is replaced. */
int qm_plat_link(qm_pdir* dir, const char* name, const char* target, int replace);

/* Console, for the command-line front end. Text is UTF-8. */
void qm_plat_print(int to_stderr, const char* text);
/* 1 when the question can be put to someone at a terminal. */
int qm_plat_can_ask(void);
/* Reads one line of answer from the terminal into buf (without its line end); the rest of a line longer
 * than buf holds is read and dropped, and such a line comes back empty with *cut set. 0 at the end of
 * input. */
int qm_plat_read_line(char* buf, size_t n, int* cut);
/* The recipient's language for messages (QM_LANG_*, extract_msg.h): Japanese where the system speaks it. */
int qm_plat_language(void);
/* Program name for messages (UTF-8), from the command line's first word. */
const char* qm_plat_program_name(const char* argv0);

#ifdef __cplusplus
}
#endif

#endif
