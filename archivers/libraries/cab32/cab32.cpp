// CAB32.DLL: makes self-extracting programs from cabinets.
#include "cab32.h"

#include "busy_lock.h"
#include "cab_walk.h"
#include "extract_cab_name.h"
#include "le.h"
#include "maker.h"
#include "module_caps.h"
#include "paths.h"
#include "result_codes.h"
#include "trailer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mspack.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

using namespace qm::maker;

constexpr int kVersion = 103;
std::atomic<int> backgroundMode{0};

// One cabinet in memory: the only one, or a part of a set.
struct Part {
    const unsigned char* data;
    size_t size;
    std::string name; // what libmspack opens it by (it keeps the pointer)
};
using Parts = std::vector<Part>;

// libmspack reads the cabinet, or each part of a set, from memory and writes every extracted file into a
// sink that keeps nothing: extracting checks the data blocks' checksums and decodes MSZIP, Quantum and LZX.
struct MemorySystem {
    mspack_system sys; // first, so libmspack's pointer is ours
    const Parts* parts;
};

struct MemoryFile {
    mspack_file base;
    const unsigned char* data; // null for the sink
    size_t size;
    size_t pos;
};

// The names the parts are opened by.
Parts namedParts(Parts parts) {
    for (size_t k = 0; k < parts.size(); ++k)
        parts[k].name = "cabinet" + std::to_string(k);
    return parts;
}

mspack_file* memOpen(mspack_system* self, const char* filename, int mode) {
    auto* ms = reinterpret_cast<MemorySystem*>(self);
    auto* f = static_cast<MemoryFile*>(std::calloc(1, sizeof(MemoryFile)));
    if (!f) return nullptr;
    const Part* part = nullptr;
    for (const Part& p : *ms->parts)
        if (p.name == filename) part = &p;
    if (mode == MSPACK_SYS_OPEN_READ && part) {
        f->data = part->data;
        f->size = part->size;
    } else if (mode != MSPACK_SYS_OPEN_WRITE) {
        std::free(f);
        return nullptr;
    }
    return &f->base;
}

void memClose(mspack_file* file) {
    std::free(file);
}

int memRead(mspack_file* file, void* buffer, int bytes) {
    auto* f = reinterpret_cast<MemoryFile*>(file);
    if (!f->data || bytes < 0) return -1;
    size_t n = std::min(static_cast<size_t>(bytes), f->size - f->pos);
    std::memcpy(buffer, f->data + f->pos, n);
    f->pos += n;
    return static_cast<int>(n);
}

int memWrite(mspack_file* file, void*, int bytes) {
    auto* f = reinterpret_cast<MemoryFile*>(file);
    return f->data ? -1 : bytes;
}

int memSeek(mspack_file* file, off_t offset, int mode) {
    auto* f = reinterpret_cast<MemoryFile*>(file);
    off_t base = mode == MSPACK_SYS_SEEK_START ? 0
                 : mode == MSPACK_SYS_SEEK_CUR ? static_cast<off_t>(f->pos)
                                               : static_cast<off_t>(f->size);
    off_t to = base + offset;
    if (!f->data || to < 0 || static_cast<size_t>(to) > f->size) return -1;
    f->pos = static_cast<size_t>(to);
    return 0;
}

off_t memTell(mspack_file* file) {
    return static_cast<off_t>(reinterpret_cast<MemoryFile*>(file)->pos);
}

void memMessage(mspack_file*, const char*, ...) {}

void* memAlloc(mspack_system*, size_t bytes) {
    return std::malloc(bytes);
}

void memFree(void* p) {
    std::free(p);
}

void memCopy(void* src, void* dest, size_t bytes) {
    std::memmove(dest, src, bytes);
}

const char* mspackError(int err) {
    switch (err) {
    case MSPACK_ERR_READ:
        return "it is cut short";
    case MSPACK_ERR_SEEK:
        return "an offset points outside the cabinet";
    case MSPACK_ERR_NOMEMORY:
        return "out of memory";
    case MSPACK_ERR_SIGNATURE:
        return "its signature is wrong";
    case MSPACK_ERR_DATAFORMAT:
        return "its structure is invalid";
    case MSPACK_ERR_CHECKSUM:
        return "a data block fails its checksum";
    case MSPACK_ERR_DECRUNCH:
        return "its compressed data is corrupt";
    default:
        return "it cannot be read";
    }
}

// libmspack's view of the parts (named by namedParts).
MemorySystem memorySystem(const Parts& parts) {
    MemorySystem ms{};
    ms.sys.open = memOpen;
    ms.sys.close = memClose;
    ms.sys.read = memRead;
    ms.sys.write = memWrite;
    ms.sys.seek = memSeek;
    ms.sys.tell = memTell;
    ms.sys.message = memMessage;
    ms.sys.alloc = memAlloc;
    ms.sys.free = memFree;
    ms.sys.copy = memCopy;
    ms.parts = &parts;
    return ms;
}

// The cabinet, or the set's parts joined in order; null when libmspack cannot open or join them, with its
// error in *err.
mscabd_cabinet* openParts(mscab_decompressor* cabd, const Parts& parts, int* err) {
    mscabd_cabinet* cab = cabd->open(cabd, parts[0].name.c_str());
    mscabd_cabinet* last = cab;
    for (size_t k = 1; k < parts.size() && cab; ++k) {
        mscabd_cabinet* next = cabd->open(cabd, parts[k].name.c_str());
        if (!next || cabd->append(cabd, last, next) != MSPACK_ERR_OK) {
            *err = next ? MSPACK_ERR_DATAFORMAT : cabd->last_error(cabd);
            if (next) cabd->close(cabd, next);
            cabd->close(cabd, cab);
            return nullptr;
        }
        last = next;
    }
    if (!cab) *err = cabd->last_error(cabd);
    return cab;
}

// Decodes every folder to the sink once, from its start to the end of its last file, so the work is the
// folder's size however the files are listed (libmspack restarts a folder for a file that lies before the
// one extracted last). true when all decode cleanly, otherwise a line in why naming a file the damage hits.
bool verifyCabinet(const Parts& parts, std::string& why) {
    MemorySystem ms = memorySystem(parts);
    mscab_decompressor* cabd = mspack_create_cab_decompressor(&ms.sys);
    if (!cabd) {
        why = "the cabinet reader could not start (out of memory?)";
        return false;
    }
    bool ok = true;
    int openErr = MSPACK_ERR_OK;
    mscabd_cabinet* cab = openParts(cabd, parts, &openErr);
    if (!cab) {
        why = mspackError(openErr);
        ok = false;
    } else {
        // Per folder, in the order of the folder list: the span its files need, and the file reaching
        // furthest (the one named when the folder fails).
        struct Need {
            mscabd_file* furthest = nullptr;
            unsigned long long end = 0;
        };
        std::unordered_map<const mscabd_folder*, Need> need;
        for (mscabd_file* f = cab->files; f; f = f->next) {
            Need& n = need[f->folder];
            unsigned long long end = static_cast<unsigned long long>(f->offset) + f->length;
            if (!n.furthest || end > n.end) {
                n.furthest = f;
                n.end = end;
            }
        }
        for (mscabd_folder* fol = cab->folders; fol && ok; fol = fol->next) {
            auto it = need.find(fol);
            if (it == need.end()) continue;
            // The whole folder as one file: libmspack checks its span against the folder's blocks and its
            // data blocks' checksums as it would for the file reaching furthest.
            mscabd_file whole = *it->second.furthest;
            whole.next = nullptr;
            whole.offset = 0;
            whole.length = static_cast<unsigned>(it->second.end);
            if (it->second.end != whole.length) whole.length = ~0u; // beyond what a cabinet can hold
            int err = cabd->extract(cabd, &whole, "sink");
            if (err != MSPACK_ERR_OK) {
                const mscabd_file* f = it->second.furthest;
                why = "file " + readableName(f->filename ? f->filename : "") + ": " + mspackError(err);
                ok = false;
            }
        }
        // A file without a folder (one continued from another cabinet) cannot be decoded: libmspack says so.
        if (auto it = need.find(nullptr); ok && it != need.end()) {
            const mscabd_file* f = it->second.furthest;
            why = "file " + readableName(f->filename ? f->filename : "") + ": " +
                  mspackError(cabd->extract(cabd, it->second.furthest, "sink"));
            ok = false;
        }
        cabd->close(cabd, cab);
    }
    mspack_destroy_cab_decompressor(cabd);
    return ok;
}

// What a cabinet header says about the set it belongs to.
struct SetPart {
    std::uint16_t flags = 0;
    std::uint16_t setId = 0;
    std::uint16_t index = 0; // 0 for the first part
    std::string prev, next;  // the neighbouring parts' file names, as stored
};

// Reads one zero-terminated name at *pos inside c[0, end).
bool takeName(const unsigned char* c, size_t end, size_t& pos, std::string& name) {
    const void* z = pos < end ? std::memchr(c + pos, 0, end - pos) : nullptr;
    if (!z) return false;
    size_t stop = static_cast<size_t>(static_cast<const unsigned char*>(z) - c);
    name.assign(reinterpret_cast<const char*>(c + pos), stop - pos);
    pos = stop + 1;
    return true;
}

// The set fields of the cabinet header at c[0, size), or nothing when it is not one.
std::optional<SetPart> readSetPart(const unsigned char* c, size_t size) {
    if (size < 36 || qm_le32(c) != QM_CAB_SIGNATURE) return std::nullopt;
    SetPart part;
    part.flags = qm_le16(c + 30);
    part.setId = qm_le16(c + 32);
    part.index = qm_le16(c + 34);
    size_t pos = 36;
    if (part.flags & QM_CAB_FLAG_RESERVE) {
        if (size < 40) return std::nullopt;
        pos = 40 + static_cast<size_t>(qm_le16(c + 36));
    }
    std::string disk;
    if ((part.flags & QM_CAB_FLAG_PREV) &&
        !(takeName(c, size, pos, part.prev) && takeName(c, size, pos, disk)))
        return std::nullopt;
    if ((part.flags & QM_CAB_FLAG_NEXT) &&
        !(takeName(c, size, pos, part.next) && takeName(c, size, pos, disk)))
        return std::nullopt;
    return part;
}

// A header with the largest reserved area and four names of the longest length fits in this.
constexpr size_t kSetHeaderMax = 40 + 65535 + 4 * 256;

enum class Neighbour { Found, Missing, NotAPart };

// The part of a set named name in hostFolder, looked up without regard to letter case as every name of the
// library is. A stored name that is not a plain file name of that folder (a separator, "." or "..") is
// never followed: the set is then reported as missing that part.
Neighbour readNeighbour(const std::string& hostFolder, const std::string& name, SetPart& part) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos)
        return Neighbour::Missing;
    auto stored = qm::paths::storedName(hostFolder, name);
    if (!stored) return Neighbour::Missing;
    int fd = ::open((hostFolder + "/" + *stored).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Neighbour::Missing;
    struct stat st {};
    std::vector<unsigned char> head;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        head.resize(std::min<size_t>(kSetHeaderMax, static_cast<size_t>(st.st_size)));
        size_t got = 0;
        while (got < head.size()) {
            ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        head.resize(got);
    }
    ::close(fd);
    auto read = readSetPart(head.data(), head.size());
    if (!read) return Neighbour::NotAPart;
    part = *read;
    return Neighbour::Found;
}

// The host folder of the source, where the other parts of its set are looked for.
std::optional<std::string> sourceFolder(const Command& cmd) {
    auto host = qm::paths::resolveExisting(cmd.source);
    if (!host) return std::nullopt;
    size_t slash = host->rfind('/');
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : host->substr(0, slash);
}

// The line refusing a part of a set: a later part names the first one (found by following the parts before
// it), a first part names the first part of it that is missing or does not continue it.
std::string setRefusal(const Source& src, const Command& cmd, const qm_cab_span& span) {
    const std::string source = readableName(cmd.source);
    auto here = readSetPart(src.data() + span.start, span.length);
    auto folder = sourceFolder(cmd);
    if (!here || !folder) return source + " is one part of a cabinet set";
    SetPart at = *here;
    std::string atName = source;
    if (at.flags & QM_CAB_FLAG_PREV) {
        std::string line = source + " is part " + std::to_string(here->index + 1) + " of a cabinet set";
        // Each step goes to a part of a lower sequence number, so the walk ends.
        while (at.flags & QM_CAB_FLAG_PREV) {
            SetPart before;
            Neighbour n = readNeighbour(*folder, at.prev, before);
            if (n != Neighbour::Found || before.setId != here->setId || before.index + 1 != at.index ||
                !(before.flags & QM_CAB_FLAG_NEXT))
                return line + " whose part before " + atName + ", " + readableName(at.prev) +
                       (n == Neighbour::Found ? ", does not continue into it" : ", is not beside it");
            atName = readableName(at.prev);
            at = before;
        }
        return line + " whose first part is " + atName;
    }
    for (unsigned count = 0; (at.flags & QM_CAB_FLAG_NEXT) && count < 65536; ++count) {
        SetPart after;
        Neighbour n = readNeighbour(*folder, at.next, after);
        std::string partName = "part " + std::to_string(at.index + 2) + ", " + readableName(at.next);
        if (n == Neighbour::Missing)
            return source + " is the first part of a cabinet set whose " + partName +
                   ", is missing beside it";
        if (n == Neighbour::NotAPart || after.setId != here->setId || after.index != at.index + 1 ||
            !(after.flags & QM_CAB_FLAG_PREV))
            return source + " is the first part of a cabinet set whose " + partName +
                   ", does not continue it (" +
                   (n == Neighbour::NotAPart
                        ? std::string("it is not a cabinet")
                        : "set " + std::to_string(after.setId) + " part " + std::to_string(after.index + 1)) +
                   ")";
        at = after;
    }
    return source + " is the first part of a cabinet set";
}

// A cabinet, or a cabinet set given by its first part: the first part in the source, and the later ones
// either right behind it in the source (as a program of ours holds them) or read from the files beside it.
struct Cabinet {
    qm_cab_span span{};                         // the first part in the source
    std::vector<qm_cab_span> later;             // the later parts, each as found in its own bytes
    size_t inSource = 0;                        // bytes of the source from span.start that the plan takes
    std::vector<std::unique_ptr<Source>> files; // the later parts read from beside the source
    Parts parts;                                // every part, in order
};

// Whether the cabinet header of next continues the one of at: the same set, the next sequence number.
bool continues(const SetPart& at, const SetPart& next) {
    return (at.flags & QM_CAB_FLAG_NEXT) && (next.flags & QM_CAB_FLAG_PREV) && next.setId == at.setId &&
           next.index == at.index + 1;
}

// The later parts right behind the first one in the source, when all of them are there.
bool laterPartsInSource(const Source& src, Cabinet& cab) {
    size_t off = cab.span.start + cab.span.length;
    auto at = readSetPart(src.data() + cab.span.start, cab.span.length);
    std::vector<qm_cab_span> later;
    while (at && (at->flags & QM_CAB_FLAG_NEXT)) {
        qm_cab_span s{};
        if (qm_cab_check(src.data(), src.size(), off, &s) != QM_CAB_FOUND) return false;
        auto next = readSetPart(src.data() + off, s.length);
        if (!next || !continues(*at, *next)) return false;
        later.push_back(s);
        off += s.length;
        at = next;
    }
    cab.later = std::move(later);
    cab.inSource = off - cab.span.start;
    for (const qm_cab_span& s : cab.later)
        cab.parts.push_back({src.data() + s.start, s.length, {}});
    return true;
}

// The later parts from the files beside the source, found by the names each part stores for the next; 0 or
// a result code with its line.
int laterPartsBeside(const Source& src, const Command& cmd, Cabinet& cab, Report& report) {
    auto folder = sourceFolder(cmd);
    auto at = readSetPart(src.data() + cab.span.start, cab.span.length);
    if (!folder || !at) {
        report.line(setRefusal(src, cmd, cab.span));
        return QM_ERR_MULTIPART;
    }
    while (at->flags & QM_CAB_FLAG_NEXT) {
        const std::string& name = at->next;
        std::optional<std::string> stored;
        if (!name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos)
            stored = qm::paths::storedName(*folder, name);
        auto file = std::make_unique<Source>();
        qm_cab_span s{};
        std::optional<SetPart> next;
        if (stored && file->open(*folder + "/" + *stored) == 0 && file->size() &&
            (next = readSetPart(file->data(), file->size())) && continues(*at, *next)) {
            if (int r = qm_cab_check(file->data(), file->size(), 0, &s); r != QM_CAB_FOUND) {
                report.line(readableName(cmd.source) + " is the first part of a cabinet set whose part " +
                            std::to_string(next->index + 1) + ", " + readableName(name) +
                            ", is damaged: " + (s.problem ? s.problem : "it is not a cabinet") +
                            "; make the set again from the original files");
                return QM_ERR_DAMAGED;
            }
        } else {
            report.line(setRefusal(src, cmd, cab.span) +
                        ": a self-extracting program of a cabinet set needs every part of it in one folder");
            return QM_ERR_MULTIPART;
        }
        cab.later.push_back(s);
        cab.parts.push_back({file->data(), s.length, {}});
        cab.files.push_back(std::move(file));
        at = next;
    }
    return QM_OK;
}

// The cabinet in the source, with the later parts of its set, or a result code with its line.
int findCabinet(const Source& src, const Command& cmd, Cabinet& cab, Report& report) {
    qm_cab_span& span = cab.span;
    int where = src.size() ? qm_cab_locate(src.data(), src.size(), &span) : QM_CAB_NONE;
    if (where == QM_CAB_NONE) {
        report.line(readableName(cmd.source) + " is not a cabinet and holds none");
        return QM_ERR_NOT_ARCHIVE;
    }
    if (where == QM_CAB_DAMAGED) {
        report.line(readableName(cmd.source) + " holds a damaged cabinet at offset " +
                    std::to_string(span.start) + ": " + span.problem +
                    "; make the cabinet again from the original files");
        return QM_ERR_DAMAGED;
    }
    if (span.flags & QM_CAB_FLAG_PREV) {
        report.line(setRefusal(src, cmd, span) + ": queue the first part of the set instead");
        return QM_ERR_MULTIPART;
    }
    cab.parts = {{src.data() + span.start, span.length, {}}};
    cab.inSource = span.length;
    if (span.flags & QM_CAB_FLAG_NEXT) {
        if (!laterPartsInSource(src, cab))
            if (int code = laterPartsBeside(src, cmd, cab, report)) return code;
    }
    cab.parts = namedParts(std::move(cab.parts));
    return QM_OK;
}

// Whether the module would refuse a file's name, read as the module reads it (libmspack's file list, the
// module's name rules): then a line names the first such file and why. The module reports such a file and
// extracts the rest, ending with an error; a cabinet cannot lose a file without being rewritten, so no
// program is made of it. A cabinet libmspack cannot open is left to the verification, which says why.
bool refusesName(const Parts& parts, const Command& cmd, Report& report, unsigned* files) {
    int rules = nameRulesFor(cmd.module);
    MemorySystem ms = memorySystem(parts);
    mscab_decompressor* cabd = mspack_create_cab_decompressor(&ms.sys);
    if (!cabd) return false;
    bool refused = false;
    std::vector<std::string> escaped; // the first names the module writes escaped (not as stored)
    unsigned escapedCount = 0;
    int openErr = 0;
    if (mscabd_cabinet* cab = openParts(cabd, parts, &openErr)) {
        auto name = std::make_unique<qm_name>();
        unsigned n = 0;
        for (mscabd_file* f = cab->files; f; f = f->next)
            ++*files;
        for (mscabd_file* f = cab->files; f && !refused && rules >= 0; f = f->next) {
            ++n;
            qm_cab_entry_name(f->filename ? f->filename : "", f->attribs, rules, name.get());
            if (!name->reason && name->escaped && ++escapedCount <= 8) escaped.push_back(name->display);
            if (!name->reason) continue;
            refused = true;
            report.line(readableName(cmd.source) + ": file " + std::to_string(n) + " (" + name->display +
                        ") has a name the " + qm_module_label(cmd.module) + " extractor refuses (" +
                        nameReasonText(name->reason) +
                        "); its program would pass over it and end with an error: make the cabinet again "
                        "without that file, or with it renamed");
        }
        cabd->close(cabd, cab);
    }
    mspack_destroy_cab_decompressor(cabd);
    if (!refused && escapedCount)
        report.line(renamedLine(cmd.module,
                                std::to_string(escapedCount) + (escapedCount == 1 ? " file" : " files"),
                                escaped, escapedCount > 8));
    return refused;
}

// The plan of a sound cabinet: all of it, and every later part of its set behind it. A cabinet cannot lose
// entries without being rewritten; every CAB-capable module extracts every method.
int planCabinet(const Cabinet& cab, const Command& cmd, Plan& plan, Report& report) {
    std::vector<const qm_cab_span*> spans{&cab.span};
    for (const qm_cab_span& s : cab.later)
        spans.push_back(&s);
    for (const qm_cab_span* span : spans)
        for (unsigned f = 0; f < span->folders && f < QM_CAB_MAX_FOLDERS; ++f)
            if (!qm_module_extracts_cab(cmd.module, span->folder_type[f])) {
                report.line(std::string("the ") + qm_module_label(cmd.module) +
                            " extractor cannot extract this cabinet's compression: choose another kind");
                return QM_ERR_NOT_ARCHIVE;
            }
    unsigned files = 0;
    if (refusesName(cab.parts, cmd, report, &files)) return QM_ERR_DAMAGED;
    plan.ranges.push_back({cab.span.start, cab.inSource});
    // Later parts read from beside the source follow the source's bytes.
    const size_t firstBeside = cab.inSource > cab.span.length ? cab.parts.size() : 1;
    for (size_t k = firstBeside; k < cab.parts.size(); ++k)
        plan.tail.append(reinterpret_cast<const char*>(cab.parts[k].data), cab.parts[k].size);
    // A set's files as libmspack joins them: a file continued across parts counts once.
    plan.entries = cab.parts.size() > 1 ? files : cab.span.files;
    return QM_OK;
}

int prepareCab(const Source& src, const Command& cmd, Plan& plan, Report& report) {
    Cabinet cab;
    if (int code = findCabinet(src, cmd, cab, report)) return code;
    std::string why;
    if (!verifyCabinet(cab.parts, why)) {
        report.line(readableName(cmd.source) + " holds a damaged cabinet" +
                    (cab.parts.size() > 1 ? std::string(" set") : "") + " at offset " +
                    std::to_string(cab.span.start) + ": " + why +
                    "; make the cabinet again from the original files");
        return QM_ERR_DAMAGED;
    }
    return planCabinet(cab, cmd, plan, report);
}

// The plan prepareCab gives when the cabinet decodes soundly, from its headers alone.
int expectCab(const Source& src, const Command& cmd, Plan& plan) {
    Cabinet cab;
    Report ignored;
    if (int code = findCabinet(src, cmd, cab, ignored)) return code;
    return planCabinet(cab, cmd, plan, ignored);
}

int checkCab(const unsigned char* data, size_t size) {
    qm_cab_span span;
    return qm_cab_locate(data, size, &span) == QM_CAB_FOUND ? 1 : 0;
}

const Format cabFormat{"cab32", "CAB", Library::Cab, QM_SFX_KIND_CAB, prepareCab, expectCab, checkCab};

} // namespace

extern "C" {

int Cab(void* /*window*/, const char* command, char* output, int output_size) {
    return runCommand(cabFormat, command, output, output_size);
}

int CabCheckArchive(const char* path, int mode) {
    return runCheck(cabFormat, path, mode);
}

int CabGetRunning(void) {
    return busyElsewhere(cabFormat.libraryName) ? 1 : 0;
}

int CabGetVersion(void) {
    return kVersion;
}

int CabSetBackGroundMode(int on) {
    backgroundMode = on;
    return 1;
}

int CabNameNextProgram(const char* file_name) {
    nameNextProgram(file_name);
    return 1;
}

} // extern "C"
