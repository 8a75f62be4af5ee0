// Times a start and a close against a settings file of a given size: the program's section written by
// hand, followed by other sections that fill the file. Prints the bytes, the milliseconds to load the 22
// settings and the main window's placement, the milliseconds for the shutdown's stores, and how many times
// the file was read and written.
//   qm-bench-settings FOLDER MEGABYTES
#include "settings.h"
#include "settings_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>

using namespace qm;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: qm-bench-settings FOLDER MEGABYTES\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const qint64 wanted = static_cast<qint64>(std::atof(argv[2]) * 1024 * 1024);
    platform::IniSettingsStore store(folder);
    {
        QFile f(store.filePath(core::kApp));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 2;
        f.write("[Quillmark Win32]\nLzh = True\nDir_Out = \"D:\\out\"\n");
        for (int n = 0; f.size() < wanted; ++n) {
            f.write(QStringLiteral("\n; tool %1\n[Other %1]\n").arg(n).toUtf8());
            for (int k = 0; k < 20; ++k)
                f.write(QStringLiteral("Key%1 = value %2 with some text\n").arg(k).arg(n).toUtf8());
        }
    }
    const qint64 bytes = QFile(store.filePath(core::kApp)).size();

    QElapsedTimer clock;
    clock.start();
    core::BasQuillmark s;
    core::Setting_Load(s, store);
    for (const char* key : {"Main_Left", "Main_Top", "Main_Width", "Main_Height"})
        core::readPlacement(store, QString::fromLatin1(key), 100);
    const qint64 loadMs = clock.restart();

    bool ok = true;
    {
        platform::SettingsBatch batch(store);
        for (const char* key : {"Default_Left", "Default_Top", "Default_Width", "Default_Height"})
            core::writePlacement(store, QString::fromLatin1(key), 100);
        core::writeInt16(store, QStringLiteral("Main_WindowState"), 0);
        for (const char* key : {"Main_Left", "Main_Top", "Main_Width", "Main_Height"})
            core::writePlacement(store, QString::fromLatin1(key), 6400);
        ok = core::Setting_Save(s, store);
        ok = batch.finish() && ok;
    }
    const qint64 closeMs = clock.elapsed();
    std::printf("%lld bytes: load %lld ms, close %lld ms, %d read(s), %d write(s)%s\n",
                static_cast<long long>(bytes), static_cast<long long>(loadMs),
                static_cast<long long>(closeMs), store.reads(), store.writes(), ok ? "" : " (write FAILED)");
    return ok ? 0 : 1;
}
