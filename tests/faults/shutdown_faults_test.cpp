// The settings file cannot be written when the window closes: a read-only folder, a full disk, a folder
// path that runs through a file. The real window program starts, is closed, and its close request stores
// the settings: it must end normally, say on stderr that the settings could not be saved, and leave the
// stored file and its folder exactly as they were.
#include "fault_support.h"
#include "frmmain.h"
#include "prerequisite.h"
#include "program.h"
#include "settings.h"
#include "settings_store.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

using namespace qm;
using qm::faults::Mount;

namespace {

const QByteArray kStored = "[Quillmark Win32]\nLzh_OptWin32=s -gw3 -x1 stored\nMain_Left=777\nUCase=True\n";

// Runs fn with stderr going to a file; gives what was written.
std::string captureStderr(const std::function<void()>& fn) {
    char tmpl[] = "/tmp/qm-shutdown-stderr-XXXXXX";
    int fd = mkstemp(tmpl);
    std::fflush(stderr);
    int saved = dup(2);
    dup2(fd, 2);
    fn();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    std::string text = qm::faults::readFile(tmpl);
    unlink(tmpl);
    return text;
}

} // namespace

class ShutdownFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qputenv("QUILLMARK_SYSTEM_DIR", system_.path().toLocal8Bit()); }

    void closeWithUnwritableSettings_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("read-only folder") << "ro";
        QTest::newRow("full disk") << "full";
        QTest::newRow("folder under a file") << "under-file";
        QTest::newRow("settings file is a folder") << "is-folder";
    }

    void closeWithUnwritableSettings() {
        QFETCH(QString, kind);
        qm::faults::TempDir root("shutdown");
        const std::filesystem::path dir = root / "config";
        std::filesystem::create_directories(dir);
        std::optional<Mount> mount;
        std::filesystem::path folder = dir;
        if (kind == "full") {
            mount.emplace(Mount::tmpfs(dir, 64 * 1024));
            if (!mount->ok()) QM_QSKIP(mount->why().c_str());
        }
        if (kind == "ro" || kind == "full") {
            qm::faults::writeFile(dir / "TORVIK.ini", kStored.toStdString());
        }
        if (kind == "full") {
            std::ofstream fill(dir / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            while (fill.write(block.data(), static_cast<std::streamsize>(block.size())))
                fill.flush();
        }
        if (kind == "ro") {
            mount.emplace(Mount::bindSelf(dir));
            if (!mount->ok()) QM_QSKIP(mount->why().c_str());
            if (!mount->makeReadOnly()) QM_QSKIP("remounting read-only failed");
        }
        if (kind == "under-file") {
            qm::faults::writeFile(root / "plain-file", "not a folder");
            folder = root / "plain-file" / "config";
        }
        if (kind == "is-folder") std::filesystem::create_directories(dir / "TORVIK.ini");

        const bool hadFile = std::filesystem::is_regular_file(folder / "TORVIK.ini");
        const std::string before = hadFile ? qm::faults::readFile(folder / "TORVIK.ini") : std::string();
        const auto namesBefore = qm::faults::names(folder);

        platform::IniSettingsStore store(QString::fromStdString(folder.string()));
        core::BasQuillmark bas;
        ui::MainProgram program(store, bas);
        QVERIFY(program.Form_Load(QString()));
        QVERIFY(program.window()->isVisible());
        if (hadFile) QCOMPARE(bas.lzh.optWin32, QStringLiteral("s -gw3 -x1 stored"));
        bas.UCase = !bas.UCase; // something to store
        program.window()->move(program.window()->pos() + QPoint(13, 7));

        const std::string said = captureStderr([&] { program.window()->close(); });
        QVERIFY(!program.window()->isVisible());
        QVERIFY2(said.find("the settings could not be saved") != std::string::npos, said.c_str());
        QVERIFY2(said.find("TORVIK.ini") != std::string::npos, said.c_str());
        if (hadFile) QCOMPARE(qm::faults::readFile(folder / "TORVIK.ini"), before);
        QCOMPARE(qm::faults::names(folder), namesBefore);
    }

private:
    QTemporaryDir system_; // an empty system folder: no libraries are needed to start and close
};

QTEST_MAIN(ShutdownFaults)
#include "shutdown_faults_test.moc"
