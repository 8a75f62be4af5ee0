/* The extractor logic every module shares: find the trailer of its own file, check the payload's CRC-32,
 * walk the LZH or CAB archive in that byte range, and list, test or extract its entries under the safety
 * rules (names checked by extract_names, files written by the platform layer under temporary names).
 *
 * The front end (console or window) supplies a qm_extract_ui: it shows what happened and answers the
 * overwrite question. qm_extract_run returns a QM_EXTRACT_EXIT_* code. Plain C11. */
#ifndef QM_EXTRACT_RUN_H
#define QM_EXTRACT_RUN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exit codes of a module. */
#define QM_EXTRACT_EXIT_OK 0          /* everything listed, tested or extracted                         */
#define QM_EXTRACT_EXIT_SOME_FAILED 1 /* at least one entry failed or was skipped (each one reported)    */
#define QM_EXTRACT_EXIT_FATAL 2 /* nothing could be done: bad program file, damaged archive, disk full */
#define QM_EXTRACT_EXIT_USAGE 3 /* bad command line                                               */

/* Reasons, for messages. 0 is success. */
enum {
    QM_R_OK = 0,
    QM_R_SELF_UNREADABLE, /* the program cannot read its own file                 */
    QM_R_NO_TRAILER,      /* no self-extractor trailer at the end of the file      */
    QM_R_BAD_RANGE,       /* the trailer's payload range is not inside the file    */
    QM_R_PAYLOAD_CRC,     /* the payload's CRC-32 does not match                   */
    QM_R_BAD_KIND,        /* the trailer names an archive kind this module lacks   */
    QM_R_DAMAGED,         /* the archive's headers are damaged                     */
    QM_R_TRUNCATED,       /* the archive ends before its last entry does           */
    QM_R_TRAILING_DATA,   /* bytes follow the archive's end inside the payload     */
    QM_R_NAME,            /* the entry's name is refused (see the name reason)     */
    QM_R_LINK,            /* the entry is a symbolic link: not created             */
    QM_R_METHOD,          /* the entry's compression method is not supported       */
    QM_R_CRC,             /* the entry's data does not match its CRC               */
    QM_R_DATA,            /* the entry's data cannot be decoded                    */
    QM_R_MULTIPART,       /* the entry continues in another cabinet of a set       */
    QM_R_EXISTS,          /* a file exists and there was no one to ask: kept       */
    QM_R_DECLINED,        /* a file exists and the user chose to keep it           */
    QM_R_FOLDER_IN_WAY,   /* a folder (or link) stands where the file would go     */
    QM_R_NOT_FOLDER,      /* a link or file stands where a folder would go         */
    QM_R_DEST,            /* the destination folder cannot be opened or created    */
    QM_R_CREATE,          /* a file or folder cannot be created                    */
    QM_R_WRITE,           /* writing failed                                        */
    QM_R_DISK_FULL,       /* the disk is full                                      */
    QM_R_NO_MEMORY,
    QM_R_STOPPED,   /* the user stopped the extraction                       */
    QM_R_NO_ROOM,   /* the target lacks the room (free space, file-size limit) */
    QM_R_REPLACED,  /* a folder in use was replaced (by a link...) meanwhile   */
    QM_R_OTHER_FILE /* the name is the short alias of a different file there */
};
#define QM_R_COUNT (QM_R_OTHER_FILE + 1)

enum { QM_MODE_EXTRACT = 0, QM_MODE_LIST, QM_MODE_TEST };

typedef struct qm_extract_options {
    const char* dest; /* destination folder (UTF-8); NULL: the current folder */
    int mode;         /* QM_MODE_*                                             */
    int yes;          /* the recipient's own -y: overwrite existing files without asking */
    int rules;        /* QM_RULES_POSIX or QM_RULES_WINDOWS                    */
} qm_extract_options;

/* Answers to the overwrite question. */
enum { QM_ASK_NO = 0, QM_ASK_YES, QM_ASK_ALL, QM_ASK_CANNOT, QM_ASK_STOP };

/* One entry as shown by a listing or after it was handled. */
typedef struct qm_extract_entry {
    const char* name; /* display name, UTF-8, free of control characters */
    uint64_t size;
    uint64_t packed;
    int64_t mtime; /* Unix seconds, -1 when unknown */
    const char* method;
    int is_folder;
} qm_extract_entry;

typedef struct qm_extract_ui {
    void* ctx;
    /* Called once the archive is known good: its kind, the switches recorded when it was made and their
     * -gm value (0 when none). */
    void (*start)(void* ctx, int kind, const char* switches, unsigned gm);
    /* An entry was listed, tested or extracted (mode tells which). */
    void (*entry)(void* ctx, int mode, const qm_extract_entry* e);
    /* Something failed or was skipped: name may be NULL for the whole archive; reason QM_R_*; detail is a
     * further explanation (the name reason, the system's error text), may be empty. */
    void (*problem)(void* ctx, const char* name, int reason, const char* detail);
    /* name exists in the destination: ask whether to replace it. default_yes: the answer taken when the
     * recipient just confirms (the maker's -y1), never an answer by itself. Returns QM_ASK_CANNOT when no
     * one can be asked (the file is then kept and reported). May be NULL (then: QM_ASK_CANNOT). */
    int (*ask_overwrite)(void* ctx, const char* name, int default_yes);
    /* Payload bytes consumed so far; may be NULL. Returns non-zero to stop. */
    int (*progress)(void* ctx, uint64_t done, uint64_t total);
} qm_extract_ui;

/* Lists, tests or extracts the archive of the running program's own file. */
int qm_extract_run(const qm_extract_options* opt, const qm_extract_ui* ui);

/* Same, over a file that has already been opened (tests and the Windows window use this too). */
struct qm_pself;
int qm_extract_run_self(struct qm_pself* self, uint64_t size, const qm_extract_options* opt,
                        const qm_extract_ui* ui);

/* A sentence for a reason, in the messages' language (extract_msg.h). */
const char* qm_extract_reason_text(int reason);

#ifdef __cplusplus
}
#endif

#endif
