// quillmark-batch: the batch engine without the window. Reads the settings (never writes them), loads the
// same libraries, prints the run log on stdout.
#include "archiver.h"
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

// A host path or a Windows path, as the queue holds it: spelled as the disk stores it.
QString queued(const QString& arg) {
    QString win = arg;
    if (!(arg.size() >= 3 && arg[1] == u':' && arg[2] == u'\\'))
        win = platform::fromCodePage(
            QByteArray::fromStdString(paths::toWindowsPath(platform::toCodePage(arg).toStdString())));
    return core::Exist_Check(win);
}

} // namespace

int main(int argc, char** argv) {
    // Line by line, also into a pipe, so that the log reads in order whatever reads it.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillmark-batch"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLMARK_VERSION));
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Makes one self-extracting program per archive, as the Quillmark window does.\n"
        "Exit status: 0 all made, 1 some not made, 2 stopped (output disk full or not writable),\n"
        "64 a usage error (an unknown option, a bad --kind, no archive, a missing output folder)."));
    p.addHelpOption();
    p.addVersionOption();
    QCommandLineOption kind(
        QStringLiteral("kind"),
        QStringLiteral("Self-extractor kind for LZH archives: dos, win16 or win32 (default win32)."),
        QStringLiteral("kind"), QStringLiteral("win32"));
    QCommandLineOption out(QStringLiteral("out"),
                           QStringLiteral("Output folder (default: the current folder)."),
                           QStringLiteral("dir"));
    QCommandLineOption options(
        QStringLiteral("options"),
        QStringLiteral("LZH option text for this run only, e.g. \"s -gl -x1\" for Linux recipients."),
        QStringLiteral("text"));
    QCommandLineOption verbose(QStringLiteral("verbose"),
                               QStringLiteral("Also print each library's report."));
    QCommandLineOption timing(QStringLiteral("timing"),
                              QStringLiteral("Print the time the run took on stderr."));
    QCommandLineOption wait(
        QStringLiteral("wait"),
        QStringLiteral("When a library is in use by another program, wait for it instead of "
                       "leaving the archive not made (for parallel runs such as xargs -P)."));
    p.addOptions({kind, out, options, verbose, timing, wait});
    p.addPositionalArgument(QStringLiteral("FILE"),
                            QStringLiteral("Archives to convert (host or Windows paths)."),
                            QStringLiteral("FILE..."));
    if (!p.parse(app.arguments())) {
        print(QStringLiteral("quillmark-batch: ") + p.errorText() + QStringLiteral("; see --help"), stderr);
        return kUsage;
    }
    if (p.isSet(QStringLiteral("help"))) {
        std::fputs(platform::toCodePage(p.helpText()).constData(), stdout);
        return kAllMade;
    }
    if (p.isSet(QStringLiteral("version"))) {
        print(QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion());
        return kAllMade;
    }

    const QString k = p.value(kind).toLower();
    std::int16_t maker = k == u"dos"     ? core::kMakerDos
                         : k == u"win16" ? core::kMakerWin16
                         : k == u"win32" ? core::kMakerWin32
                                         : -1;
    if (maker < 0) {
        print(QStringLiteral("quillmark-batch: --kind must be dos, win16 or win32, not \"%1\"")
                  .arg(p.value(kind)),
              stderr);
        return kUsage;
    }
    if (p.positionalArguments().isEmpty()) {
        print(QStringLiteral("quillmark-batch: no archive given; see --help"), stderr);
        return kUsage;
    }

    core::BasQuillmark& s = core::basQuillmark();
    core::Setting_Load(s, platform::settingsStore());
    if (p.isSet(options)) s.lzh.optDos = s.lzh.optWin16 = s.lzh.optWin32 = p.value(options);
    core::Archivers libs = core::Dll_Init(s);
    if (!s.lzh.dllExist && !s.cab.dllExist)
        print(QStringLiteral("quillmark-batch: neither UNLHA32.DLL nor CAB32.DLL was found in %1")
                  .arg(core::SysDir_Get()),
              stderr);

    QString folder =
        p.isSet(out)
            ? queued(p.value(out))
            : core::Exist_Check(platform::fromCodePage(QByteArray::fromStdString(paths::currentFolder())));
    if (folder.isEmpty()) {
        print(QStringLiteral("quillmark-batch: the output folder %1 does not exist").arg(p.value(out)),
              stderr);
        return kUsage;
    }
    if (!folder.endsWith(u'\\')) folder += u'\\';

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
            std::fprintf(stdout, "%s\n", buf.constData()); // the buffer is always zero-terminated
        };

    QElapsedTimer clock;
    clock.start();
    int notMade = 0;
    bool stopped = false;
    for (const QString& arg : p.positionalArguments()) {
        const QString source = queued(arg);
        if (source.isEmpty() || !paths::openForRead(platform::toCodePage(source).toStdString())) {
            log.AddExec(QStringLiteral("　読み込めないファイルのため飛ばしました: ") +
                        core::visibleText(arg));
            ++notMade;
            continue;
        }
        const std::int16_t outcome = engine.Sfx_Make(source, folder, maker);
        if (outcome == -1) {
            stopped = true;
            break;
        }
        if (outcome != 0) ++notMade;
    }
    log.AddExec(stopped ? QStringLiteral("中断しました") : QStringLiteral("全て終了しました"));
    if (p.isSet(timing))
        std::fprintf(stderr, "quillmark-batch: %lld ms\n", static_cast<long long>(clock.elapsed()));
    std::fflush(stdout);
    core::setPrompt(nullptr);
    return stopped ? kStopped : notMade ? kSomeNotMade : kAllMade;
}
