/* Internal to the extractor logic: the state of one run, shared by extract_run.c and the two archive
 * walkers (extract_lzh.c, extract_cab.c). */
#ifndef QM_EXTRACT_JOB_H
#define QM_EXTRACT_JOB_H

#include "extract_names.h"
#include "extract_platform.h"
#include "extract_run.h"

/* A symbolic link, created once every file is written. */
typedef struct qm_link {
    struct qm_link* next;
    int ncomp;
    int64_t mtime;
    const char* display;
    const char* target;
    char* comp[QM_NAME_MAX_COMPONENTS];
    char data[]; /* display, target and the components, each with its terminator */
} qm_link;

typedef struct qm_job {
    const qm_extract_options* opt;
    const qm_extract_ui* ui;
    qm_pself* self;
    uint64_t base, length; /* the payload's byte range in the program file */
    uint64_t consumed;     /* highest payload position read, for progress */
    uint64_t declared;     /* the declared sizes of the files that will be written (qm_job_plan)    */
    uint64_t begun;        /* the part of declared that belongs to files begun so far               */
    unsigned char* plan;   /* per file, in the order they are begun: 1 when counted in declared     */
    size_t plan_n, plan_cap, plan_at;
    int plan_failed; /* no memory for the plan: every file counts */
    int keep_folders;
    int default_yes; /* the maker's -y1: Yes is the overwrite question's default answer */
    int overwrite_all;
    int failures;
    int fatal; /* QM_R_* that stopped the run, 0 while going on */

    qm_pdir* dest;
    qm_pdir* cur_dir; /* the folder opened last, kept for the next entry in it */
    char cur_path[QM_NAME_PATH_BYTES];

    /* The entry being written. */
    int active;
    qm_pout* out;
    const char* display;
    const char* leaf;
    unsigned mode;
    int64_t mtime;
    int replace; /* the recipient agreed to replace a file of the entry's name */
    qm_extract_entry info;
    unsigned char* wbuf;
    size_t wfill, wcap;
    uint64_t fed; /* bytes of the current entry given to qm_job_data */
    int write_error;
    char room_text[256]; /* the detail of a QM_R_NO_ROOM stop */

    qm_link *links, **links_end;  /* the links to create, in archive order */
    unsigned long links_not_made; /* links a module that makes none passed over */
    /* An entry whose name is the short alias of another file there: that file's own name, and the entry's
     * shown name with it in place of the last component. */
    char real_leaf[QM_NAME_MAX_BYTES * 3 + 8];
    char real_display[sizeof((qm_name*)0)->display + QM_NAME_MAX_BYTES * 3 + 8];
} qm_job;

/* Reads payload bytes [off, off + n) clamped to the payload; returns the count or -1. */
long qm_job_read(qm_job* job, uint64_t off, void* buf, size_t n);

/* Reports a failure or skip of one entry (counted as a failure unless it is QM_R_DECLINED). */
void qm_job_problem(qm_job* job, const char* name, int reason, const char* detail);

/* Opens the destination folder; the walkers call it once the archive's structure is known good. */
int qm_job_open_dest(qm_job* job);

/* Starts an entry: name (finished), info (name, size... for listings), mode (permission bits).
 * Returns 1 when its data is wanted (feed it to qm_job_data, then call qm_job_end), 0 when it is not
 * (listed, refused, declined: already reported), -1 when the run must stop. */
int qm_job_begin(qm_job* job, const qm_name* name, const qm_extract_entry* info, unsigned mode);

/* A symbolic link entry to target[0..target_len) (bytes as stored): listed, tested (it has no data to
 * check), refused with its reason, or kept to be created by qm_job_make_links. */
void qm_job_link(qm_job* job, const qm_name* name, const qm_extract_entry* info, const unsigned char* target,
                 size_t target_len);

/* Creates the links kept, after every file (so that nothing of the archive is ever written through one). */
void qm_job_make_links(qm_job* job);

/* Before extracting, the walkers give every file, in the order they will begin them: those that will be
 * written (a name that is not refused, and no file there to keep, unless the recipient's -y replaces it)
 * count for the free-space check. */
void qm_job_plan(qm_job* job, const qm_name* name, uint64_t size);

/* A folder entry: created (extract mode, keeping folders), listed, or passed over. */
void qm_job_folder(qm_job* job, const qm_name* name, const qm_extract_entry* info);

/* Decoded bytes of the current entry. Returns 0, or the reason writing stopped (the walker stops
 * decoding and passes it to qm_job_end). */
int qm_job_data(qm_job* job, const void* buf, size_t n);

/* Ends the current entry: reason 0 when its data was complete and matched its CRC. Returns -1 when the
 * run must stop (disk full), 0 otherwise. */
int qm_job_end(qm_job* job, int reason, const char* detail);

/* The two archive kinds. Return 0, or the QM_R_* reason that stopped them (already reported). */
int qm_lzh_extract(qm_job* job);
int qm_cab_walk(qm_job* job);

/* CRC-16 (the LZH one: polynomial 0xA001, reflected, starting at 0). */

#endif
