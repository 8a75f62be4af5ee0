/*
 * Runs one extraction from the program's own file: the trailer is found, the payload's range and
 * CRC-32 are checked, and only then does the LZH or CAB walker get the job. The qm_job carries the
 * state between calls: open folders, the write buffer, the space plan and the first-in, first-out
 * list of links. For a file entry control goes through qm_job_begin, qm_job_data and qm_job_end,
 * the last of which gives the temporary file its real name. Links are only queued during the walk
 * and are created after it. A problem with one entry is counted and the run goes on; a fatal
 * reason is kept in the job and decides the exit code.
 */
#include "extract_job.h"

#include "extract_msg.h"
#include "trailer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Output is gathered into large blocks: one write call per block, never per decoder chunk. */
#define WRITE_BLOCK (1u << 20)
/* The payload's CRC-32 is checked in blocks of this size before anything is extracted. */
#define CHECK_BLOCK (1u << 20)

/* qm_extract_reason_text adds a reason to QM_MSG_R_DONE, so both lists must keep the same order.
   Only the distance between the ends is compared here: a new reason has to be put at the same
   place in both lists. */
_Static_assert(QM_MSG_R_OTHER_FILE - QM_MSG_R_DONE == QM_R_OTHER_FILE &&
                   QM_MSG_R_FAILED == QM_MSG_R_OTHER_FILE + 1,
               "the catalogue's reasons follow the QM_R_* order");

/* A reason outside the QM_R_* range gets the general failure text, so the catalogue is not indexed
   past its reasons. */
const char* qm_extract_reason_text(int reason) {
    return qm_msg(reason >= 0 && reason < QM_R_COUNT ? QM_MSG_R_DONE + reason : QM_MSG_R_FAILED);
}

/* Offsets count from the start of the payload, and a read is cut at its end: with length 100,
   asking for 50 bytes at 90 gives at most 10. The trailer behind the payload is therefore not
   handed out as archive data. Needs base and length as check_payload set them. */
long qm_job_read(qm_job* job, uint64_t off, void* buf, size_t n) {
    if (off >= job->length) return 0;
    if (n > job->length - off) n = (size_t)(job->length - off);
    long got = qm_plat_self_read(job->self, job->base + off, buf, n);
    /* consumed is the furthest point read, not a sum, so going back to read again does not move
       the progress backwards. */
    if (got > 0 && off + (uint64_t)got > job->consumed) job->consumed = off + (uint64_t)got;
    return got;
}

/* Reports a problem that leaves the run going. A file the recipient declined is reported too, but
   does not count as a failure and so does not change the exit code. */
void qm_job_problem(qm_job* job, const char* name, int reason, const char* detail) {
    if (reason != QM_R_DECLINED) job->failures++;
    job->ui->problem(job->ui->ctx, name, reason, detail ? detail : "");
}

/* v in decimal, into buf (24 bytes). */
static const char* decimal(uint64_t v, char* buf) {
    /* Digits are laid down from the end, so the result starts somewhere inside buf: 305 comes back
       as buf + 20. The largest 64-bit value has 20 digits, which fits, and the do loop gives "0"
       for zero. */
    char* p = buf + 23;
    *p = 0;
    do
        *--p = (char)('0' + v % 10);
    while ((v /= 10) != 0);
    return p;
}

/* Reasons that end the run: nothing later can be written either. */
static int ends_run(int r) {
    /* QM_R_STOPPED is not among these: callers that can meet it test for it separately. */
    return r == QM_R_DISK_FULL || r == QM_R_NO_ROOM || r == QM_R_REPLACED;
}

/* Records the reason for the exit code and reports it without an entry name. It does not unwind
   anything: the caller still has to return and let the walk end. */
static void fatal(qm_job* job, int reason, const char* detail) {
    job->fatal = reason;
    job->ui->problem(job->ui->ctx, NULL, reason, detail ? detail : "");
}

/* Does nothing when listing or testing, or when the folder is already open. On failure the problem
   has already been reported as fatal, so the caller only has to stop. */
int qm_job_open_dest(qm_job* job) {
    if (job->opt->mode != QM_MODE_EXTRACT || job->dest) return 0;
    int r = qm_plat_dest_open(job->opt->dest, &job->dest);
    if (r) fatal(job, r == QM_R_DISK_FULL ? r : QM_R_DEST, qm_plat_detail());
    return r;
}

/* In a joined path each component's terminator becomes a slash, and one final zero is added: "a"
   and "bc" take 5 bytes in the store and 6 as "a/bc/". Hence strictly greater. */
_Static_assert(sizeof((qm_job*)0)->cur_path > sizeof((qm_name*)0)->store,
               "a joined path outgrows its buffer");

/* The detail shown for a failure of open_parent. */
static const char* parent_detail(int r) {
    /* QM_R_NAME comes from the length check in open_parent, before any system call, so the system
       has no error to describe then. */
    return r == QM_R_NAME ? qm_name_reason_text(QM_NAME_TOO_LONG) : qm_plat_detail();
}

/* Opens the folder holding the entry (its components but the last), walking from the destination and
 * creating what is missing. Reuses the folder of the previous entry when it is the same. */
static int open_parent(qm_job* job, const qm_name* name, int ncomp, qm_pdir** out) {
    /* The folder handed out stays the job's: callers must not close it, and it is good only until
       the next call that asks for a different folder. */
    char path[sizeof job->cur_path];
    size_t len = 0;
    for (int i = 0; i < ncomp; i++) {
        size_t l = strlen(name->comp[i]);
        /* Each component came out of the name's store with its terminator: the path never outgrows the
         * store plus one byte. Checked all the same, as the path is built from outside bytes. */
        if (len + l + 2 > sizeof path) return QM_R_NAME;
        memcpy(path + len, name->comp[i], l);
        len += l;
        path[len++] = '/';
    }
    path[len] = 0;
    /* No components means the destination itself, which is not put in cur_dir; closing cur_dir
       therefore cannot close dest. */
    if (ncomp == 0) {
        *out = job->dest;
        return 0;
    }
    if (job->cur_dir && strcmp(path, job->cur_path) == 0) {
        *out = job->cur_dir;
        return 0;
    }
    if (job->cur_dir) qm_plat_dir_close(job->cur_dir);
    /* Cleared before the walk, so that a walk that fails does not leave a closed folder to be
       reused by the next entry. */
    job->cur_dir = NULL;
    qm_pdir* dir = job->dest;
    for (int i = 0; i < ncomp; i++) {
        qm_pdir* sub;
        int r = qm_plat_dir_open(dir, name->comp[i], 1, &sub);
        /* Closed before r is looked at, so the parent is released on failure as well. Only dest
           outlives the walk, as the job needs it for later entries. */
        if (dir != job->dest) qm_plat_dir_close(dir);
        if (r) return r;
        dir = sub;
    }
    job->cur_dir = dir;
    memcpy(job->cur_path, path, len + 1);
    *out = dir;
    return 0;
}

/* A folder is made by opening its whole path as if it were a parent, which also leaves it in
   cur_dir for the files that may follow inside it. Nothing is returned: a fatal reason shows only
   in job->fatal. */
void qm_job_folder(qm_job* job, const qm_name* name, const qm_extract_entry* info) {
    if (name->reason) {
        qm_job_problem(job, name->display, QM_R_NAME, qm_name_reason_text(name->reason));
        return;
    }
    if (job->opt->mode == QM_MODE_LIST) {
        job->ui->entry(job->ui->ctx, QM_MODE_LIST, info);
        return;
    }
    if (job->opt->mode != QM_MODE_EXTRACT || !job->keep_folders) return;
    qm_pdir* dir;
    int r = open_parent(job, name, name->ncomp, &dir);
    if (ends_run(r)) {
        fatal(job, r, r == QM_R_DISK_FULL ? name->display : qm_plat_detail());
    } else if (r) {
        qm_job_problem(job, name->display, r, parent_detail(r));
    }
}

/* A file has the entry's name: only the recipient replaces it, by their -y or their answer to the
 * question. Returns 0 when it may be replaced, QM_R_DECLINED, QM_R_EXISTS (no one to ask) or
 * QM_R_STOPPED. */
static int consent(qm_job* job, const char* display) {
    /* default_yes, taken from a flag in the trailer, is only passed to the question. It does not
       permit a replacement by itself, so an archive cannot give consent in the recipient's place. */
    if (job->opt->yes || job->overwrite_all) return 0;
    int a = job->ui->ask_overwrite ? job->ui->ask_overwrite(job->ui->ctx, display, job->default_yes)
                                   : QM_ASK_CANNOT;
    /* "All" is remembered for the rest of the run, links included, and falls through to 0 below. */
    if (a == QM_ASK_ALL) job->overwrite_all = 1;
    return a == QM_ASK_NO       ? QM_R_DECLINED
           : a == QM_ASK_CANNOT ? QM_R_EXISTS
           : a == QM_ASK_STOP   ? QM_R_STOPPED
                                : 0;
}

/* Whether something has the entry's name in the destination now (a missing folder on the way: no). */
static int taken(qm_job* job, const qm_name* name) {
    int n = job->keep_folders ? name->ncomp - 1 : 0;
    qm_pdir* dir = job->dest;
    for (int i = 0; i < n; i++) {
        qm_pdir* sub;
        /* Opened without create: planning must leave the destination as it was. */
        int r = qm_plat_dir_open(dir, name->comp[i], 0, &sub);
        if (dir != job->dest) qm_plat_dir_close(dir);
        if (r) return r == QM_R_NOT_FOLDER; /* a file or link there: the entry fails, writes nothing */
        dir = sub;
    }
    int kind = qm_plat_kind(dir, name->comp[name->ncomp - 1]);
    if (dir != job->dest) qm_plat_dir_close(dir);
    /* A name that cannot be looked up counts as free, so its size is still included in the space
       needed. */
    return kind != QM_KIND_NONE && kind != QM_KIND_ERROR;
}

/* First pass over the files: adds up the sizes expected to be written and keeps one bit per entry
   saying whether its size was added. Entry 10 is bit 2 of byte 1. With -y everything with a usable
   name counts, without a look at the disk. */
void qm_job_plan(qm_job* job, const qm_name* name, uint64_t size) {
    int counted = name->reason == 0 && (job->opt->yes || !taken(job, name));
    /* The map starts at 64 bytes, enough for 512 entries, and doubles when entry 512 arrives. */
    if (!job->plan_failed && job->plan_n / 8 >= job->plan_cap) {
        size_t cap = job->plan_cap ? job->plan_cap * 2 : 64;
        unsigned char* grown = realloc(job->plan, cap);
        if (grown) {
            /* Only set bits are ever written, so the new part has to start as zeros. */
            memset(grown + job->plan_cap, 0, cap - job->plan_cap);
            job->plan = grown;
            job->plan_cap = cap;
        } else {
            job->plan_failed = 1;
        }
    }
    /* Without a complete map each size counts from here on, and qm_job_begin likewise treats each
       entry as counted. */
    if (job->plan_failed) counted = 1;
    if (counted) {
        job->declared += size;
        if (!job->plan_failed) job->plan[job->plan_n / 8] |= (unsigned char)(1u << (job->plan_n % 8));
    }
    job->plan_n++;
}

/* Starts a file entry. Returns 1 when its data is to be decoded and fed to qm_job_data, 0 when the
   entry is skipped, -1 when the run must end. With planned sizes 100 and 200, the second file
   finds 200 still to come; an uncounted file of 50 between them finds 250. */
int qm_job_begin(qm_job* job, const qm_name* name, const qm_extract_entry* info, unsigned mode) {
    /* What is still to come of the files that will be written (qm_job_plan), this one included when it
     * was counted; one that was not (a file was there) counts when it is written all the same. */
    uint64_t to_come = job->declared > job->begun ? job->declared - job->begun : 0;
    /* Advanced before any early return, and entries must come in the order they were planned in:
       one missed here would shift the bits of all that follow. */
    size_t at = job->plan_at++;
    int counted = job->plan_failed || at >= job->plan_n || (job->plan[at / 8] >> (at % 8) & 1);
    if (counted)
        job->begun += info->size;
    else
        to_come += info->size;
    if (name->reason) {
        qm_job_problem(job, name->display, QM_R_NAME, qm_name_reason_text(name->reason));
        return 0;
    }
    if (job->opt->mode == QM_MODE_LIST) {
        job->ui->entry(job->ui->ctx, QM_MODE_LIST, info);
        return 0;
    }
    job->active = 1;
    job->out = NULL;
    job->display = name->display;
    job->leaf = name->comp[name->ncomp - 1];
    job->mode = mode;
    job->mtime = info->mtime;
    job->replace = 0;
    job->info = *info;
    job->wfill = 0;
    job->fed = 0;
    job->write_error = 0;
    /* Testing goes on without an output file; qm_job_data then counts the bytes and drops them. */
    if (job->opt->mode == QM_MODE_TEST) return 1;

    qm_pdir* dir;
    const char* detail = NULL;
    int r = open_parent(job, name, job->keep_folders ? name->ncomp - 1 : 0, &dir);
    if (r == 0) {
        int kind = qm_plat_kind(dir, job->leaf);
        const char* shown = name->display;
        if (kind == QM_KIND_ALIAS) {
            /* The file there is another one: it is asked about and reported under its own name, and only
             * the recipient's answer about that file replaces it, never -y. */
            snprintf(job->real_leaf, sizeof job->real_leaf, "%s", qm_plat_detail());
            /* The folder part of the entry's name is kept and only the last component changed:
               "docs/REPORT~1.TXT" with the real name "report-final.txt" keeps 5 characters and
               becomes "docs/report-final.txt". */
            const char* slash = strrchr(name->display, '/');
            int keep = slash ? (int)(slash + 1 - name->display) : 0;
            snprintf(job->real_display, sizeof job->real_display, "%.*s%s", keep, name->display,
                     job->real_leaf);
            shown = job->display = job->info.name = job->real_display;
            /* With r already set, consent is not called below; it would answer yes straight away
               because of -y or an earlier "all". */
            if (job->opt->yes || job->overwrite_all) r = QM_R_OTHER_FILE;
            kind = QM_KIND_FILE;
            job->leaf = job->real_leaf;
        }
        if (kind == QM_KIND_FOLDER) r = QM_R_FOLDER_IN_WAY;
        if (kind == QM_KIND_ERROR) {
            r = QM_R_CREATE;
            detail = qm_plat_detail();
        }
        if (kind == QM_KIND_FILE || kind == QM_KIND_OTHER) {
            if (r == 0) r = consent(job, shown);
            if (r == QM_R_STOPPED) {
                job->active = 0;
                fatal(job, QM_R_STOPPED, "");
                return -1;
            }
            /* Kept until qm_job_end: the commit may replace only what was agreed to here. */
            job->replace = r == 0;
        }
        /* What the archive says is still to come must fit: a few bytes of payload can declare terabytes. */
        uint64_t room;
        /* Checked after consent, so a declined file cannot end the run for lack of room. When the
           free space is unknown the entry goes ahead. */
        if (r == 0 && qm_plat_free_space(dir, &room) == 0 && to_come > room) {
            job->active = 0;
            char a[24], b[24];
            snprintf(job->room_text, sizeof job->room_text, qm_msg(QM_MSG_R_NO_ROOM_DETAIL),
                     decimal(to_come, a), decimal(room, b));
            fatal(job, QM_R_NO_ROOM, job->room_text);
            return -1;
        }
        /* Comes last, so that a refused or declined entry leaves no temporary file behind. */
        if (r == 0) r = qm_plat_out_create(dir, &job->out);
    }
    if (r) {
        job->active = 0;
        if (ends_run(r)) {
            fatal(job, r, r == QM_R_DISK_FULL ? name->display : qm_plat_detail());
            return -1;
        }
        if (!detail)
            detail = r == QM_R_DECLINED || r == QM_R_EXISTS || r == QM_R_OTHER_FILE ? "" : parent_detail(r);
        qm_job_problem(job, job->display, r, detail);
        return 0;
    }
    return 1;
}

_Static_assert(QM_MSG_LINK_UP_AFTER_NAME - QM_MSG_LINK_EMPTY == QM_LINK_UP_AFTER_NAME - QM_LINK_EMPTY,
               "the catalogue's link reasons follow the QM_LINK_* order");

/* Checks a link and queues it for qm_job_make_links. The queued copy owns all its text, so the
   caller may reuse name and target afterwards. */
void qm_job_link(qm_job* job, const qm_name* name, const qm_extract_entry* info, const unsigned char* target,
                 size_t target_len) {
    if (name->reason) {
        qm_job_problem(job, name->display, QM_R_NAME, qm_name_reason_text(name->reason));
        return;
    }
    if (job->opt->mode != QM_MODE_EXTRACT) {
        job->ui->entry(job->ui->ctx, job->opt->mode, info);
        return;
    }
    if (!qm_plat_makes_links()) {
        /* Only counted here; qm_job_make_links reports them all in one message. */
        job->links_not_made++;
        return;
    }
    size_t dlen = strlen(name->display) + 1;
    /* One block holds the struct, the display name, the target and the components, in that order,
       so a single free releases everything. */
    qm_link* l = malloc(sizeof *l + dlen + target_len * 3 + 1 + name->store_len);
    if (!l) {
        qm_job_problem(job, name->display, QM_R_NO_MEMORY, "");
        return;
    }
    char* p = l->data;
    memcpy(p, name->display, dlen);
    l->display = p;
    p += dlen;
    /* The number of folders above the link, which its target is judged against: 2 for "a/b/link",
       or 0 when folders are not kept. */
    int depth = job->keep_folders ? name->ncomp - 1 : 0;
    int why = qm_link_target(target, target_len, qm_name_pick_encoding(target, target_len, NULL, 0),
                             job->opt->rules, depth, p);
    if (why) {
        qm_job_problem(job, name->display, QM_R_LINK, qm_msg(QM_MSG_LINK_EMPTY + why - QM_LINK_EMPTY));
        free(l);
        return;
    }
    l->target = p;
    p += strlen(p) + 1;
    /* Without folders the link goes into the destination itself, as the files do. */
    int first = job->keep_folders ? 0 : name->ncomp - 1;
    l->ncomp = name->ncomp - first;
    for (int i = first; i < name->ncomp; i++) {
        size_t n = strlen(name->comp[i]) + 1;
        memcpy(p, name->comp[i], n);
        l->comp[i - first] = p;
        p += n;
    }
    l->mtime = info->mtime;
    l->next = NULL;
    /* links_end points at the pointer to fill next, the list head at first and then the last
       link's next, so links are made in archive order. */
    if (!job->links_end) job->links_end = &job->links;
    *job->links_end = l;
    job->links_end = &l->next;
}

/* Creates one link: a file or link of its name is replaced only with the recipient's consent, asked for
 * when one is there and again when one took the name meanwhile. Returns 0 or a QM_R_* reason. */
static int make_link(qm_job* job, qm_link* l, const char** detail) {
    /* The rest of path stays uninitialised, so open_parent must go on reading nothing but ncomp
       and comp. */
    qm_name path; /* only the components are used */
    path.ncomp = l->ncomp;
    for (int i = 0; i < l->ncomp; i++)
        path.comp[i] = l->comp[i];
    qm_pdir* dir;
    int r = open_parent(job, &path, l->ncomp - 1, &dir);
    if (r) {
        *detail = parent_detail(r);
        return r;
    }
    const char* leaf = l->comp[l->ncomp - 1];
    int kind = qm_plat_kind(dir, leaf);
    if (kind == QM_KIND_FOLDER) return QM_R_FOLDER_IN_WAY;
    if (kind == QM_KIND_ERROR) {
        *detail = qm_plat_detail();
        return QM_R_CREATE;
    }
    int replace = 0;
    if (kind != QM_KIND_NONE) {
        r = consent(job, l->display);
        if (r) return r;
        replace = 1;
    }
    r = qm_plat_link(dir, leaf, l->target, replace);
    /* Something took the name after the look above. That file was not part of any earlier answer,
       so consent is asked before the second try, which may replace. */
    if (r == QM_R_EXISTS) {
        r = consent(job, l->display);
        if (r == 0) r = qm_plat_link(dir, leaf, l->target, 1);
    }
    /* These three reasons come from the recipient or from a name in use, not from a system error
       worth showing. */
    if (r && r != QM_R_EXISTS && r != QM_R_DECLINED && r != QM_R_STOPPED) *detail = qm_plat_detail();
    return r;
}

/* Runs after the walk, while dest is still open. The list is emptied even after a fatal reason,
   since this loop is also what frees the links. */
void qm_job_make_links(qm_job* job) {
    while (job->links) {
        qm_link* l = job->links;
        job->links = l->next;
        if (!job->fatal) {
            const char* detail = "";
            int r = make_link(job, l, &detail);
            if (r == QM_R_STOPPED || ends_run(r)) {
                fatal(job, r, r == QM_R_DISK_FULL ? l->display : r == QM_R_STOPPED ? "" : qm_plat_detail());
            } else if (r) {
                qm_job_problem(job, l->display, r, detail);
            } else {
                qm_extract_entry e = {l->display, 0, 0, l->mtime, "link", 0};
                job->ui->entry(job->ui->ctx, QM_MODE_EXTRACT, &e);
            }
        }
        free(l);
    }
    /* It pointed into a link that has just been freed. */
    job->links_end = NULL;
    if (job->links_not_made && !job->fatal) {
        snprintf(job->room_text, sizeof job->room_text, qm_msg(QM_MSG_LINK_NOT_MADE), job->links_not_made);
        qm_job_problem(job, NULL, QM_R_LINK, job->room_text);
    }
}

static int flush(qm_job* job) {
    /* The first write error sticks: later calls return it without touching the file again. */
    if (job->wfill == 0 || job->write_error) return job->write_error;
    int r = qm_plat_out_write(job->out, job->wbuf, job->wfill);
    job->wfill = 0;
    if (r) job->write_error = r;
    return r;
}

/* Takes decoded bytes for the current entry. A non-zero result means the decoder should stop; the
   reason is also kept in write_error for qm_job_end. */
int qm_job_data(qm_job* job, const void* buf, size_t n) {
    if (job->ui->progress && job->ui->progress(job->ui->ctx, job->consumed, job->length)) {
        job->write_error = QM_R_STOPPED;
        return QM_R_STOPPED;
    }
    job->fed += n;
    if (!job->out || job->write_error) return job->write_error;
    /* The buffer is emptied before a piece that does not fit: with 1,000,000 bytes waiting,
       another 65,536 would pass 1,048,576, so the million goes out first and the piece starts at
       0. */
    if (job->wfill + n > job->wcap) {
        int r = flush(job);
        if (r) return r;
    }
    /* A piece as large as the buffer is written directly. Order is kept, as anything waiting was
       flushed just above. */
    if (n >= job->wcap) return job->write_error = qm_plat_out_write(job->out, buf, n);
    memcpy(job->wbuf + job->wfill, buf, n);
    job->wfill += n;
    return 0;
}

/* Finishes the entry with the decoder's reason, 0 for success. Returns -1 when the run must end.
   For an entry that qm_job_begin skipped it does nothing but say whether the run is over. */
int qm_job_end(qm_job* job, int reason, const char* detail) {
    if (!job->active) return job->fatal ? -1 : 0;
    job->active = 0;
    /* What is still buffered has to reach the file before the commit, or the file would get its
       name with its end missing. */
    if (reason == 0 && job->out) reason = flush(job);
    if (reason == 0 && job->write_error) reason = job->write_error;
    if (job->out) {
        if (reason == 0) {
            reason = qm_plat_out_commit(job->out, job->leaf, job->mode, job->mtime, job->replace);
            /* A file took the name while the entry was written: asked about as one there at the start. */
            if (reason == QM_R_EXISTS) {
                /* On QM_R_EXISTS the temporary file is still there and still owned here, so each
                   branch must either commit it again or abort it. */
                reason = consent(job, job->display);
                if (reason == 0)
                    reason = qm_plat_out_commit(job->out, job->leaf, job->mode, job->mtime, 1);
                else
                    qm_plat_out_abort(job->out);
            }
            if (reason && reason != QM_R_DECLINED && reason != QM_R_EXISTS && reason != QM_R_STOPPED)
                detail = qm_plat_detail();
        } else {
            qm_plat_out_abort(job->out);
        }
        job->out = NULL;
    }
    if (ends_run(reason) || reason == QM_R_STOPPED) {
        fatal(job, reason,
              reason == QM_R_DISK_FULL ? job->display
              : reason != QM_R_STOPPED ? qm_plat_detail()
                                       : "");
        return -1;
    }
    if (reason) {
        if (reason == QM_R_WRITE && !detail) detail = qm_plat_detail();
        qm_job_problem(job, job->display, reason, detail);
        return 0;
    }
    job->ui->entry(job->ui->ctx, job->opt->mode, &job->info);
    return 0;
}

/* Gives qm_sfx_trailer_end the untyped reader it calls. */
static long self_read(void* self, uint64_t offset, void* buf, size_t n) {
    return qm_plat_self_read((qm_pself*)self, offset, buf, n);
}

/* Reads the trailer (before the certificate table of a signed program), checks the payload range and its
 * CRC-32. */
static int check_payload(qm_job* job, uint64_t size, qm_sfx_trailer* t) {
    unsigned char raw[QM_SFX_TRAILER_SIZE];
    /* size becomes the end of the trailer, so whatever lies behind it is left out of all that
       follows. */
    int where = qm_sfx_trailer_end(self_read, job->self, size, &size);
    if (where == QM_SFX_END_READ_ERROR) return QM_R_SELF_UNREADABLE;
    if (where != QM_SFX_END_OK) return QM_R_NO_TRAILER;
    /* Also keeps the subtractions below from wrapping round. */
    if (size < QM_SFX_TRAILER_SIZE) return QM_R_NO_TRAILER;
    long got = qm_plat_self_read(job->self, size - QM_SFX_TRAILER_SIZE, raw, sizeof raw);
    if (got < 0) return QM_R_SELF_UNREADABLE;
    if (got != QM_SFX_TRAILER_SIZE || qm_sfx_trailer_decode(raw, t) != 0) return QM_R_NO_TRAILER;
    uint64_t room = size - QM_SFX_TRAILER_SIZE;
    /* Compared by subtraction, since offset plus length could overflow. With room 1000 and offset
       400, a length of 700 is refused because only 600 are left. */
    if (t->payload_offset > room || t->payload_length > room - t->payload_offset || t->payload_length == 0)
        return QM_R_BAD_RANGE;
    if (t->kind != QM_SFX_KIND_LZH && t->kind != QM_SFX_KIND_CAB) return QM_R_BAD_KIND;
    job->base = t->payload_offset;
    job->length = t->payload_length;

    unsigned char* buf = malloc(CHECK_BLOCK);
    if (!buf) return QM_R_NO_MEMORY;
    uint32_t crc = 0;
    for (uint64_t off = 0; off < job->length;) {
        long n = qm_plat_self_read(job->self, job->base + off, buf, CHECK_BLOCK);
        if (n < 0) {
            free(buf);
            return QM_R_SELF_UNREADABLE;
        }
        /* The file ended early: the CRC of what was read is then compared as it stands. */
        if (n == 0) break;
        /* Each read asks for a full block and can run into the trailer. For a payload of 1,500,000
           bytes only 451,424 of the second block belong to the CRC. */
        if ((uint64_t)n > job->length - off) n = (long)(job->length - off);
        crc = qm_crc32_update(crc, buf, (size_t)n);
        off += (uint64_t)n;
    }
    free(buf);
    return crc == t->payload_crc32 ? 0 : QM_R_PAYLOAD_CRC;
}

/* self stays open and remains the caller's to close. */
int qm_extract_run_self(qm_pself* self, uint64_t size, const qm_extract_options* opt,
                        const qm_extract_ui* ui) {
    qm_job job;
    /* The zeros are relied on: no folder open, an empty link list and plan, no failures yet. */
    memset(&job, 0, sizeof job);
    job.opt = opt;
    job.ui = ui;
    job.self = self;

    qm_sfx_trailer t;
    int r = check_payload(&job, size, &t);
    if (r) {
        fatal(&job, r, r == QM_R_SELF_UNREADABLE ? qm_plat_detail() : "");
        return QM_EXTRACT_EXIT_FATAL;
    }
    job.keep_folders = (t.flags & QM_SFX_FLAG_KEEP_FOLDERS) != 0;
    job.default_yes = (t.flags & QM_SFX_FLAG_NO_ASK) != 0;
    job.wcap = WRITE_BLOCK;
    job.wbuf = malloc(job.wcap);
    if (!job.wbuf) {
        fatal(&job, QM_R_NO_MEMORY, "");
        return QM_EXTRACT_EXIT_FATAL;
    }
    if (ui->start) ui->start(ui->ctx, t.kind, t.switches, t.gm_value);

    if (t.kind == QM_SFX_KIND_LZH)
        qm_lzh_extract(&job);
    else
        qm_cab_walk(&job);
    /* Must come before the folders are closed, as links are made below dest and may reuse cur_dir. */
    qm_job_make_links(&job);

    if (job.cur_dir) qm_plat_dir_close(job.cur_dir);
    if (job.dest) qm_plat_dir_close(job.dest);
    free(job.wbuf);
    free(job.plan);
    /* A fatal reason outranks failures of single entries. */
    if (job.fatal) return QM_EXTRACT_EXIT_FATAL;
    return job.failures ? QM_EXTRACT_EXIT_SOME_FAILED : QM_EXTRACT_EXIT_OK;
}

int qm_extract_run(const qm_extract_options* opt, const qm_extract_ui* ui) {
    qm_pself* self;
    uint64_t size;
    if (qm_plat_self_open(&self, &size) != 0) {
        /* There is no job yet, so the problem goes straight to the front end. */
        ui->problem(ui->ctx, NULL, QM_R_SELF_UNREADABLE, qm_plat_detail());
        return QM_EXTRACT_EXIT_FATAL;
    }
    int code = qm_extract_run_self(self, size, opt, ui);
    qm_plat_self_close(self);
    return code;
}
