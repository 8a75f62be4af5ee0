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

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qm;

namespace {

// Exit statuses.
constexpr int kAllMade = 0;
constexpr int kSomeNotMade = 1;
constexpr int kStopped = 2;
constexpr int kUsage = 64; // as sysexits.h's EX_USAGE

void print(const QString& line, FILE* to = stdout) {
    std::fputs(platform::toCodePage(line).constData(), to);
    std::fputc('\n', to);
}

// Messages the engine would show in a box go to stdout, in order with the run log.
class PrintPrompt : public core::Prompt {
public:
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
    void wait(core::ArchiverLibrary& lib) {
        if (fd_ < 0) fd_ = openTurnFile();
        if (fd_ >= 0)
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        for (useconds_t pause = 1000; lib.getRunning() != 0; pause = std::min<useconds_t>(pause * 2, 50000))
            usleep(pause);
    }
    void done() {
        if (fd_ >= 0) flock(fd_, LOCK_UN);
    }

private:
    static int openTurnFile() {
        std::string folder = "/tmp";
        if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') {
            struct stat st {};
            if (stat(run, &st) == 0 && S_ISDIR(st.st_mode)) folder = run;
        }
        const std::string path = folder + "/quillmark-batch-turn-" + std::to_string(getuid()) + ".lock";
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat st {};
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid())) {
            ::close(fd);
            fd = -1;
        }
        return fd;
    }
    int fd_ = -1;
};

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The help in the user's language: usage, exit statuses, every option with its value name, the files.
QString helpText(const cli::Texts& t, const QList<QCommandLineOption>& options) {
    QList<QPair<QString, QString>> rows;
    for (const QCommandLineOption& o : options) {
        QStringList names;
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
    auto line = [&](const QPair<QString, QString>& r) {
        return QStringLiteral("  ") + r.first.leftJustified(width + 2) + r.second + u'\n';
    };
    QString help = text(t.usage).arg(QCoreApplication::applicationName()) + u'\n' + text(t.description) +
                   QStringLiteral("\n\n") + text(t.optionsHeading) + u'\n';
    for (qsizetype i = 0; i + 1 < rows.size(); ++i)
        help += line(rows[i]);
    return help + u'\n' + text(t.argumentsHeading) + u'\n' + line(rows.last());
}

// A parse error of QCommandLineParser in the user's language.
QString parseError(const cli::Texts& t, const QCommandLineParser& p) {
    if (!p.unknownOptionNames().isEmpty()) {
        const QString n = p.unknownOptionNames().first();
        return text(t.unknownOption).arg((n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n);
    }
    // The other error is a missing value: "Missing value after '--kind'."
    const auto m = QRegularExpression(QStringLiteral("'([^']+)'")).match(p.errorText());
    return m.hasMatch() ? text(t.missingValue).arg(m.captured(1)) : p.errorText();
}

// A host path or a Windows path, as the queue holds it: spelled as the disk stores it.
QString queued(const QString& arg) {
    QString win = arg;
    if (!(arg.size() >= 3 && arg[1] == u':' && arg[2] == u'\\'))
        win = platform::fromHost(paths::toWindowsPath(platform::toHost(arg)));
    return core::Exist_Check(win);
}

} // namespace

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
    const QList<QCommandLineOption> all{help, version, kind, out, options, verbose, timing, wait};
    p.addOptions(all);
    p.addPositionalArgument(QStringLiteral("FILE"), text(t.files), QStringLiteral("FILE..."));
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

    const QString k = p.value(kind).toLower();
    std::int16_t maker = k == u"dos"     ? core::kMakerDos
                         : k == u"win16" ? core::kMakerWin16
                         : k == u"win32" ? core::kMakerWin32
                                         : -1;
    if (maker < 0) {
        print(QStringLiteral("quillmark-batch: ") + text(t.badKind).arg(p.value(kind)), stderr);
        return kUsage;
    }
    if (p.positionalArguments().isEmpty()) {
        print(QStringLiteral("quillmark-batch: ") + text(t.noArchive), stderr);
        return kUsage;
    }

    core::BasQuillmark& s = core::basQuillmark();
    core::Setting_Load(s, platform::settingsStore());
    if (p.isSet(options)) s.lzh.optDos = s.lzh.optWin16 = s.lzh.optWin32 = p.value(options);
    core::Archivers libs = core::Dll_Init(s);
    if (!s.lzh.dllExist && !s.cab.dllExist)
        print(QStringLiteral("quillmark-batch: ") + text(t.noLibrary).arg(core::SysDir_Get()), stderr);

    const QString folder =
        p.isSet(out) ? queued(p.value(out)) : core::Exist_Check(platform::fromHost(paths::currentFolder()));
    if (folder.isEmpty()) {
        print(QStringLiteral("quillmark-batch: ") + text(t.noOutput).arg(p.value(out)), stderr);
        return kUsage;
    }

    core::RunLog log;
    QObject::connect(&log, &core::RunLog::lineAppended, [](const QString& line) { print(line); });
    core::Engine engine(s, libs, log);
    PrintPrompt printPrompt;
    core::setPrompt(&printPrompt);
    LibraryTurn turn;
    if (p.isSet(wait)) {
        engine.waitForLibrary = [&turn](core::ArchiverLibrary& lib) { turn.wait(lib); };
        engine.afterLibraryCall = [&turn] { turn.done(); };
    }
    if (p.isSet(verbose))
        engine.onLibraryOutput = [](const QByteArray& buf) {
            // The buffer is always zero-terminated. Its names are outside text: each line goes out escaped
            // as the run log's headings are, so no name can drive the terminal or turn a line around.
            const QStringList lines = QString::fromLocal8Bit(buf.constData()).split(u'\n');
            for (const QString& line : lines)
                std::fprintf(stdout, "%s\n", core::visibleText(line).toLocal8Bit().constData());
        };

    QElapsedTimer clock;
    clock.start();
    core::BatchRun run(engine, log, p.positionalArguments(), folder, maker);
    // A name is read at its turn: one that is gone or cannot be read by then is skipped.
    run.sourceOf = [](const QString& arg) {
        const QString source = queued(arg);
        return !source.isEmpty() && paths::openForRead(platform::toHost(source)) ? source : QString();
    };
    run.runAll();
    if (p.isSet(timing))
        std::fprintf(stderr, "quillmark-batch: %lld ms\n", static_cast<long long>(clock.elapsed()));
    std::fflush(stdout);
    core::setPrompt(nullptr);
    return run.stopped() ? kStopped : run.notMadeCount() ? kSomeNotMade : kAllMade;
}
