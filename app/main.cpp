// Quillmark: the window program.
#include "frmmain.h"
#include "program.h"
#include "quillmark_build_info.h"
#include "settings.h"
#include "settings_store.h"
#include "system.h"

#include <QApplication>
#include <QFont>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Before QApplication, which needs a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quillmark %s\n", QUILLMARK_VERSION);
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmark"));
    // The stored default font's Japanese and Latin names are served by IPAMincho on Linux.
    QFont::insertSubstitution(QStringLiteral("ＭＳ 明朝"), QStringLiteral("IPAMincho"));
    QFont::insertSubstitution(QStringLiteral("MS Mincho"), QStringLiteral("IPAMincho"));
    qm::ui::installWidgetPrompt();
    qm::ui::MainProgram program(qm::platform::settingsStore(), qm::core::basQuillmark());
    // The arguments by their bytes: a name that is not UTF-8 must reach the file system as it came. (The
    // application has taken its own options out of argv.)
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << qm::platform::fromHost(argv[i]);
    // Before the window is there, so that an early request to end is not lost.
    qm::ui::closeOnShutdownRequests(program);
    if (!program.Form_Load(qm::ui::commandLineText(args))) return 0;
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
    return app.exec();
}
