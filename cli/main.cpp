// quillmark-batch: the batch engine without the window. Reads the settings (never writes them), loads the
// same libraries, prints the run log on stdout.
#include "archiver.h"
#include "batchrun.h"
#include "cli_texts.h"
#include "engine.h"
#include "paths.h"
#include "pathutil.h"
#include "quillmark_build_info.h"
#include "runlog.h"
#include "settings.h"
#include "settings_store.h"
#include "system.h"

#include "prompt.h"
#include "sign.h"
#include "unwrap.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qm;

namespace {

// Exit statuses.
constexpr int kAllMade = 0;
// With --unwrap this means that at least one archive was not written; the remaining programs are
// still tried.
constexpr int kSomeNotMade = 1;
constexpr int kStopped = 2;
constexpr int kUsage = 64; // as sysexits.h's EX_USAGE

// Adds the newline itself, so callers pass a line without one. The help text ends its own lines
// and therefore goes to fputs directly.
void print(const QString& line, FILE* to = stdout) {
    std::fputs(platform::toCodePage(line).constData(), to);
    std::fputc('\n', to);
}

// Messages the engine would show in a box go to stdout, in order with the run log.
class PrintPrompt : public core::Prompt {
public:
    // Nobody is there to answer, so a message with only an OK button is acknowledged and any other
    // question gets No.
    Answer message(const QString& text, Buttons buttons) override {
        print(QStringLiteral("Quillmark: ") + text);
        return buttons == Buttons::Ok ? Answer::Ok : Answer::No;
    }
    QString saveFileName(const QString&, const QString&) override { return {}; }
};

// --wait: the runs of quillmark-batch that wait take turns through one lock file of their own, and the one
// whose turn it is waits until no other program is using the library before it calls it.
class LibraryTurn {
public:
    // Two stages: the exclusive lock queues the waiting runs of this user, then polling waits for
    // the library itself to fall idle. The lock is still held on return, so each wait() needs a
    // done() after the library call.
    void wait(core::ArchiverLibrary& lib) {
        // Opened at the first wait and kept for later ones. If it cannot be opened, the wait goes
        // on with polling alone and the next call tries again.
        if (fd_ < 0) fd_ = openTurnFile();
        // A signal can interrupt flock with EINTR, which is no refusal, so it is called again;
        // another error ends the loop without the lock.
        if (fd_ >= 0)
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        // The state is tested before the first sleep, so an idle library costs no delay. The pause
        // doubles from 1 ms to 32 ms and then stays at 50 ms, since 64 ms would exceed the cap.
        for (useconds_t pause = 1000; lib.getRunning() != 0; pause = std::min<useconds_t>(pause * 2, 50000))
            usleep(pause);
    }
    // Gives up the lock but keeps the descriptor, so that the next wait() can lock the same file
    // again.
    void done() {
        if (fd_ >= 0) flock(fd_, LOCK_UN);
    }

private:
    static int openTurnFile() {
        std::string folder = "/tmp";
        // The variable counts only when it holds an absolute path to an existing folder; otherwise
        // the lock file goes into /tmp.
        if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') {
            struct stat st {};
            if (stat(run, &st) == 0 && S_ISDIR(st.st_mode)) folder = run;
        }
        // The user id keeps the files of different users apart in a shared /tmp, so only runs of
        // the same user queue here.
        const std::string path = folder + "/quillmark-batch-turn-" + std::to_string(getuid()) + ".lock";
        // There is no O_EXCL because later runs must open the same file. O_NOFOLLOW refuses a
        // symbolic link under that name, and O_CLOEXEC keeps the descriptor out of programs
        // started from here, such as osslsigncode.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat st {};
        // A file that already existed may be something else: unless it is a regular file owned by
        // this user, it is given up and the result is -1, as when opening fails.
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid())) {
            ::close(fd);
            fd = -1;
        }
        return fd;
    }
    int fd_ = -1;
};

// Reads the text tables as UTF-8 whatever the locale's encoding is.
QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The help in the user's language: usage, exit statuses, every option with its value name, the files.
QString helpText(const cli::Texts& t, const QList<QCommandLineOption>& options) {
    // Collected before anything is formatted, because the column width depends on the longest
    // entry. FILE must stay the last row: the end of this function prints it under its own
    // heading.
    QList<QPair<QString, QString>> rows;
    for (const QCommandLineOption& o : options) {
        QStringList names;
        // One-letter names take one dash and longer ones two, so the help option shows as "-?, -h,
        // --help".
        for (const QString& n : o.names())
            names << (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
        QString left = names.join(QStringLiteral(", "));
        if (!o.valueName().isEmpty()) left += QStringLiteral(" <%1>").arg(o.valueName());
        rows.append({left, o.description()});
    }
    rows.append({QStringLiteral("FILE"), text(t.files)});
    qsizetype width = 0;
    for (const auto& r : rows)
        width = std::max(width, r.first.size());
    // Padding to width + 2 leaves two spaces after the longest left part and lines up the
    // descriptions.
    auto line = [&](const QPair<QString, QString>& r) {
        return QStringLiteral("  ") + r.first.leftJustified(width + 2) + r.second + u'\n';
    };
    QString help = text(t.usage).arg(QCoreApplication::applicationName()) + u'\n' + text(t.description) +
                   QStringLiteral("\n\n") + text(t.optionsHeading) + u'\n';
    // Stops one row short, leaving out FILE, which follows under the arguments heading.
    for (qsizetype i = 0; i + 1 < rows.size(); ++i)
        help += line(rows[i]);
    return help + u'\n' + text(t.argumentsHeading) + u'\n' + line(rows.last());
}

// A parse error of QCommandLineParser in the user's language.
QString parseError(const cli::Texts& t, const QCommandLineParser& p) {
    // Only the first unknown option is named, with the dashes put back because the parser returns
    // bare names.
    if (!p.unknownOptionNames().isEmpty()) {
        const QString n = p.unknownOptionNames().first();
        return text(t.unknownOption).arg((n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n);
    }
    // The other error is a missing value: "Missing value after '--kind'."
    const auto m = QRegularExpression(QStringLiteral("'([^']+)'")).match(p.errorText());
    // When no quoted name is found, the parser's own text is shown instead of a message with a gap
    // in it.
    return m.hasMatch() ? text(t.missingValue).arg(m.captured(1)) : p.errorText();
}

// A host path or a Windows path, as the queue holds it: spelled as the disk stores it.
QString queued(const QString& arg) {
    QString win = arg;
    // "C:\a.lzh" is taken as a Windows path as it stands; "/home/a.lzh" and "a.lzh" are converted.
    // The length is tested first because the next two tests index the string.
    if (!(arg.size() >= 3 && arg[1] == u':' && arg[2] == u'\\'))
        win = platform::fromHost(paths::toWindowsPath(platform::toHost(arg)));
    // Callers take an empty result to mean that nothing exists under that name.
    return core::Exist_Check(win);
}

// Why a file cannot be read (empty when it can): missing, a folder, no permission.
QString unreadableFile(const QString& name) {
    const QByteArray host = QFile::encodeName(name);
    // Really opening the file lets the system decide about permission, and errno then supplies the
    // reason.
    int fd = ::open(host.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
    struct stat st {};
    // A folder can be opened read-only without an error, so the type has to be checked as well.
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular ? QString() : QString::fromLocal8Bit(std::strerror(EISDIR));
}

// A host or Windows path named on the command line as a host path; empty when it names nothing.
std::string hostPathOf(const QString& arg) {
    // A Windows path is looked up on the disk and gives an empty string when missing. A host path
    // is only encoded, not checked, so callers still have to test what they get.
    if (arg.size() >= 3 && arg[1] == u':' && arg[2] == u'\\')
        return paths::resolveExisting(platform::toHost(arg)).value_or(std::string());
    return QFile::encodeName(arg).toStdString();
}

// --unwrap: each program's archive into the output folder, a line each. 0 when every one was written.
int unwrapAll(const cli::Texts& t, const QStringList& programs, const QString& outArg) {
    const std::string folder = outArg.isEmpty() ? std::string(".") : hostPathOf(outArg);
    struct stat st {};
    // The output folder must exist already; it is not created, and no program is touched before
    // this check has passed.
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        print(QStringLiteral("quillmark-batch: ") + text(t.noOutput).arg(outArg), stderr);
        return kUsage;
    }
    using O = cli::Unwrapped::Outcome;
    int failed = 0;
    for (const QString& arg : programs) {
        const std::string host = hostPathOf(arg);
        // An empty path means the lookup found nothing, so the outcome is filled in here with the
        // text for ENOENT and unwrapProgram is not called.
        const cli::Unwrapped u =
            host.empty()
                ? cli::Unwrapped{O::Unreadable, {}, {}, QString::fromLocal8Bit(std::strerror(ENOENT))}
                : cli::unwrapProgram(host, folder);
        const QString shown = core::visibleText(arg),
                      archive = core::visibleText(QFile::decodeName(u.archive.c_str()));
        QString line;
        switch (u.outcome) {
        case O::Written: {
            // One program can yield several archives, so all their names are joined into the one
            // line.
            QStringList written;
            for (const std::string& a : u.archives)
                written << core::visibleText(QFile::decodeName(a.c_str()));
            line = text(t.unwrapped).arg(shown, written.join(QStringLiteral(", ")));
            break;
        }
        case O::SetDamaged:
            line = text(t.setDamaged).arg(shown);
            break;
        case O::PartName:
            // Here the detail is a name stored inside the program, so it is made visible like the
            // other names; for the read and write failures below it is the reason.
            line = text(t.partName).arg(shown, core::visibleText(u.detail));
            break;
        case O::NotOurs:
            line = text(t.notOurs).arg(shown);
            break;
        case O::PayloadDamaged:
            line = text(t.payloadDamaged).arg(shown);
            break;
        case O::TableDamaged:
            line = text(t.tableDamaged).arg(shown);
            break;
        case O::Exists:
            line = text(t.outputExists).arg(shown, archive);
            break;
        case O::Unreadable:
            line = text(t.cannotRead).arg(shown, u.detail);
            break;
        case O::WriteFailed:
            line = text(t.cannotWrite).arg(shown, archive, u.detail);
            break;
        }
        // A failure is counted and reported on stderr, and the loop goes on with the next program.
        if (u.outcome != O::Written) ++failed;
        print(line, u.outcome == O::Written ? stdout : stderr);
    }
    return failed ? kSomeNotMade : kAllMade;
}

} // namespace

// Works in a fixed order: parse, help and version, --kind, --unwrap, signing options, settings and
// libraries, output folder, then the run. Each usage error returns before the run starts, so none
// of them leaves a half-done batch.
int main(int argc, char** argv) {
    // Line by line, also into a pipe, so that the log reads in order whatever reads it.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillmark-batch"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLMARK_VERSION));
    const cli::Texts& t = cli::texts();
    QCommandLineParser p;
    QCommandLineOption help(QStringList{QStringLiteral("?"), QStringLiteral("h"), QStringLiteral("help")},
                            text(t.help));
    QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")}, text(t.version));
    QCommandLineOption kind(QStringLiteral("kind"), text(t.kind), QStringLiteral("kind"),
                            QStringLiteral("win32"));
    QCommandLineOption out(QStringLiteral("out"), text(t.out), QStringLiteral("dir"));
    QCommandLineOption options(QStringLiteral("options"), text(t.options), QStringLiteral("text"));
    QCommandLineOption verbose(QStringLiteral("verbose"), text(t.verbose));
    QCommandLineOption timing(QStringLiteral("timing"), text(t.timing));
    QCommandLineOption wait(QStringLiteral("wait"), text(t.wait));
    QCommandLineOption sign(QStringLiteral("sign"), text(t.sign), QStringLiteral("pkcs12-file"));
    QCommandLineOption signPass(QStringLiteral("sign-pass-file"), text(t.signPassFile),
                                QStringLiteral("file"));
    QCommandLineOption signTime(QStringLiteral("sign-timestamp"), text(t.signTimestamp),
                                QStringLiteral("url"));
    QCommandLineOption unwrap(QStringLiteral("unwrap"), text(t.unwrap));
    // The same list feeds the parser and the help text, so an option left out of it would be
    // neither accepted nor shown.
    const QList<QCommandLineOption> all{help,   version, kind, out,      options,  verbose,
                                        timing, wait,    sign, signPass, signTime, unwrap};
    p.addOptions(all);
    p.addPositionalArgument(QStringLiteral("FILE"), text(t.files), QStringLiteral("FILE..."));
    // parse() only reports an error, where process() would print Qt's own text and exit. That
    // keeps the language and the exit status in this program's hands.
    if (!p.parse(app.arguments())) {
        print(QStringLiteral("quillmark-batch: ") + parseError(t, p) + text(t.seeHelp), stderr);
        return kUsage;
    }
    if (p.isSet(help)) {
        std::fputs(platform::toCodePage(helpText(t, all)).constData(), stdout);
        return kAllMade;
    }
    if (p.isSet(version)) {
        print(QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion());
        return kAllMade;
    }

    // Lower-cased, so "--kind WIN32" works too; without the option the value is the default
    // "win32".
    const QString k = p.value(kind).toLower();
    // -1 marks an unknown kind, which relies on the kMaker constants not being negative.
    std::int16_t maker = k == u"dos"     ? core::kMakerDos
                         : k == u"win16" ? core::kMakerWin16
                         : k == u"win32" ? core::kMakerWin32
                                         : -1;
    if (maker < 0) {
        print(QStringLiteral("quillmark-batch: ") + text(t.badKind).arg(p.value(kind)), stderr);
        return kUsage;
    }
    auto usage = [](const QString& why) {
        print(QStringLiteral("quillmark-batch: ") + why, stderr);
        return kUsage;
    };
    // Branches off before the settings and libraries are loaded, as unwrapping uses neither.
    // isSet() ignores default values, so --kind counts as a conflict only when it was really
    // given.
    if (p.isSet(unwrap)) {
        if (p.isSet(sign) || p.isSet(signPass) || p.isSet(signTime) || p.isSet(kind) || p.isSet(options))
            return usage(text(t.unwrapAlone));
        if (p.positionalArguments().isEmpty()) return usage(text(t.noProgram));
        return unwrapAll(t, p.positionalArguments(), p.isSet(out) ? p.value(out) : QString());
    }
    if (p.positionalArguments().isEmpty()) return usage(text(t.noArchive));
    // --sign: every file it names is checked before anything is made.
    std::optional<cli::SignOptions> signer;
    // Without --sign these two would have no effect, so they are refused rather than ignored.
    for (const QCommandLineOption* o : {&signPass, &signTime})
        if (p.isSet(*o) && !p.isSet(sign))
            return usage(text(t.needsSign).arg(QStringLiteral("--") + o->names().first()));
    if (p.isSet(sign)) {
        cli::SignOptions so;
        so.tool = QStandardPaths::findExecutable(QStringLiteral("osslsigncode"));
        if (so.tool.isEmpty()) return usage(text(t.noSigner));
        // Pairs each option with the field it fills. A password file that was not given leaves its
        // field empty, and signProgram then passes no -readpass.
        for (auto [o, to] : {std::pair{&sign, &so.pkcs12}, std::pair{&signPass, &so.passFile}}) {
            if (!p.isSet(*o)) continue;
            const QString why = unreadableFile(p.value(*o));
            if (!why.isEmpty())
                return usage(text(t.unreadable).arg(QStringLiteral("--") + o->names().first(), p.value(*o)) +
                             QStringLiteral(" (") + why + u')');
            *to = QFileInfo(p.value(*o)).absoluteFilePath();
        }
        if (p.isSet(signTime)) {
            so.timestamp = p.value(signTime);
            static const QRegularExpression url(QStringLiteral("^https?://[^\\s\\x00-\\x1f]+$"));
            if (!url.match(so.timestamp).hasMatch()) return usage(text(t.badTimestamp).arg(so.timestamp));
        }
        signer = so;
    }

    core::BasQuillmark& s = core::basQuillmark();
    core::Setting_Load(s, platform::settingsStore());
    // One text replaces the stored options of all three kinds, in this process's copy of the
    // settings only.
    if (p.isSet(options)) s.lzh.optDos = s.lzh.optWin16 = s.lzh.optWin32 = p.value(options);
    core::Archivers libs = core::Dll_Init(s);
    // Only a message: the run still goes ahead, and the exit status comes from its result.
    if (!s.lzh.dllExist && !s.cab.dllExist)
        print(QStringLiteral("quillmark-batch: ") + text(t.noLibrary).arg(core::SysDir_Get()), stderr);

    const QString folder =
        p.isSet(out) ? queued(p.value(out)) : core::Exist_Check(platform::fromHost(paths::currentFolder()));
    if (folder.isEmpty()) {
        print(QStringLiteral("quillmark-batch: ") + text(t.noOutput).arg(p.value(out)), stderr);
        return kUsage;
    }

    core::RunLog log;
    // Connected before the engine gets the log, so that lines written from then on reach stdout as
    // they are added.
    QObject::connect(&log, &core::RunLog::lineAppended, [](const QString& line) { print(line); });
    core::Engine engine(s, libs, log);
    PrintPrompt printPrompt;
    // The prompt is registered as a pointer to a local object, so it is reset to null before main
    // returns.
    core::setPrompt(&printPrompt);
    LibraryTurn turn;
    if (p.isSet(wait)) {
        // The two hooks belong together: the first takes the turn and the second gives it back.
        // Without the second, other waiting runs would be held up until this process ends.
        engine.waitForLibrary = [&turn](core::ArchiverLibrary& lib) { turn.wait(lib); };
        engine.afterLibraryCall = [&turn] { turn.done(); };
    }
    if (signer)
        engine.afterMade = [&signer, &log](const std::string& program) {
            const auto host = paths::resolveExisting(program);
            if (!host) {
                log.AddExec(cli::kSignFailed + QString::fromLocal8Bit(std::strerror(errno)));
                return false;
            }
            if (!cli::isPeProgram(*host)) {
                log.AddExec(cli::kNotSignable);
                return true;
            }
            const QString why = cli::signProgram(*signer, *host);
            log.AddExec(why.isEmpty() ? cli::kSigned : cli::kSignFailed + why);
            return why.isEmpty();
        };
    if (p.isSet(verbose))
        engine.onLibraryOutput = [](const QByteArray& buf) {
            // The buffer is always zero-terminated. Its names are outside text: each line goes out escaped
            // as the run log's headings are, so no name can drive the terminal or turn a line around.
            const QStringList lines = QString::fromLocal8Bit(buf.constData()).split(u'\n');
            for (const QString& line : lines)
                std::fprintf(stdout, "%s\n", core::visibleText(line).toLocal8Bit().constData());
        };

    // Started after the settings and libraries are loaded, so --timing covers the run alone.
    QElapsedTimer clock;
    clock.start();
    core::BatchRun run(engine, log, p.positionalArguments(), folder, maker);
    // A name is read at its turn: one that is gone or cannot be read by then is skipped.
    run.sourceOf = [&t](const QString& arg) {
        // A host path whose names hold a backslash cannot be given to the libraries as a Windows path.
        if (!(arg.size() >= 3 && arg[1] == u':' && arg[2] == u'\\') && arg.contains(u'\\')) {
            print(QStringLiteral("quillmark-batch: ") + text(t.backslashName).arg(core::visibleText(arg)),
                  stderr);
            // An empty name tells the run that there is no source, the same answer as for a
            // missing file.
            return QString();
        }
        const QString source = queued(arg);
        return !source.isEmpty() && paths::openForRead(platform::toHost(source)) ? source : QString();
    };
    run.runAll();
    if (p.isSet(timing))
        std::fprintf(stderr, "quillmark-batch: %lld ms\n", static_cast<long long>(clock.elapsed()));
    std::fflush(stdout);
    core::setPrompt(nullptr);
    // A stop outranks files not made: a run that stopped with three left over gives 2, not 1.
    return run.stopped() ? kStopped : run.notMadeCount() ? kSomeNotMade : kAllMade;
}
