#include "paths.h"
#include "prerequisite.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace qm::paths;

namespace {

// A temporary tree mapped as drive T:.
class PathsTest : public ::testing::Test {
protected:
    fs::path root;
    void SetUp() override {
        char tmpl[] = "/tmp/qm-paths-XXXXXX";
        root = mkdtemp(tmpl);
        setenv("QUILLMARK_DRIVES", ("T=" + root.string() + ";M=/nonexistent/qm-missing").c_str(), 1);
        fs::create_directories(root / "Data" / "Mixed Case");
        fs::create_directories(root / "Data" / "sub");
        touch("Data/Mixed Case/Archive.LZH");
        touch("Data/abc.lzh");
        touch("Data/ABC.lzh");
        touch("Data/b.cab");
        touch("Data/.hidden.lzh");
        touch("Data/MIXED.TXT");
        touch("Data/mixed.TXT");
        touch("Data/Mixed.txt");
        fs::create_directories(root / "Data" / "CASE");
        touch("Data/case");
        fs::create_directories(root / "Data" / "folder.lzh");
        symlink("/nonexistent-target", (root / "Data" / "dangling.lzh").c_str());
    }
    void TearDown() override {
        fs::remove_all(root);
        unsetenv("QUILLMARK_DRIVES");
    }
    void touch(const std::string& rel) { std::ofstream(root / rel) << "x"; }
};

TEST_F(PathsTest, DriveMapDefaultsAndOverrides) {
    auto all = drives();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].letter, 'C');
    EXPECT_EQ(all[0].hostRoot, "/");
    EXPECT_EQ(all[1].letter, 'M');
    EXPECT_EQ(*driveRoot('t'), root.string());
    EXPECT_FALSE(driveRoot('Q').has_value());
    setenv("QUILLMARK_DRIVES", "c=/tmp/;bad;==;Z=relative", 1);
    all = drives();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].hostRoot, "/tmp");
}

TEST_F(PathsTest, WindowsAndHostPathsRoundTrip) {
    EXPECT_EQ(toWindowsPath(root.string() + "/Data/abc.lzh"), "T:\\Data\\abc.lzh");
    EXPECT_EQ(toWindowsPath(root.string()), "T:\\");
    EXPECT_EQ(toWindowsPath("/usr/bin"), "C:\\usr\\bin");
    EXPECT_EQ(toWindowsPath("/"), "C:\\");
    // A name holding a backslash has no Windows path: it would be split into folders.
    EXPECT_EQ(toWindowsPath(root.string() + "/Data/evil\\b.lzh"), "");
    EXPECT_EQ(toWindowsPath("/usr/a\\b"), "");
    EXPECT_EQ(*resolveExisting("t:\\data\\MIXED CASE\\archive.lzh"),
              (root / "Data/Mixed Case/Archive.LZH").string());
    EXPECT_EQ(*resolveExisting("T:/Data/"), (root / "Data").string());
}

TEST_F(PathsTest, ResolutionPrefersExactSpellingThenNameOrder) {
    // Two names that differ only in letter case: the exact one when it exists, else the first in name order.
    EXPECT_EQ(*resolveExisting("T:\\Data\\abc.lzh"), (root / "Data/abc.lzh").string());
    EXPECT_EQ(*resolveExisting("T:\\Data\\ABC.lzh"), (root / "Data/ABC.lzh").string());
    EXPECT_EQ(*resolveExisting("T:\\Data\\Abc.LZH"), (root / "Data/ABC.lzh").string());
}

TEST_F(PathsTest, ResolutionFailures) {
    EXPECT_FALSE(resolveExisting("T:\\Nope\\abc.lzh"));    // missing middle folder
    EXPECT_FALSE(resolveExisting("M:\\"));                 // drive mapped to a missing folder
    EXPECT_FALSE(resolveExisting("Q:\\"));                 // unmapped drive
    EXPECT_FALSE(resolveExisting("\\\\server\\share\\x")); // network path
    EXPECT_FALSE(resolveExisting("Data\\abc.lzh"));        // relative
    EXPECT_EQ(*resolveForCreate("T:\\data\\NEW.EXE"), (root / "Data/NEW.EXE").string());
    EXPECT_FALSE(resolveForCreate("T:\\nope\\NEW.EXE"));
    // ".." never climbs above the drive's root.
    EXPECT_EQ(*resolveExisting("T:\\..\\..\\Data"), (root / "Data").string());
}

TEST_F(PathsTest, ExistsAsWrittenOnlyForExactNames) {
    struct Row {
        const char* path;
        bool exists;
    } rows[] = {
        {"T:\\Data\\Mixed Case\\Archive.LZH", true},
        {"t:\\Data\\Mixed Case\\Archive.LZH", true}, // the drive letter is no name
        {"T:/Data/abc.lzh", true},
        {"T:\\Data\\sub\\", true},
        {"T:\\Data\\folder.lzh", true},
        {"T:\\data\\abc.lzh", false}, // stored otherwise
        {"T:\\Data\\Abc.lzh", false},
        {"T:\\Data\\dangling.lzh", false}, // a link to nothing
        {"T:\\Data\\.\\abc.lzh", false},   // "." and ".." are not names as written
        {"T:\\Data\\sub\\..\\abc.lzh", false},
        {"T:\\Data\\a*.lzh", false}, // wildcards
        {"T:\\Data\\abc.lz?", false},
        {"T:\\", true},
        {"M:\\Data", false},
        {"Q:\\Data", false},
        {"Data\\abc.lzh", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(existsAsWritten(r.path), r.exists) << r.path;
}

// When the folder exists as written and only the last name is stored otherwise, the shortcut through the
// folder gives what the walk name by name gives.
TEST_F(PathsTest, ResolutionOfALastNameStoredOtherwise) {
    EXPECT_EQ(*resolveExisting("T:\\Data\\Mixed Case\\archive.lzh"),
              (root / "Data/Mixed Case/Archive.LZH").string());
    EXPECT_EQ(*resolveExisting("T:\\Data\\aBc.lzh"), (root / "Data/ABC.lzh").string());
    EXPECT_FALSE(resolveExisting("T:\\Data\\DANGLING.LZH"));
    EXPECT_FALSE(resolveExisting("T:\\Data\\nothing.lzh"));
    EXPECT_EQ(*resolveForCreate("T:\\Data\\Mixed Case\\NEW.EXE"),
              (root / "Data/Mixed Case/NEW.EXE").string());
    EXPECT_EQ(*resolveForCreate("T:\\Data\\dangling.lzh"), (root / "Data/dangling.lzh").string());
    EXPECT_EQ(*resolveForCreate("T:\\Data\\DANGLING.lzh"), (root / "Data/dangling.lzh").string());
}

TEST_F(PathsTest, FindFirstReportsStoredNames) {
    struct Row {
        const char* path;
        Filter filter;
        const char* expected; // nullptr: nothing found
    } rows[] = {
        {"T:\\DATA", Filter::Any, "Data"},
        {"T:\\data\\mixed case", Filter::Any, "Mixed Case"},
        {"T:\\Data\\*.LZH", Filter::NormalFiles, "ABC.lzh"}, // name order: 'A' < 'a'
        {"T:\\Data\\?bc.lzh", Filter::NormalFiles, "ABC.lzh"},
        {"T:\\Data\\abc.lzh", Filter::NormalFiles, "abc.lzh"},     // exact spelling first
        {"T:\\Data\\mixed.txt", Filter::NormalFiles, "MIXED.TXT"}, // capitals: first in name order
        {"T:\\Data\\Mixed.txt", Filter::NormalFiles, "Mixed.txt"},
        {"T:\\Data\\Case", Filter::NormalFiles, "case"}, // the capitals are a folder
        {"T:\\Data\\Case", Filter::Any, "CASE"},
        {"T:\\Data\\*.cab", Filter::NormalFiles, "b.cab"},
        {"T:\\Data\\.hidden.lzh", Filter::NormalFiles, nullptr}, // hidden
        {"T:\\Data\\.hidden.lzh", Filter::Any, ".hidden.lzh"},
        {"T:\\Data\\folder.lzh", Filter::NormalFiles, nullptr},   // a folder
        {"T:\\Data\\dangling.lzh", Filter::NormalFiles, nullptr}, // not a regular file
        {"T:\\Data\\*.x", Filter::Any, nullptr},
        {"T:\\Missing\\abc.lzh", Filter::Any, nullptr},
        {"T:\\Data\\", Filter::Any, nullptr},
    };
    for (const auto& r : rows) {
        auto f = findFirst(r.path, r.filter);
        if (!r.expected) {
            EXPECT_FALSE(f.has_value()) << r.path;
        } else {
            ASSERT_TRUE(f.has_value()) << r.path;
            EXPECT_EQ(f->name, r.expected) << r.path;
        }
    }
}

TEST_F(PathsTest, FindAllListsNormalFilesMatchingAnyPattern) {
    auto found = findAll("T:\\Data", {"*.LZH", "*.CAB"}, Filter::NormalFiles);
    std::vector<std::string> names;
    for (auto& f : found)
        names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"ABC.lzh", "abc.lzh", "b.cab"}));
}

TEST(Wildcards, CaseInsensitiveMatching) {
    EXPECT_TRUE(wildcardMatch("*.LZH", "foo.lzh"));
    EXPECT_TRUE(wildcardMatch("*", ""));
    EXPECT_TRUE(wildcardMatch("a*b*c", "aXXbYYc"));
    EXPECT_FALSE(wildcardMatch("a*b*c", "aXXbYY"));
    EXPECT_TRUE(wildcardMatch("?.x", "Q.X"));
    EXPECT_FALSE(wildcardMatch("?.x", "QQ.X"));
    EXPECT_TRUE(sameNameIgnoringCase("ＡＢＣ", "ａｂｃ")); // full-width letters fold too
    EXPECT_TRUE(sameNameIgnoringCase("Файл", "ФАЙЛ"));
    EXPECT_FALSE(sameNameIgnoringCase("a\xff", "A\xfe")); // invalid UTF-8 compares by byte
}

// The folder index: a small folder is read for each of its first lookups (its times cannot say that nothing
// changed between them), then once more as it is watched, and from then on kept in step with what others do
// to it (files created, renamed and removed behind its back); several spellings of one name are answered in
// name order; letters beyond ASCII and names that are not UTF-8 fold as the searches fold them.
TEST_F(PathsTest, FolderIndexFollowsChangesWithoutReadingAgain) {
    const std::string data = (root / "Data").string();
    auto reads = folderReads();
    EXPECT_EQ(storedName(data, "abc.LZH"), "ABC.lzh"); // both spellings exist: name order
    EXPECT_EQ(storedName(data, "abc.lzh"), "abc.lzh"); // the exact one first
    EXPECT_EQ(storedName(data, "Abc.lzh"), "ABC.lzh");
    EXPECT_EQ(folderReads() - reads, 2u)
        << "each lookup that misses the exact spelling and the capitals reads the unwatched folder, once";
    EXPECT_EQ(storedName(data, "aBc.lzh"), "ABC.lzh");
    reads = folderReads();
    touch("Data/zzz.TXT");
    EXPECT_EQ(storedName(data, "ZZZ.txt"), "zzz.TXT");
    fs::rename(root / "Data/zzz.TXT", root / "Data/Zzz.txt");
    EXPECT_EQ(storedName(data, "ZZZ.TXT"), "Zzz.txt");
    fs::remove(root / "Data/ABC.lzh");
    EXPECT_EQ(storedName(data, "aBC.LZH"), "abc.lzh");
    fs::remove(root / "Data/abc.lzh");
    EXPECT_FALSE(storedName(data, "aBC.LZH"));
    for (int i = 0; i < 300; ++i)
        touch("Data/n" + std::to_string(i) + ".dat");
    EXPECT_EQ(storedName(data, "N150.DAT"), "n150.dat");
    touch("Data/\xC3\x84rger \xCE\xB1\xCE\xB2.txt"); // "Ärger αβ.txt"
    EXPECT_EQ(storedName(data, "\xC3\xA4RGER \xCE\x91\xCE\x92.TXT"), "\xC3\x84rger \xCE\xB1\xCE\xB2.txt");
    touch("Data/\x83\x5C\xFF.bin"); // Shift-JIS bytes: no UTF-8
    EXPECT_EQ(storedName(data, "\x83\x5C\xFF.BIN"), "\x83\x5C\xFF.bin");
    EXPECT_FALSE(storedName(data, "\x83\x7C\xFF.BIN"));
    touch("Data/.qm-1-0.tmp");
    touch("Data/.qm-1-1.tmp");
    auto temps = storedNamesStartingWith(data, ".qm-");
    std::sort(temps.begin(), temps.end());
    EXPECT_EQ(temps, (std::vector<std::string>{".qm-1-0.tmp", ".qm-1-1.tmp"}));
    EXPECT_EQ(folderReads(), reads) << "every change was followed without reading the folder again";
}

TEST_F(PathsTest, RenameAndMakeFolder) {
    // Renaming to another letter case of the same file works; onto another file fails.
    EXPECT_TRUE(renamePath("T:\\Data\\b.cab", "T:\\DATA\\B.CAB"));
    EXPECT_TRUE(fs::exists(root / "Data/B.CAB"));
    EXPECT_FALSE(renamePath("T:\\Data\\B.CAB", "T:\\Data\\abc.lzh"));
    EXPECT_TRUE(fs::exists(root / "Data/B.CAB"));
    EXPECT_TRUE(makeFolder("T:\\Data\\New Folder\\"));
    EXPECT_TRUE(fs::is_directory(root / "Data/New Folder"));
    EXPECT_FALSE(makeFolder("T:\\Data\\new folder"));  // exists, in another case
    EXPECT_FALSE(makeFolder("T:\\Data\\none\\child")); // parent missing
    EXPECT_TRUE(openForRead("T:\\Data\\abc.lzh"));
    EXPECT_FALSE(openForRead("T:\\Data\\folder.lzh"));
    EXPECT_FALSE(openForRead("T:\\Data\\missing.lzh"));
}

TEST_F(PathsTest, FreeSpaceOfMappedDrives) {
    auto f = diskFree("T:\\");
    ASSERT_TRUE(f.has_value());
    EXPECT_GT(f->bytesPerSector, 0u);
    EXPECT_GT(f->sectorsPerCluster, 0u);
    EXPECT_GE(f->totalClusters, f->freeClusters);
    EXPECT_FALSE(diskFree("M:\\").has_value());
    EXPECT_FALSE(diskFree("Q:\\").has_value());
    EXPECT_FALSE(diskFree("").has_value());
}

// A real small file system, where one can be mounted: the reported counts give its free bytes.
TEST(FreeSpace, SmallTmpfs) {
    char tmpl[] = "/tmp/qm-tmpfs-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=2m") != 0) {
        const int err = errno;
        rmdir(dir.c_str());
        QM_SKIP("cannot mount a tmpfs here (needs root): " << std::strerror(err));
    }
    setenv("QUILLMARK_DRIVES", ("S=" + dir).c_str(), 1);
    auto before = diskFree("S:\\");
    { std::ofstream(dir + "/fill") << std::string(1024 * 1024, 'x'); }
    auto after = diskFree("S:\\");
    umount(dir.c_str());
    rmdir(dir.c_str());
    unsetenv("QUILLMARK_DRIVES");
    ASSERT_TRUE(before && after);
    auto bytes = [](const DiskFree& f) {
        return std::uint64_t(f.bytesPerSector) * f.sectorsPerCluster * f.freeClusters;
    };
    EXPECT_EQ(bytes(*before), 2u * 1024 * 1024);
    EXPECT_EQ(bytes(*after), 1u * 1024 * 1024);
}

// A small file system mounted under a drive's root: a folder on it, a folder in it and a missing folder
// below it are measured there, the root and a folder beside it on the root's own disk.
TEST(FreeSpace, FolderOnAMountOfItsOwn) {
    char tmpl[] = "/tmp/qm-tmpfs-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    mkdir((dir + "/Small").c_str(), 0755);
    mkdir((dir + "/Beside").c_str(), 0755);
    if (system(("mount -t tmpfs -o size=2m tmpfs " + dir + "/Small 2>/dev/null").c_str()) != 0) {
        rmdir((dir + "/Small").c_str());
        rmdir((dir + "/Beside").c_str());
        rmdir(dir.c_str());
        QM_SKIP("cannot mount a tmpfs here (needs root)");
    }
    mkdir((dir + "/Small/in").c_str(), 0755);
    setenv("QUILLMARK_DRIVES", ("S=" + dir).c_str(), 1);
    auto bytes = [](const std::optional<DiskFree>& f) {
        return f ? std::uint64_t(f->bytesPerSector) * f->sectorsPerCluster * f->freeClusters : 0;
    };
    const std::uint64_t small = 2u * 1024 * 1024;
    struct Case {
        const char* folder;
        bool onSmall;
    };
    for (const Case& c :
         {Case{"S:\\small", true}, Case{"S:\\Small\\in\\", true}, Case{"S:\\Small\\none\\deeper", true},
          Case{"S:\\", false}, Case{"S:\\Beside", false}}) {
        const std::uint64_t b = bytes(diskFreeAt(c.folder));
        EXPECT_EQ(b == small, c.onSmall) << c.folder << ": " << b;
        EXPECT_GT(b, 0u) << c.folder;
    }
    EXPECT_FALSE(diskFreeAt("Q:\\Small").has_value());
    EXPECT_FALSE(diskFreeAt("Small").has_value());
    system(("umount " + dir + "/Small").c_str());
    std::filesystem::remove_all(dir);
    unsetenv("QUILLMARK_DRIVES");
}

} // namespace
