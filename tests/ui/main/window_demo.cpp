// Shows the real main window on a folder of archives, with a settings store of its own, and saves a
// picture of it: what scripts/screenshot runs under Xvfb. Start-up proper is the program's own; this only
// does what the picture needs.
//
//   quillmark-window-demo --source DIR --output DIR --config DIR --shot FILE.png [--queue N]
#include "drivelist.h"
#include "filelist.h"
#include "folderlist.h"
#include "frmmain.h"
#include "paths.h"
#include "placement.h"
#include "runlog.h"
#include "settings.h"
#include "settings_store.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser args;
    args.addOptions({{"source", "Host folder the source side opens.", "dir"},
                     {"output", "Host folder the output side opens.", "dir"},
                     {"config", "Folder of the settings store (TORVIK.ini).", "dir"},
                     {"shot", "PNG file to save the window to; without it the window stays open.", "file"},
                     {"queue", "How many listed files to queue with the add button.", "n", "2"},
                     {"width", "Outside width in twips (the default placement is 6400).", "twips", "6400"},
                     {"height", "Outside height in twips.", "twips", "6400"}});
    args.addHelpOption();
    args.process(app);

    qm::platform::IniSettingsStore store(args.value("config"));
    qm::core::BasQuillmark& bas = qm::core::basQuillmark();
    qm::core::Setting_Load(bas, store);
    // The libraries' presence is found by start-up; the picture shows both kinds available.
    bas.lzh.dllExist = bas.cab.dllExist = true;

    qm::core::RunLog log;
    qm::ui::FrmMain win(bas, log);
    win.setWindowTitle(QStringLiteral("Quillmark for Win32"));
    win.Font_Set();
    const qreal dx = win.logicalDpiX(), dy = win.logicalDpiY();
    // The default placement is 100, 100, 6400 × 6400 twips outside.
    const QSize outer(qm::ui::twipsToPx(args.value("width").toInt(), dx),
                      qm::ui::twipsToPx(args.value("height").toInt(), dy));
    // Placed again once the window manager has framed it, as the program does.
    for (int pass = 0; pass < 2; ++pass) {
        qm::ui::setOuterPosition(&win, QPoint(qm::ui::twipsToPx(100, dx), qm::ui::twipsToPx(100, dy)));
        qm::ui::setOuterSize(&win, outer);
        if (pass == 0) qm::ui::waitUntilFramed(&win);
    }
    win.stopButton()->setEnabled(false);

    auto open = [](qm::ui::DriveList* drive, qm::ui::FolderList* folder, const QString& host) {
        const QString w = QString::fromStdString(
            qm::paths::toWindowsPath(QDir(host).absolutePath().toLocal8Bit().toStdString()));
        return drive->setDrive(w) && folder->setPath(w);
    };
    if (!open(win.sourceDriveList(), win.sourceFolderList(), args.value("source")) ||
        !open(win.outputDriveList(), win.outputFolderList(), args.value("output"))) {
        std::fprintf(stderr, "window-demo: cannot open %s or %s\n", qPrintable(args.value("source")),
                     qPrintable(args.value("output")));
        return 2;
    }
    win.Pattern_Make();
    win.Free_Show();
    const int queue = args.value("queue").toInt();
    for (int i = 0; i < queue && i < win.fileList()->listCount(); ++i)
        win.fileList()->setSelected(i, true);
    win.findChild<QPushButton*>("btnOneAdd")->click();
    win.fileList()->setSelected(win.fileList()->listCount() - 1, true);
    win.Make_Enable();

    if (!args.isSet("shot")) return app.exec();
    int status = 1;
    QTimer::singleShot(1500, &app, [&] {
        // The window with its frame as the X server shows it.
        const QPixmap picture = qm::ui::grabOuterFrame(&win);
        status = picture.save(args.value("shot"), "PNG") ? 0 : 1;
        if (status) std::fprintf(stderr, "window-demo: cannot write %s\n", qPrintable(args.value("shot")));
        app.quit();
    });
    app.exec();
    return status;
}
