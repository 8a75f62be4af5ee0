// The settings file cannot be written at shutdown. The window's close request ends in Setting_Save over the
// INI store; here that same pair runs against folders that cannot take the file. Saving reports failure,
// never crashes, leaves what was stored untouched and leaves no temporary file behind.
#include "fault_support.h"
#include "prerequisite.h"
#include "settings.h"
#include "settings_store.h"

#include <cctype>
#include <functional>

namespace qm::faults {
namespace {

core::BasQuillmark changedSettings() {
    core::BasQuillmark s;
    platform::IniSettingsStore none(QStringLiteral("/nonexistent/qm-no-store"));
    core::Setting_Load(s, none); // the defaults
    s.UCase = !s.UCase;
    s.lzh.optWin32 = QStringLiteral("s -gw3  -x1 ; changed");
    s.Font_Name = QStringLiteral("ＭＳ 明朝");
    return s;
}

struct Unwritable {
    const char* what;
    // Prepares root and gives the store's folder; empty when the system cannot make this case.
    std::function<std::string(const fs::path& root, std::optional<Mount>& mount)> make;
};

class SettingsUnwritable : public ::testing::TestWithParam<Unwritable> {};

TEST_P(SettingsUnwritable, SaveFailsAndKeepsWhatWasStored) {
    TempDir tmp("settings");
    std::optional<Mount> mount;
    const std::string folder = GetParam().make(tmp.path(), mount);
    if (folder.empty()) QM_SKIP("this system cannot make the case: " << GetParam().what);

    const fs::path file = fs::path(folder) / "TORVIK.ini";
    const bool existed = fs::is_regular_file(file);
    const std::string before = existed ? readFile(file) : std::string();
    const auto namesBefore = names(folder);

    platform::IniSettingsStore store(QString::fromStdString(folder));
    EXPECT_FALSE(core::Setting_Save(changedSettings(), store)) << GetParam().what;

    if (existed) {
        EXPECT_EQ(readFile(file), before) << "the stored settings changed";
    }
    EXPECT_EQ(names(folder), namesBefore) << "a file was left behind";
    // What the next start reads is what was stored before, not a mixture.
    if (existed) {
        core::BasQuillmark again;
        core::Setting_Load(again, store);
        EXPECT_EQ(again.lzh.optWin32.toStdString(), "s -gw3 -x1 stored") << before;
    }
}

// A folder with stored settings, then made read-only by a bind mount.
std::string readOnlyFolder(const fs::path& root, std::optional<Mount>& mount) {
    fs::path dir = root / "config";
    fs::create_directories(dir);
    platform::IniSettingsStore writable(QString::fromStdString(dir.string()));
    core::BasQuillmark s = changedSettings();
    s.lzh.optWin32 = QStringLiteral("s -gw3 -x1 stored");
    if (!core::Setting_Save(s, writable)) return {};
    mount.emplace(Mount::bindSelf(dir));
    if (!mount->ok() || !mount->makeReadOnly()) return {};
    return dir.string();
}

// A settings folder whose path runs through a regular file: it can never be created.
std::string folderUnderAFile(const fs::path& root, std::optional<Mount>&) {
    writeFile(root / "plain-file", "not a folder");
    return (root / "plain-file" / "config").string();
}

// A folder in which the settings file's name is taken by a folder.
std::string fileNameIsAFolder(const fs::path& root, std::optional<Mount>&) {
    fs::create_directories(root / "config" / "TORVIK.ini");
    return (root / "config").string();
}

// A full disk: a tiny tmpfs already filled to the last byte.
std::string fullDisk(const fs::path& root, std::optional<Mount>& mount) {
    fs::path dir = root / "config";
    fs::create_directories(dir);
    platform::IniSettingsStore writable(QString::fromStdString(dir.string()));
    mount.emplace(Mount::tmpfs(dir, 64 * 1024));
    if (!mount->ok()) return {};
    core::BasQuillmark s = changedSettings();
    s.lzh.optWin32 = QStringLiteral("s -gw3 -x1 stored");
    if (!core::Setting_Save(s, writable)) return {};
    std::ofstream fill(dir / "filler", std::ios::binary);
    std::string block(4096, 'x');
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size())))
        fill.flush();
    return dir.string();
}

INSTANTIATE_TEST_SUITE_P(Folders, SettingsUnwritable,
                         ::testing::Values(Unwritable{"read-only folder", readOnlyFolder},
                                           Unwritable{"folder under a file", folderUnderAFile},
                                           Unwritable{"file name taken by a folder", fileNameIsAFolder},
                                           Unwritable{"full disk", fullDisk}),
                         [](const auto& info) {
                             std::string n = info.param.what;
                             for (auto& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

} // namespace
} // namespace qm::faults
