#include "maker.h"

#include "busy_lock.h"
#include "extract_msg.h"
#include "extract_names.h"
#include "maker_helper.h"
#include "maker_module.h"
#include "maker_place.h"
#include "maker_writer.h"
#include "paths.h"
#include "result_codes.h"
#include "trailer.h"
#include "utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <iconv.h>
#include <limits.h>
#include <mutex>
#include <new>
#include <stdlib.h>
#include <sys/stat.h>
#include <thread>

namespace qm::maker {

// ---- report ---------------------------------------------------------------------------------------------

void Report::line(std::string text) {
    text_ += text;
    text_ += '\n';
}

void Report::copyTo(char* out, int size) const {
    if (!out || size <= 0) return;
    size_t n = std::min(text_.size(), static_cast<size_t>(size) - 1);
    std::memcpy(out, text_.data(), n);
    out[n] = '\0';
}

namespace {

std::string escaped(std::string_view s, bool escapeHigh) {
    std::string out;
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || (escapeHigh && c >= 0x80)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}

std::string fromCp932(std::string_view s) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string in(s), out(s.size() * 3 + 4, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || il != 0) return {};
    out.resize(out.size() - ol);
    return out;
}

} // namespace

std::string entryCount(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " entry" : " entries");
}

std::string renamedLine(qm_module_kind module, const std::string& counted,
                        const std::vector<std::string>& names, bool more) {
    std::string list;
    for (const auto& n : names)
        list += (list.empty() ? "" : ", ") + n;
    return "renamed " + counted + ": the " + qm_module_label(module) +
           " extractor writes their names with %XX for what a name cannot hold or would hide or turn around "
           "(control, bidirectional and zero-width characters): " +
           list + (more ? ", ..." : "");
}

int nameRulesFor(qm_module_kind module) {
    switch (module) {
    case QM_MODULE_LINUX:
        return QM_RULES_POSIX;
    case QM_MODULE_WIN_GUI:
    case QM_MODULE_WIN_CONSOLE:
        return QM_RULES_WINDOWS;
    default:
        return -1;
    }
}

std::string nameReasonText(int reason) {
    static std::once_flag english;
    std::call_once(english, [] { qm_msg_use(QM_LANG_EN); });
    return qm_name_reason_text(reason);
}

std::string readableName(std::string_view bytes) {
    if (qm_utf8_valid(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))
        return escaped(bytes, false);
    std::string converted = fromCp932(bytes);
    if (!converted.empty()) return escaped(converted, false);
    return escaped(bytes, true);
}

// ---- module folder --------------------------------------------------------------------------------------

namespace {
std::string findLibraryFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&findLibraryFolder), &info) || !info.dli_fname) return {};
    char real[PATH_MAX];
    std::string file = realpath(info.dli_fname, real) ? real : info.dli_fname;
    size_t slash = file.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}
} // namespace

std::string libraryFolder() {
    // Where the loaded file lies does not change while it is loaded: found once.
    static const std::string folder = findLibraryFolder();
    return folder;
}

namespace {

// The line for a source changed under us (Source::change).
std::string sourceChanged(const std::string& source, Source::Change change) {
    return "the archive " + readableName(source) +
           (change == Source::Change::Shorter ? " became shorter" : " was written to") +
           " while it was read (another program is writing it): nothing was made; make the program again "
           "once the archive is complete";
}

// The same bytes in the payload.
bool samePayload(const Plan& a, const Plan& b) {
    return a.ranges == b.ranges && a.tail == b.tail;
}

// The name the caller asked for through nameNextProgram, for the next command of the thread that asked. One
// place for every thread (a thread-local object would outlive an unloaded library in threads that touched
// it): a name asked for meanwhile by another thread takes it, and the program is then renamed as before.
struct NextProgramName {
    std::mutex mutex;
    std::thread::id thread;
    std::string name;
};
NextProgramName nextProgramName;

// The name asked for by this thread, forgotten as it is taken; empty when there is none.
std::string takeNextProgramName() {
    std::lock_guard lock(nextProgramName.mutex);
    if (nextProgramName.thread != std::this_thread::get_id()) return {};
    nextProgramName.thread = {};
    return std::move(nextProgramName.name);
}

// Decides the output's name: refuses a name that would be hidden, an output that is a folder or is the source
// itself, and an existing program unless the command replaces it (then out.name is its stored name). With
// no program of that name in any letter case, the name asked for (wanted) replaces out.name when it is the
// same name in other letter case.
int checkOutput(const Command& cmd, const Source& src, const std::string& folderWin,
                const std::string& wanted, Output& out, Report& report) {
    const std::string stem = out.name.substr(0, out.name.size() - 4);
    if (stem.empty() || stem[0] == '.') {
        report.line("not made: the archive " + readableName(cmd.source) +
                    " would give the program the name " + readableName(out.name) +
                    ", which starts with a dot (a hidden file); rename the archive so that its name "
                    "starts with another character");
        return QM_ERR_BAD_OUTPUT_NAME;
    }
    auto existing = qm::paths::storedName(out.folder, out.name);
    if (!existing) {
        if (!wanted.empty() && wanted[0] != '.' && wanted.find_first_of("\\/") == std::string::npos &&
            qm::paths::sameNameIgnoringCase(wanted, out.name))
            out.name = wanted;
        return QM_OK;
    }
    const std::string shown = folderWin + *existing;
    struct stat est {};
    if (lstat(hostJoin(out.folder, *existing).c_str(), &est) != 0) return QM_OK; // gone meanwhile
    if (S_ISDIR(est.st_mode)) {
        report.line("the output " + readableName(shown) + " is a folder: remove or rename it");
        return QM_ERR_OUTPUT_EXISTS;
    }
    struct stat sst {};
    if (fstat(src.fd(), &sst) == 0 && sst.st_dev == est.st_dev && sst.st_ino == est.st_ino) {
        report.line("not made: the output program " + readableName(shown) +
                    " is the archive itself, and making it would destroy the archive; choose another "
                    "output folder");
        return QM_ERR_OUTPUT_IS_SOURCE;
    }
    if (!cmd.replace) {
        report.line("the output program " + readableName(shown) +
                    " exists: remove it, or add -jyo to the "
                    "option text to replace it");
        return QM_ERR_OUTPUT_EXISTS;
    }
    out.name = *existing;
    return QM_OK;
}

int makeProgram(const Format& format, const Command& cmd, const std::string& wanted, Report& report) {
    // Source.
    auto srcHost = qm::paths::resolveExisting(cmd.source);
    if (!srcHost) {
        report.line("cannot find the archive " + readableName(cmd.source) +
                    ": check that the file and its folder exist");
        return QM_ERR_SOURCE_UNREADABLE;
    }
    Source src;
    if (int err = src.open(*srcHost)) {
        report.line("cannot read the archive " + readableName(cmd.source) + ": " +
                    (err == EISDIR   ? std::string("it is a folder")
                     : err == EINVAL ? std::string("it is not a regular file")
                                     : std::string(std::strerror(err))));
        return QM_ERR_SOURCE_UNREADABLE;
    }

    // Output folder and name.
    auto outFolder = qm::paths::resolveExisting(cmd.outFolder);
    struct stat fst {};
    if (!outFolder || stat(outFolder->c_str(), &fst) != 0 || !S_ISDIR(fst.st_mode)) {
        report.line("the output folder " + readableName(cmd.outFolder) +
                    " does not exist: choose an existing folder");
        return QM_ERR_NOT_WRITABLE;
    }
    std::string outWin = outputPathFor(cmd.source, cmd.outFolder);
    Output out;
    out.folder = *outFolder;
    // Names split as the path layer splits them: a Shift-JIS trail byte 0x5C is no separator.
    out.name = paths::parse(outWin).names.back();
    std::string folderWin = cmd.outFolder;
    if (!folderWin.empty() && !paths::parse(folderWin).trailingSeparator) folderWin += '\\';
    if (int code = checkOutput(cmd, src, folderWin, wanted, out, report); code != QM_OK) return code;

    // Module.
    std::string moduleFile = qm_module_file_name(cmd.module);
    std::string moduleHost = hostJoin(libraryFolder(), moduleFile);
    std::shared_ptr<const OpenModule> module;
    int moduleErr = 0;
    switch (moduleAt(moduleHost, module, moduleErr,
                     cmd.module == QM_MODULE_WIN_GUI || cmd.module == QM_MODULE_WIN_CONSOLE)) {
    case ModuleState::Ready:
        break;
    case ModuleState::Missing:
        report.line(std::string("the ") + qm_module_label(cmd.module) + " extractor module " + moduleFile +
                    " is not installed beside the library (" + moduleHost +
                    "): install it, or choose another kind of program (-gw, -gc, -jw, -gl, or none for DOS)");
        return QM_ERR_MODULE_MISSING;
    case ModuleState::Unreadable:
        report.line("cannot read the extractor module " + moduleHost + ": " + std::strerror(moduleErr));
        return QM_ERR_MODULE_MISSING;
    case ModuleState::NotRegular:
        report.line("the extractor module " + moduleHost + " is not a regular file");
        return QM_ERR_MODULE_MISSING;
    }

    qm_sfx_trailer t{};
    t.kind = format.trailerKind;
    t.flags = static_cast<uint8_t>((cmd.keepFolders ? QM_SFX_FLAG_KEEP_FOLDERS : 0) |
                                   (cmd.noAsk ? QM_SFX_FLAG_NO_ASK : 0) |
                                   (cmd.keepUnsupported ? QM_SFX_FLAG_KEPT_UNSUPPORTED : 0));
    t.gm_value = cmd.gm;
    std::snprintf(t.switches, sizeof t.switches, "%s", cmd.switches.c_str());

    // Archive. When the format can tell the plan from the headers, a second thread offers to write the
    // whole program but its name (the file, the module, the payload and the trailer of that plan) while
    // the archive is verified. Whichever comes first takes that work: the second thread if it got to run
    // meanwhile, otherwise this one, after verification, so a busy machine that is slow to start the thread
    // costs nothing. The program gets its name only once the archive proved sound and its plan is the one
    // that was written.
    if (unsigned removed = removeStaleTemps(out.folder))
        report.line("removed " + std::to_string(removed) + " unfinished temporary file" +
                    (removed == 1 ? "" : "s") + " that an interrupted run left in " + out.folder);
    ProgramWriter early(out, moduleHost, module);
    Plan expected, plan;
    int prepared;
    {
        Report ignored; // the ordinary write below reports whatever made this one fail
        bool speculate = format.expect && format.expect(src, cmd, expected) == QM_OK;
        // named: on this thread (not the helper's), a file with a temporary name may be made.
        auto writeEarly = [&](bool named) {
            if (module->problem(cmd.module, moduleHost).empty() && early.begin(ignored, named) == QM_OK &&
                early.writeBody(src, expected))
                early.writeTrailer(t, expected.entries);
        };
        Offer body([&] { writeEarly(false); });
        if (speculate) body.post();
        prepared = format.prepare(src, cmd, plan, report);
        // Written here if the helper has not taken it; waits for the helper if it has.
        if (speculate && body.withdraw() && prepared == QM_OK && samePayload(plan, expected))
            writeEarly(true);
    }
    if (Source::Change c = src.change(); c != Source::Change::None) {
        report.line(sourceChanged(cmd.source, c));
        return QM_ERR_SOURCE_UNREADABLE;
    }
    if (prepared != QM_OK) return prepared;
    if (plan.leftOut && plan.entries == 0) {
        report.line("not made: all " + entryCount(plan.leftOut) +
                    " would be left out (-gu0), so the program "
                    "would hold nothing; use -gu1 to keep them, or a kind of program that extracts them");
        return QM_ERR_ALL_LEFT_OUT;
    }
    if (plan.leftOut > 32767) {
        report.line(entryCount(plan.leftOut) + " would be left out, more than a result can count: "
                                               "use -gu1 or another kind of program");
        return QM_ERR_TOO_MANY_SKIPPED;
    }

    uint64_t written = 0;
    ProgramWriter late(out, moduleHost, module);
    ProgramWriter* w = &early;
    if (!early.bodyWritten() || !samePayload(plan, expected)) {
        early.abandon();
        if (const std::string& problem = module->problem(cmd.module, moduleHost); !problem.empty()) {
            report.line(problem);
            return QM_ERR_MODULE_MISSING;
        }
        w = &late;
        if (int code = late.begin(report, true); code != QM_OK) return code;
        if (!late.writeBody(src, plan)) return late.bodyFailure(report);
    }
    if (Source::Change c = src.change(); c != Source::Change::None) {
        w->abandon();
        report.line(sourceChanged("for " + hostJoin(out.folder, out.name), c));
        return QM_ERR_SOURCE_UNREADABLE;
    }
    if (int code = w->finish(plan, t, cmd.replace, report, written); code != QM_OK) return code;

    size_t payload = plan.tail.size();
    for (auto [off, len] : plan.ranges)
        payload += len;
    report.line("made " + readableName(folderWin + out.name) + ": " + std::to_string(written) + " bytes, " +
                qm_module_label(cmd.module) + " extractor (" + moduleFile + ") with the " + format.kindLabel +
                " archive of " + entryCount(plan.entries) + " (" + std::to_string(payload) + " bytes)" +
                (plan.leftOut ? ", " + entryCount(plan.leftOut) + " left out" : ""));
    return plan.leftOut ? static_cast<int>(plan.leftOut) : QM_OK;
}

} // namespace

void nameNextProgram(const char* fileName) {
    std::lock_guard lock(nextProgramName.mutex);
    nextProgramName.thread = {};
    try {
        nextProgramName.name = fileName ? fileName : "";
        nextProgramName.thread = std::this_thread::get_id();
    } catch (const std::bad_alloc&) {
        // The program keeps its own name.
    }
}

int runCommand(const Format& format, const char* command, char* output, int outputSize) {
    Report report;
    int code;
    std::string wanted;
    try {
        wanted = takeNextProgramName();
    } catch (const std::bad_alloc&) {
    }
    try {
        if (!command) {
            report.line("no command text was given");
            code = QM_ERR_BAD_COMMAND;
        } else {
            ParsedCommand parsed = parseCommand(format.library, command);
            if (parsed.code != 0) {
                report.line(parsed.message);
                code = parsed.code;
            } else {
                BusyLock lock(format.libraryName);
                code = makeProgram(format, parsed.command, wanted, report);
            }
        }
    } catch (const std::bad_alloc&) {
        report.line("out of memory: close other programs and try again");
        code = QM_ERR_NO_MEMORY;
    } catch (const std::exception& e) {
        // Nothing may cross the C interface; whatever went wrong is reported as a failed write.
        report.line(std::string("the program could not be made: ") + e.what());
        code = QM_ERR_WRITE_FAILED;
    }
    report.copyTo(output, outputSize);
    return code;
}

int runCheck(const Format& format, const char* path, int /*mode*/) {
    if (!path) return 0;
    try {
        auto host = qm::paths::resolveExisting(path);
        if (!host) return 0;
        Source src;
        if (src.open(*host) != 0 || src.size() == 0) return 0;
        return format.check(src.data(), src.size()) == 1 ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace qm::maker
