#include "archiver.h"
#include "settings.h"

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace qm::core;
namespace fs = std::filesystem;

namespace {

// A system folder holding the chosen stand-in files.
class SystemFolder {
public:
    QTemporaryDir dir;
    explicit SystemFolder(std::initializer_list<std::pair<const char*, const char*>> files) {
        for (auto [from, name] : files) {
            if (std::string(from) == "text")
                std::ofstream(dir.filePath(name).toStdString()) << "not a library";
            else
                fs::copy_file(std::string(FAKE_SYSTEM_DIR) + "/" + from, dir.filePath(name).toStdString());
        }
        setenv("QUILLMARK_SYSTEM_DIR", dir.path().toLocal8Bit().constData(), 1);
    }
    ~SystemFolder() { unsetenv("QUILLMARK_SYSTEM_DIR"); }
};

TEST(DllInit, BothFoundWithTheirVersions) {
    SystemFolder sys{{"lzh/UNLHA32.DLL", "UNLHA32.DLL"}, {"cab/CAB32.DLL", "CAB32.DLL"}};
    BasQuillmark s;
    Archivers libs = Dll_Init(s);
    EXPECT_TRUE(s.lzh.dllExist && s.cab.dllExist);
    EXPECT_EQ(s.lzh.ver, 125); // the low 16 bits of the reported version
    EXPECT_EQ(s.cab.ver, 98);
    ASSERT_TRUE(libs.lzh && libs.cab);
    EXPECT_EQ(libs.lzh->checkArchive("C:\\a.lzh", 1), 1);
    QByteArray out(4096, '\0');
    EXPECT_EQ(libs.cab->command("-f \"x\"", out), 0);
    EXPECT_EQ(QByteArray(out.constData()), "-f \"x\"");
    EXPECT_EQ(SysDir_Get(), QString::fromStdString("C:" + sys.dir.path().replace('/', '\\').toStdString()));
}

// A library the directory search finds sets its flag, also when it then cannot be loaded: its kind stays
// listed, its version stays 0, every call to it is abandoned, and the reason is kept. A missing one counts as
// absent.
TEST(DllInit, MissingAndBrokenLibraries) {
    struct Row {
        std::initializer_list<std::pair<const char*, const char*>> files;
        bool lzh, cab; // flags
        bool lzhLoaded, cabLoaded;
        const char* lzhWhy; // part of the reason, when not loaded
        const char* cabWhy;
    };
    Row rows[] = {
        {{}, false, false, false, false, "", ""},
        {{{"cab/CAB32.DLL", "CAB32.DLL"}}, false, true, false, true, "", ""},
        {{{"text", "UNLHA32.DLL"}, {"broken/CAB32.DLL", "CAB32.DLL"}}, // not loadable / entry missing
         true,
         true,
         false,
         false,
         "UNLHA32.DLL",
         "CabSetBackGroundMode"},
        {{{"cab/CAB32.DLL", "UNLHA32.DLL"}}, true, false, false, false, "Unlha", ""}, // the wrong library
        {{{"lzh/UNLHA32.DLL", "unlha32.dll"}}, true, false, true, false, "", ""},     // any letter case
    };
    for (const auto& r : rows) {
        SystemFolder sys(r.files);
        BasQuillmark s;
        s.lzh.ver = s.cab.ver = 7;
        Archivers libs = Dll_Init(s);
        EXPECT_EQ(s.lzh.dllExist, r.lzh);
        EXPECT_EQ(s.cab.dllExist, r.cab);
        EXPECT_EQ(bool(libs.lzh), r.lzhLoaded);
        EXPECT_EQ(bool(libs.cab), r.cabLoaded);
        EXPECT_EQ(s.lzh.loadError.isEmpty(), !r.lzh || r.lzhLoaded) << s.lzh.loadError.toStdString();
        EXPECT_EQ(s.cab.loadError.isEmpty(), !r.cab || r.cabLoaded) << s.cab.loadError.toStdString();
        EXPECT_TRUE(s.lzh.loadError.contains(QLatin1String(r.lzhWhy))) << s.lzh.loadError.toStdString();
        EXPECT_TRUE(s.cab.loadError.contains(QLatin1String(r.cabWhy))) << s.cab.loadError.toStdString();
        if (!r.lzhLoaded) {
            EXPECT_EQ(s.lzh.ver, 0);
        }
        if (!r.cabLoaded) {
            EXPECT_EQ(s.cab.ver, 0);
        }
    }
}

} // namespace
