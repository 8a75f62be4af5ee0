// UNLHA32.DLL: makes self-extracting programs from LZH archives.
#include "unlha32.h"

#include "busy_lock.h"
#include "extract_msg.h"
#include "extract_names.h"
#include "lzh_macbinary.h"
#include "lzh_methods.h"
#include "lzh_reader.h"
#include "lzh_walk.h"
#include "maker.h"
#include "maker_dos_names.h"
#include "maker_lzh_name.h"
#include "module_caps.h"
#include "result_codes.h"
#include "trailer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace qm::maker;

constexpr int kVersion = 103;
std::atomic<int> backgroundMode{0};

int collect(const qm_lzh_entry* e, void* context) {
    static_cast<std::vector<qm_lzh_entry>*>(context)->push_back(*e);
    return 0;
}

// A part of the stored name as text: its UTF-16 form where a Windows archiver stored one as well (the
// code-page form may have lost characters the code page lacks), else the code-page bytes; the folders'
// separators (0xFF, or 0xFFFF and '/' in UTF-16) as '\\'.
std::string namePart(const unsigned char* data, size_t off, size_t length, size_t wideOff,
                     size_t wideLength) {
    if (wideLength == 0) {
        std::string part(reinterpret_cast<const char*>(data + off), length);
        for (char& c : part)
            if (static_cast<unsigned char>(c) == 0xFF) c = '\\';
        return readableName(part);
    }
    std::vector<unsigned short> units(wideLength / 2);
    for (size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<unsigned short>(data[wideOff + 2 * i] | data[wideOff + 2 * i + 1] << 8);
        if (units[i] == 0xFFFF || units[i] == '/') units[i] = '\\';
    }
    std::string part(units.size() * 13 + 14, '\0');
    part.resize(qm_utf16_to_utf8(units.data(), units.size(), part.data(), part.size()));
    return readableName(part);
}

// The stored name, folder part first.
std::string entryName(const unsigned char* data, const qm_lzh_entry& e) {
    std::string name = namePart(data, e.dir_offset, e.dir_length, e.wdir_offset, e.wdir_length);
    if (!name.empty() && name.back() != '\\') name += '\\';
    return name + namePart(data, e.name_offset, e.name_length, e.wname_offset, e.wname_length);
}

enum class Check { Good, Bad, NoDecoder };

// The entry's data in memory, fed to a decoder; its output only passes through the decoder's work area on
// its way into the CRC.
struct StaticFeed {
    const unsigned char* p;
    size_t left;
    uint16_t crc;
    std::string* head; // the first decoded bytes, for the MacBinary check (NULL: not wanted)
    uint64_t total;    // bytes decoded
};

// Keeps the first QM_MACBINARY_HEADER decoded bytes in head.
void keepHead(std::string* head, const uint8_t* data, size_t len) {
    if (head && head->size() < QM_MACBINARY_HEADER)
        head->append(reinterpret_cast<const char*>(data),
                     std::min<size_t>(len, QM_MACBINARY_HEADER - head->size()));
}

long staticRead(void* context, uint8_t* buf, size_t cap) {
    auto* f = static_cast<StaticFeed*>(context);
    size_t n = std::min(cap, f->left);
    std::memcpy(buf, f->p, n);
    f->p += n;
    f->left -= n;
    return static_cast<long>(n);
}

int staticCrc(void* context, const uint8_t* data, size_t len) {
    auto* f = static_cast<StaticFeed*>(context);
    f->crc = qm_crc16_update(f->crc, data, len);
    f->total += len;
    keepHead(f->head, data, len);
    return 0;
}

// Decodes the entry's data and compares its length and CRC-16 with the header's. head (may be NULL) gets
// the first decoded bytes. The decoders are the extractor modules' own, as the method table names them:
// lh_decode.c for -lh4- to -lh7- (nearly every LZH entry), larc_decode.c for -lz5- and -lzs-, liblhasa's
// decoders for the other methods (through lhasa_stream.c); stored data is checked in place.
Check decodeEntry(const unsigned char* data, const qm_lzh_entry& e, std::string& why,
                  std::string* head = nullptr) {
    const qm_lzh_method_info* m = qm_lzh_method_find(e.method);
    int kind = m ? m->decoder : 0;
    if (kind == QM_LZH_DEC_FOLDER) return Check::Good;
    // Stored data decodes to itself: its check is the CRC alone, done here with a faster CRC than the
    // decoder's.
    if (kind == QM_LZH_DEC_STORED) {
        if (e.data_length != e.original_length) {
            why = "its stored data is " + std::to_string(e.data_length) + " bytes instead of " +
                  std::to_string(e.original_length);
            return Check::Bad;
        }
        if (e.has_crc && qm_crc16_update(0, data + e.data_offset, e.data_length) != e.crc) {
            why = "its data fails the CRC check";
            return Check::Bad;
        }
        keepHead(head, data + e.data_offset, e.data_length);
        return Check::Good;
    }
    if (kind != QM_LZH_DEC_LH && kind != QM_LZH_DEC_LARC && kind != QM_LZH_DEC_LHASA) return Check::NoDecoder;
    bool lhasa = kind == QM_LZH_DEC_LHASA;
    uint8_t* area = nullptr;
    if (!lhasa) {
        static thread_local std::unique_ptr<uint8_t[]> work(new uint8_t[qm_lzh_method_work_size()]);
        area = work.get();
    }
    StaticFeed f{data + e.data_offset, e.data_length, 0, head, 0};
    qm_lh_io io{staticRead, staticCrc, &f};
    // The -lh4- to -lh7- decoder reads the data where it is; the others through staticRead.
    int rc = qm_lzh_method_decode(m, f.p, f.left, e.original_length, &io, area);
    // Our decoders tell damage; liblhasa's stop where they cannot go on, judged by the count.
    if (!lhasa && rc != QM_LH_OK) {
        why = std::string("its data is damaged (") + qm_lh_error_text(rc) + ")";
        return Check::Bad;
    }
    if (rc == QM_LH_ERR_MEMORY) {
        why = "its decoder could not start (out of memory?)";
        return Check::Bad;
    }
    if (lhasa && f.total != e.original_length) {
        why = "its data decodes to " + std::to_string(f.total) + " bytes instead of " +
              std::to_string(e.original_length);
        return Check::Bad;
    }
    if (e.has_crc && f.crc != e.crc) {
        why = "its data fails the CRC check";
        return Check::Bad;
    }
    return Check::Good;
}

struct Verdict {
    Check check = Check::Good;
    std::string why;
    bool macBinary = false; // a Mac archiver's MacBinary wrapper: the modules that strip it extract its fork
};

// Whether the entry's decoded data starts with a MacBinary wrapper, as the modules decide it.
bool isMacBinary(const unsigned char* data, const qm_lzh_entry& e, const std::string& head) {
    if (!qm_macbinary_possible(e.os, e.original_length) || head.size() < QM_MACBINARY_HEADER) return false;
    qm_lzh_hdr h;
    size_t left = e.header_length;
    if (qm_lzh_read_header(data + e.header_offset, static_cast<uint32_t>(left), &h, nullptr) != QM_LZH_HDR_OK)
        return false;
    return qm_macbinary_fork(reinterpret_cast<const uint8_t*>(head.data()),
                             data + e.header_offset + h.name_off, h.name_len, &h) >= 0;
}

// Decodes every entry. Large archives of several entries are decoded on several threads: decoding is what
// making costs, and each entry decodes on its own.
std::vector<Verdict> verifyAll(const unsigned char* data, const std::vector<qm_lzh_entry>& entries) {
    std::vector<Verdict> verdicts(entries.size());
    uint64_t work = 0;
    for (const auto& e : entries)
        if (std::memcmp(e.method, "-lh0-", 5) != 0) work += e.original_length;
    static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    unsigned threads = std::min<unsigned>(cores, 4);
    if (entries.size() < 2 || work < (1u << 20)) threads = 1;
    threads = std::min<unsigned>(threads, static_cast<unsigned>(entries.size()));

    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next++) < entries.size();) {
            try {
                std::string head;
                bool mac = qm_macbinary_possible(entries[i].os, entries[i].original_length);
                verdicts[i].check = decodeEntry(data, entries[i], verdicts[i].why, mac ? &head : nullptr);
                verdicts[i].macBinary =
                    mac && verdicts[i].check == Check::Good && isMacBinary(data, entries[i], head);
            } catch (const std::bad_alloc&) {
                verdicts[i].check = Check::Bad;
                verdicts[i].why = "there was not enough memory to decode it";
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error&) {
            break; // no more threads: this one does the rest
        }
    }
    worker();
    for (auto& t : pool)
        t.join();
    return verdicts;
}

// A chain of sound entries broke before the archive that was found: a damaged part of an archive whose
// rest was found (its entries decode to their CRCs), or a look-alike in a program's code (they do not).
bool brokenPartIsReal(const unsigned char* data, const qm_lzh_span& span) {
    if (!span.broken_entries) return false;
    std::vector<qm_lzh_entry> entries;
    qm_lzh_span part{};
    qm_lzh_walk(data, span.broken_bad_offset, span.broken_start, collect, &entries, &part);
    for (const auto& e : entries) {
        // An empty entry proves nothing: any look-alike header of length 0 would pass.
        if (!e.has_crc || e.original_length == 0 || std::memcmp(e.method, "-lhd-", 5) == 0) continue;
        std::string why;
        if (decodeEntry(data, e, why) == Check::Good) return true;
    }
    return false;
}

// The entries of the archive in the source, or a result code with its line. quick: a chain broken before
// the archive is not judged (that decodes entries); the result is then QM_ERR_DAMAGED with no line.
int findEntries(const Source& src, const Command& cmd, bool quick, std::vector<qm_lzh_entry>& entries,
                qm_lzh_span& span, Report& report) {
    int where = src.size() ? qm_lzh_locate(src.data(), src.size(), &span) : QM_LZH_NONE;
    if (where == QM_LZH_NONE) {
        report.line(readableName(cmd.source) + " is not an LZH archive and holds none");
        return QM_ERR_NOT_ARCHIVE;
    }
    if (where == QM_LZH_BOUNDED) {
        report.line(readableName(cmd.source) +
                    " is full of look-alike LZH headers; the search for an archive in it was "
                    "given up after " +
                    std::to_string(span.work) +
                    " steps (the bound for a file of its size): it holds no usable LZH archive");
        return QM_ERR_NOT_ARCHIVE;
    }
    if (where == QM_LZH_FOUND && quick && span.broken_entries) return QM_ERR_DAMAGED;
    if (where == QM_LZH_FOUND && brokenPartIsReal(src.data(), span)) {
        report.line(readableName(cmd.source) + " holds a damaged LZH archive: after " +
                    entryCount(span.broken_entries) + " from offset " + std::to_string(span.broken_start) +
                    ", the header at offset " + std::to_string(span.broken_bad_offset) +
                    " is broken; the entries after it alone would make an incomplete program; make the "
                    "archive again from the original files");
        return QM_ERR_DAMAGED;
    }
    if (where == QM_LZH_DAMAGED) {
        report.line(readableName(cmd.source) + " holds a damaged LZH archive: after " +
                    entryCount(span.entries) + " from offset " + std::to_string(span.start) +
                    ", the header at offset " + std::to_string(span.bad_offset) +
                    " is broken or the file is cut short; make the archive again from the original files");
        return QM_ERR_DAMAGED;
    }
    entries.reserve(span.entries);
    qm_lzh_span again{};
    qm_lzh_walk(src.data(), span.end, span.start, collect, &entries, &again);
    // A file that starts with an archive and goes on after it (archives joined one after the other): the
    // first is the program's, the rest is left out, and the report says so.
    if (!quick && span.start == 0 && span.end < src.size()) {
        qm_lzh_span next{};
        bool another = qm_lzh_walk(src.data(), src.size(), span.end, nullptr, nullptr, &next) == QM_LZH_FOUND;
        report.line(readableName(cmd.source) + " goes on after its LZH archive of " +
                    entryCount(span.entries) + ": the " + std::to_string(src.size() - span.end) +
                    " bytes from offset " + std::to_string(span.end) +
                    (another ? " (another LZH archive of " + entryCount(next.entries) + ")" : "") +
                    " are not part of it and are left out of the program");
    }
    return QM_OK;
}

// Why the module would refuse the entry's name, or empty when it takes it. display gets the name as the
// module shows it; escaped is set when the module takes it but writes it escaped (not as stored). Symbolic
// links are left to the module, which reports and passes over each one.
std::string refusedName(const unsigned char* data, const qm_lzh_entry& e, int rules, std::string& display,
                        bool& escaped) {
    auto name = std::make_unique<qm_name>();
    int kind =
        qm_maker_lzh_name(data + e.header_offset, static_cast<uint32_t>(e.header_length), rules, name.get());
    escaped = kind == 0 && !name->reason && name->escaped;
    if (escaped) display = name->display;
    if (kind != 0 || !name->reason) return {};
    // A folder that comes to nothing is the destination itself: the module passes over it.
    if (name->reason == QM_NAME_EMPTY && std::memcmp(e.method, "-lhd-", 5) == 0) return {};
    display = name->display;
    return nameReasonText(name->reason);
}

// The symbolic links the chosen kind will not create: every one but for the Linux module, which creates
// those whose targets stay inside the folder.
void reportLinks(const Source& src, const Command& cmd, const std::vector<qm_lzh_entry>& entries,
                 const std::vector<bool>& keep, Report& report) {
    uint32_t notMade = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!keep[i]) continue;
        const qm_lzh_entry& e = entries[i];
        int made = qm_maker_lzh_link_made(src.data() + e.header_offset,
                                          static_cast<uint32_t>(e.header_length), cmd.keepFolders);
        if (made == 0 || (made == 1 && cmd.module != QM_MODULE_LINUX)) ++notMade;
    }
    if (notMade == 0) return;
    report.line(std::to_string(notMade) + (notMade == 1 ? " symbolic link" : " symbolic links") + ": the " +
                qm_module_label(cmd.module) + " extractor will not create " + (notMade == 1 ? "it" : "them") +
                (cmd.module != QM_MODULE_LINUX ? " (it creates no links)"
                 : notMade == 1                ? " (its target leads outside the folder extracted into)"
                                               : " (their targets lead outside the folder extracted into)"));
}

// The entries kept whose names the module writes escaped: the recipient gets them under another name.
void reportEscaped(const Command& cmd, const std::vector<std::pair<size_t, std::string>>& escaped,
                   const std::vector<bool>& keep, Report& report) {
    std::vector<std::string> names;
    size_t count = 0;
    for (const auto& [i, shown] : escaped) {
        if (!keep[i]) continue;
        if (++count <= 8) names.push_back(shown);
    }
    if (count) report.line(renamedLine(cmd.module, entryCount(count), names, count > 8));
}

// Why the chosen module cannot take an entry as it is stored. -gu0 leaves such an entry out; -gu1 keeps it
// where the module reports it and extracts the rest, and makes no program where the module would do worse.
enum class Unfit { Nameless, Name, MacBinary, Header, Method, ShortName };

struct UnfitRule {
    bool keptByGu1;     // -gu1 keeps such an entry
    const char* orElse; // after "use -gu0 to leave such entries out" in the -gu1 refusal
    const char* wayOut; // what leads to a program where neither -gu0 nor -gu1 does
};

// Indexed by Unfit.
constexpr UnfitRule unfitRules[] = {
    {true, "", "make the archive again with a name for every entry"},
    {false, "", "make the archive again with those entries renamed"},
    {false, ", or another kind of program", "make a program of a kind that takes the wrapper off"},
    {false, ", or another kind of program", "make a program of a kind that reads longer headers"},
    {true, "", "make a program of a kind that extracts them"},
    {false, "", "make the archive again with those entries renamed, or a program of another kind"},
};

static_assert(std::size(unfitRules) == static_cast<size_t>(Unfit::ShortName) + 1, "one row per reason");

const UnfitRule& ruleOf(Unfit why) {
    return unfitRules[static_cast<int>(why)];
}

struct Finding {
    Unfit why;
    std::string listed;  // how the line of entries left out names it
    std::string refusal; // the -gu1 refusal, up to its advice
};

// What the module cannot take of entry i, in the order the checks apply (none: it takes it as stored).
// escapedNames gets the entry when the module writes its name escaped.
std::vector<Finding> unfitOf(const Source& src, const Command& cmd, const qm_lzh_entry& e, const Verdict& v,
                             size_t i, std::vector<std::pair<size_t, std::string>>& escapedNames) {
    std::vector<Finding> found;
    // Built only for an entry that has a finding: most have none.
    auto entry = [&] { return "entry " + std::to_string(i + 1); };
    auto extractor = [&] { return std::string("the ") + qm_module_label(cmd.module) + " extractor"; };
    // A folder without a name is the destination itself: the Linux and Windows modules pass over it. Every
    // other nameless entry is refused by the module (reported, and the run goes on).
    bool folder = std::memcmp(e.method, "-lhd-", 5) == 0;
    bool nameless = folder ? !e.dir_length && !e.name_length : !e.name_length;
    if (nameless && !(folder && qm_module_lzh_passes_nameless_folders(cmd.module)))
        found.push_back({Unfit::Nameless, entry() + " (" + e.method + ", no name)", {}});
    if (int rules = nameRulesFor(cmd.module); rules >= 0) {
        std::string display;
        bool escaped = false;
        std::string why = refusedName(src.data(), e, rules, display, escaped);
        if (escaped) escapedNames.emplace_back(i, display);
        if (!why.empty())
            found.push_back(
                {Unfit::Name, display + " (" + why + ")",
                 entry() + " (" + display + ") has a name " + extractor() + " refuses (" + why + ")"});
    }
    // A MacBinary-wrapped entry, for a module that would write the wrapper and all.
    if (v.macBinary && !qm_module_lzh_strips_macbinary(cmd.module))
        found.push_back({Unfit::MacBinary, entryName(src.data(), e) + " (MacBinary)",
                         entry() + " (" + entryName(src.data(), e) +
                             ") is a Mac file in a MacBinary wrapper, which " + extractor() +
                             " would write wrapper and all"});
    if (unsigned long max = qm_module_lzh_header_max(cmd.module); e.header_length > max)
        found.push_back(
            {Unfit::Header,
             entryName(src.data(), e) + " (a header of " + std::to_string(e.header_length) + " bytes)",
             entry() + " (" + entryName(src.data(), e) + ") has a header of " +
                 std::to_string(e.header_length) + " bytes; " + extractor() + " reads headers of up to " +
                 std::to_string(max) + " bytes"});
    if (!qm_module_extracts_lzh(cmd.module, e.method))
        found.push_back({Unfit::Method, entryName(src.data(), e) + " (" + e.method + ")", {}});
    return found;
}

// Which entries the program keeps, and the plan that gives them. verdicts: what decoding each entry found,
// or null before decoding (every entry is then taken as sound). advise: a refusal's advice is checked (the
// other -gu switch is planned too), so that it never sends the user to a switch that refuses as well.
int planEntries(const Source& src, const Command& cmd, const std::vector<qm_lzh_entry>& entries,
                const std::vector<Verdict>* verdicts, const qm_lzh_span& span, Plan& plan, Report& report,
                bool advise = true) {
    std::vector<bool> keep(entries.size(), true);
    std::vector<std::string> leftOutNames;
    std::vector<std::pair<size_t, std::string>> escapedNames; // entry, name as written
    std::vector<Unfit> reasons;                               // why entries were left out, each once
    uint32_t unchecked = 0;
    static const Verdict sound;

    // Whether the same archive makes a program under the other -gu switch.
    auto otherSwitchMakes = [&] {
        if (!advise) return false;
        Command other = cmd;
        other.keepUnsupported = !cmd.keepUnsupported;
        Plan p;
        Report ignored;
        return planEntries(src, other, entries, verdicts, span, p, ignored, false) == QM_OK;
    };
    // -gu1 and a finding its program would not get past: no program, and advice that leads to one.
    auto refuse = [&](const Finding& f) {
        const UnfitRule& rule = ruleOf(f.why);
        report.line(readableName(cmd.source) + ": " + f.refusal + ": " +
                    (otherSwitchMakes() ? std::string("use -gu0 to leave such entries out") + rule.orElse
                                        : std::string(rule.wayOut)));
        return QM_ERR_DAMAGED;
    };
    // The one leave-out step: -gu0 leaves the entry out; -gu1 keeps it (true) or cannot (false).
    auto settle = [&](size_t i, const Finding& f) {
        if (cmd.keepUnsupported) return ruleOf(f.why).keptByGu1;
        keep[i] = false;
        if (std::find(reasons.begin(), reasons.end(), f.why) == reasons.end()) reasons.push_back(f.why);
        if (leftOutNames.size() < 8) leftOutNames.push_back(f.listed);
        ++plan.leftOut;
        return true;
    };

    for (size_t i = 0; i < entries.size(); ++i) {
        const qm_lzh_entry& e = entries[i];
        const Verdict& v = verdicts ? (*verdicts)[i] : sound;
        if (v.check == Check::Bad) {
            report.line(readableName(cmd.source) + " holds a damaged LZH archive: entry " +
                        std::to_string(i + 1) + " (" + entryName(src.data(), e) + ", " + e.method +
                        "): " + v.why + "; make the archive again from the original files");
            return QM_ERR_DAMAGED;
        }
        if (v.check == Check::NoDecoder) ++unchecked;
        // -gu0 leaves the entry out for its first finding; -gu1 goes through them all.
        for (const Finding& f : unfitOf(src, cmd, e, v, i, escapedNames)) {
            if (!settle(i, f)) return refuse(f);
            if (!keep[i]) break;
        }
    }
    if (unchecked)
        report.line(entryCount(unchecked) + " use methods no decoder here knows; their headers "
                                            "were checked, their data was not");
    reportEscaped(cmd, escapedNames, keep, report);
    reportLinks(src, cmd, entries, keep, report);

    // The DOS and Win16 modules map every name to an MS-DOS path over the whole archive: their refusals
    // are known once the other entries are settled. Leaving entries out frees names for the rest, so the
    // check runs again over what is left until it refuses nothing.
    if (cmd.module == QM_MODULE_DOS || cmd.module == QM_MODULE_WIN16) {
        for (int round = 0;; ++round) {
            std::vector<DosEntryHeader> headers;
            std::vector<size_t> which;
            for (size_t i = 0; i < entries.size(); ++i) {
                if (!keep[i]) continue;
                headers.push_back({entries[i].header_offset, entries[i].header_length});
                which.push_back(i);
            }
            bool changed = false;
            for (const auto& r : dosNameRefusals(src.data(), headers, cmd.keepFolders)) {
                size_t i = which[r.entry];
                std::string shown = entryName(src.data(), entries[i]);
                // A name that comes to nothing is kept by -gu1 as a nameless entry is.
                bool empty = r.why == std::string(QM_MSG_STORED(0, QM_MSG_NAME_EMPTY));
                Finding f{empty ? Unfit::Nameless : Unfit::ShortName, shown + " (" + r.why + ")",
                          "entry " + std::to_string(i + 1) + " (" + shown + ") has a name the " +
                              qm_module_label(cmd.module) + " extractor refuses (" + r.why + ")"};
                if (round == 8) {
                    // Each round leaves out more; names that still do not settle are not worth more rounds.
                    report.line(readableName(cmd.source) + ": the " + qm_module_label(cmd.module) +
                                " extractor's short names for this archive change with every entry left "
                                "out (entry " +
                                std::to_string(i + 1) + ", " + shown + "): make a program of another kind");
                    return QM_ERR_DAMAGED;
                }
                if (!settle(i, f)) return refuse(f);
                changed = changed || !keep[i];
            }
            if (!changed) break;
        }
    }

    if (plan.leftOut == 0) {
        plan.ranges.push_back({span.start, span.end - span.start});
        plan.entries = span.entries;
        return QM_OK;
    }
    // Only the kept entries, each header and data as stored, then the end byte.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!keep[i]) continue;
        size_t off = entries[i].header_offset;
        size_t len = entries[i].data_offset + entries[i].data_length - off;
        if (!plan.ranges.empty() && plan.ranges.back().first + plan.ranges.back().second == off)
            plan.ranges.back().second += len;
        else
            plan.ranges.push_back({off, len});
        ++plan.entries;
    }
    plan.tail.assign(1, '\0');
    std::string names;
    for (const auto& n : leftOutNames)
        names += (names.empty() ? "" : ", ") + n;
    if (plan.leftOut > leftOutNames.size()) names += ", ...";
    report.line("left out " + entryCount(plan.leftOut) + " the " + qm_module_label(cmd.module) +
                " extractor cannot extract (it handles " + qm_module_lzh_methods(cmd.module) +
                ", headers of up to " + std::to_string(qm_module_lzh_header_max(cmd.module)) +
                " bytes): " + names);

    // Nothing left, or more left out than a result can count: no program. -gu1 is offered only where it
    // makes one; otherwise what would, for each reason entries were left out.
    bool none = plan.entries == 0;
    if (!none && plan.leftOut <= 32767) return QM_OK;
    std::string ways;
    if (otherSwitchMakes()) {
        ways = none ? "use -gu1 to keep them, or a kind of program that extracts them"
                    : "use -gu1 or another kind of program";
    } else {
        for (Unfit why : reasons)
            ways += (ways.empty() ? "" : "; ") + std::string(ruleOf(why).wayOut);
    }
    if (none) {
        report.line("not made: all " + entryCount(plan.leftOut) +
                    " would be left out (-gu0), so the program would hold nothing; " + ways);
        return QM_ERR_ALL_LEFT_OUT;
    }
    report.line(entryCount(plan.leftOut) + " would be left out, more than a result can count: " + ways);
    return QM_ERR_TOO_MANY_SKIPPED;
}

int prepareLzh(const Source& src, const Command& cmd, Plan& plan, Report& report) {
    std::vector<qm_lzh_entry> entries;
    qm_lzh_span span{};
    if (int code = findEntries(src, cmd, false, entries, span, report)) return code;
    std::vector<Verdict> verdicts = verifyAll(src.data(), entries);
    return planEntries(src, cmd, entries, &verdicts, span, plan, report);
}

// The plan prepareLzh gives when every entry decodes soundly, from the headers alone.
int expectLzh(const Source& src, const Command& cmd, Plan& plan) {
    std::vector<qm_lzh_entry> entries;
    qm_lzh_span span{};
    Report ignored;
    if (int code = findEntries(src, cmd, true, entries, span, ignored)) return code;
    return planEntries(src, cmd, entries, nullptr, span, plan, ignored, false);
}

int checkLzh(const unsigned char* data, size_t size) {
    qm_lzh_span span;
    return qm_lzh_locate(data, size, &span) == QM_LZH_FOUND && !brokenPartIsReal(data, span) ? 1 : 0;
}

const Format lzhFormat{"unlha32", "LZH", Library::Lzh, QM_SFX_KIND_LZH, prepareLzh, expectLzh, checkLzh};

} // namespace

extern "C" {

int Unlha(void* /*window*/, const char* command, char* output, int output_size) {
    return runCommand(lzhFormat, command, output, output_size);
}

int UnlhaCheckArchive(const char* path, int mode) {
    return runCheck(lzhFormat, path, mode);
}

int UnLhaGetRunning(void) {
    return busyElsewhere(lzhFormat.libraryName) ? 1 : 0;
}

int UnlhaGetVersion(void) {
    return kVersion;
}

int UnlhaSetBackGroundMode(int on) {
    backgroundMode = on;
    return 1;
}

int UnlhaNameNextProgram(const char* file_name) {
    nameNextProgram(file_name);
    return 1;
}

} // extern "C"
