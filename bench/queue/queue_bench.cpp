// The window's queue and log at one size: N entries added to the target list (then N duplicates), every
// other entry taken out, and N lines appended to the run log, as a run writes them and one at a time. Prints
// the milliseconds of each and the entry reads of the adds.
//   qm-bench-queue N
#include "frmmain.h"
#include "listselection.h"
#include "paintpace.h"
#include "runlog.h"
#include "settings.h"
#include "targets.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qm-bench-queue N\n");
        return 2;
    }
    const int n = std::atoi(argv[1]);
    QApplication app(argc, argv);
    qm::core::BasQuillmark bas;
    qm::core::RunLog log;
    qm::ui::FrmMain w(bas, log);
    // Shown, so that the lists really paint (offscreen: into the window's backing store).
    w.show();
    QCoreApplication::processEvents();
    QListWidget* list = w.targetList();
    auto entry = [](int i) { return QStringLiteral("X:\\queue\\%1\\archive.lzh").arg(i); };

    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < n; ++i)
        w.Target_Add(entry(i));
    const qint64 addUs = clock.nsecsElapsed() / 1000;
    const qint64 reads = w.targetReads();
    clock.restart();
    for (int i = 0; i < n; ++i)
        w.Target_Add(entry(i));
    const qint64 dupUs = clock.nsecsElapsed() / 1000;

    for (int i = 1; i < n; i += 2)
        list->item(i)->setSelected(true);
    clock.restart();
    w.findChild<QPushButton*>(QStringLiteral("btnOneDel"))->click();
    const qint64 delUs = clock.nsecsElapsed() / 1000;

    // A run over what is left: every entry selected, and every other one (made) deselected 20 at a paint.
    list->selectAll();
    clock.restart();
    std::vector<int> made;
    for (int i = 0; i < list->count(); i += 2) {
        made.push_back(i);
        if (made.size() < 20 && i + 2 < list->count()) continue;
        qm::ui::deselectRows(list, made);
        made.clear();
        list->repaint();
    }
    const qint64 deselectUs = clock.nsecsElapsed() / 1000;

    // The log as a run writes it: the window paints at its pace, the lines in between wait for the paint.
    clock.restart();
    qm::ui::PaintPace::begin(100);
    for (int i = 0; i < n; ++i)
        log.AddExec(QStringLiteral("[ X:\\queue\\%1\\archive.lzh ]").arg(i));
    qm::ui::PaintPace::end();
    const qint64 runLogUs = clock.nsecsElapsed() / 1000;
    // The log outside a run: the list follows each line at once.
    log.clear();
    clock.restart();
    for (int i = 0; i < n; ++i)
        log.AddExec(QStringLiteral("[ X:\\queue\\%1\\archive.lzh ]").arg(i));
    const qint64 logUs = clock.nsecsElapsed() / 1000;

    // Lines into a full log (the oldest goes for each), one at a time: each costs what a line costs in a
    // short log.
    qm::ui::PaintPace::begin(100);
    while (log.lines().size() <= 30001)
        log.AddExec(QStringLiteral("[ X:\\queue\\filler\\archive.lzh ]"));
    qm::ui::PaintPace::end();
    clock.restart();
    for (int i = 0; i < 1000; ++i)
        log.AddExec(QStringLiteral("the newest line %1").arg(i));
    const qint64 fullLineUs = clock.nsecsElapsed() / 1000;

    std::printf("n=%d add %lld us (%lld entry reads) duplicates %lld us remove-half %lld us "
                "deselect-made-half %lld us "
                "log-in-run %lld us "
                "log-outside-run %lld us (%d queued); 1000 lines into the full log (%d lines) %lld us\n",
                n, static_cast<long long>(addUs), static_cast<long long>(reads),
                static_cast<long long>(dupUs), static_cast<long long>(delUs),
                static_cast<long long>(deselectUs), static_cast<long long>(runLogUs),
                static_cast<long long>(logUs), list->count(), w.runLogList()->count(),
                static_cast<long long>(fullLineUs));
    return 0;
}
