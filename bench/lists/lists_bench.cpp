// The window's folder-side lists at one size: a folder of N archives and N subfolders (on a drive mapped
// to DIR), listed in the file list and the folder list, re-read with half the files selected, every file
// selected and queued (up to the queue's limit), and the folder's lists re-read after a run.
//   qm-bench-lists DIR N
#include "drivelist.h"
#include "filelist.h"
#include "folderlist.h"
#include "frmmain.h"
#include "listselection.h"
#include "runlog.h"
#include "settings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qm-bench-lists DIR N\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const int n = std::atoi(argv[2]);
    std::filesystem::create_directories(root / "many");
    std::filesystem::create_directories(root / "out");
    for (int i = 0; i < n; ++i) {
        std::ofstream(root / "many" / ("archive" + std::to_string(i) + ".lzh")) << "x";
        std::filesystem::create_directories(root / "many" / ("folder" + std::to_string(i)));
        std::ofstream(root / "out" / ("ARCHIVE" + std::to_string(i) + ".EXE")) << "x";
    }
    setenv("QUILLMARK_DRIVES", ("B=" + root.string()).c_str(), 1);

    QApplication app(argc, argv);
    qm::core::BasQuillmark bas;
    bas.lzh.handled = bas.lzh.dllExist = true;
    qm::core::RunLog log;
    qm::ui::FrmMain w(bas, log);
    w.show();
    QCoreApplication::processEvents();
    w.sourceDriveList()->setDrive("B:");
    w.outputDriveList()->setDrive("B:");
    w.outputFolderList()->setPath("B:\\out");
    w.Pattern_Make();
    QCoreApplication::processEvents();

    QElapsedTimer clock;
    auto lap = [&] {
        QCoreApplication::processEvents(); // the lists paint what changed
        const qint64 us = clock.nsecsElapsed() / 1000;
        clock.restart();
        return static_cast<long long>(us);
    };
    clock.start();
    w.sourceFolderList()->setPath("B:\\many"); // the folder list and, through it, the file list
    const long long open = lap();
    qm::ui::FileList* files = w.fileList();
    std::vector<int> half;
    for (int i = 0; i < files->listCount(); i += 2)
        half.push_back(i);
    qm::ui::selectRows(files, half);
    lap();
    w.Path_Check();
    const long long check = lap();
    files->selectAll();
    const long long all = lap();
    w.btnOneAdd_Click();
    const long long queue = lap();
    const int queuedCount = w.targetList()->count();
    w.targetList()->selectAll();
    w.findChild<QPushButton*>(QStringLiteral("btnOneDel"))->click();
    const long long remove = lap();
    // What a run does at each paint: the output folder's list read again, the folder holding the programs
    // made (files, which the list does not show).
    for (int i = 0; i < 10; ++i)
        w.outputFolderList()->refresh();
    const long long outputRead = lap() / 10;
    std::printf("output folder list re-read (%d files in the folder) %lld us\n", n, outputRead);
    std::printf("n=%d open the folder %lld us; re-read with half selected %lld us; select all %lld us; "
                "queue the selected %lld us (%d queued); remove the selected %lld us (%d files, %d in the "
                "folder list)\n",
                n, open, check, all, queue, int(queuedCount), remove, files->listCount(),
                w.sourceFolderList()->count());
    return 0;
}
