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

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

using namespace qm;

namespace {

void print(const QString& line, FILE* to = stdout) {
    std::fputs(platform::toCodePage(line).constData(), to);
    std::fputc('\n', to);
}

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
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillmark-batch"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLMARK_VERSION));
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Makes one self-extracting program per archive, as the Quillmark window does.\n"
        "Exit status: 0 all made, 1 some not made, 2 stopped (output disk full or not writable)."));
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
    p.addOptions({kind, out, options, verbose, timing});
    p.addPositionalArgument(QStringLiteral("FILE"),
                            QStringLiteral("Archives to convert (host or Windows paths)."),
                            QStringLiteral("FILE..."));
    p.process(app);

    const QString k = p.value(kind).toLower();
    std::int16_t maker = k == u"dos"     ? core::kMakerDos
                         : k == u"win16" ? core::kMakerWin16
                         : k == u"win32" ? core::kMakerWin32
                                         : -1;
    if (maker < 0) {
        print(QStringLiteral("quillmark-batch: --kind must be dos, win16 or win32, not \"%1\"")
                  .arg(p.value(kind)),
              stderr);
        return 2;
    }
    if (p.positionalArguments().isEmpty()) {
        print(QStringLiteral("quillmark-batch: no archive given; see --help"), stderr);
        return 2;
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
        return 2;
    }
    if (!folder.endsWith(u'\\')) folder += u'\\';

    core::RunLog log;
    QObject::connect(&log, &core::RunLog::lineAppended, [](const QString& line) { print(line); });
    core::Engine engine(s, libs, log);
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
            print(QStringLiteral("quillmark-batch: cannot read %1; skipped").arg(arg), stderr);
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
    return stopped ? 2 : notMade ? 1 : 0;
}
