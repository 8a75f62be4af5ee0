// Draws the four dialogs, as a user first sees them, into PNG files (run under Xvfb by
// scripts/screenshot-dialogs). A temporary drive D: with a few folders stands in for the user's disk.
#include "archiver.h"
#include "dialogs.h"
#include "hooks.h"
#include "placement.h"
#include "settings.h"
#include "settings_store.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>

namespace {

// Stands in for the main window: the output folder is only remembered, and the other requests do
// nothing.
struct ShotHooks : qm::ui::MainWindowHooks {
    QString output;
    void Pattern_Make() override {}
    void Clear_Cbx() override {}
    QString outputFolder() const override { return output; }
    void setOutputFolder(const QString& path) override { output = path; }
    void Path_Check() override {}
};

// Returns false without saving or printing anything if the window is not exposed in time.
bool shoot(QWidget* w, const QString& file) {
    w->show();
    if (!QTest::qWaitForWindowExposed(w)) return false;
    // With its frame, as the screen shows it under the window manager.
    const bool ok = qm::ui::grabOuterFrame(w).save(file);
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", qPrintable(file));
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    QTemporaryDir disk, config;
    if (!disk.isValid() || !config.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    // These include the folders that Dir_In, Dir_Out and the hooks' output name below as paths on
    // D:.
    for (const char* f : {"Archives/2026/Tools", "Archives/Old", "Output/SFX/2026/Win32", "Output/Backup"})
        QDir(disk.path()).mkpath(QString::fromLatin1(f));
    // Set before the settings and dialogs code runs, so that D: already stands for the temporary
    // folder there.
    qputenv("QUILLMARK_DRIVES", ("D=" + disk.path()).toLocal8Bit());
    QDir::setCurrent(disk.path() + QStringLiteral("/Archives"));

    QApplication app(argc, argv);
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    qm::platform::IniSettingsStore store(config.path());
    qm::core::BasQuillmark bas;
    qm::core::Setting_Load(bas, store);
    const auto libraries = qm::core::Dll_Init(bas);
    // Assigned after Setting_Load, so that loading cannot replace them.
    bas.Dir_In = QStringLiteral("D:\\Archives\\2026\\");
    bas.Dir_Out = QStringLiteral("D:\\Output\\SFX\\");
    ShotHooks hooks;
    hooks.output = QStringLiteral("D:\\Output");
    // Declared after the store, settings and hooks, and so destroyed before them: a loaded dialog
    // still writes its placement to the store when it is destroyed.
    qm::ui::Dialogs dialogs({bas, store, &hooks});

    using Kind = qm::ui::Dialogs::Kind;
    bool ok = shoot(dialogs.open(Kind::Option), out + QStringLiteral("/dialog-option.png"));
    // The shot is taken before ok is tested, so one failure does not stop the later pictures but
    // still reaches the exit code.
    ok = shoot(dialogs.open(Kind::Default), out + QStringLiteral("/dialog-default.png")) && ok;
    auto* mkdir = dialogs.open(Kind::Mkdir);
    // Shown before typing, so that the name is entered into an open dialog, key by key as a user
    // would. The lookup depends on the box's object name being "tbxMkdir".
    mkdir->show();
    QTest::keyClicks(mkdir->findChild<QLineEdit*>(QStringLiteral("tbxMkdir")), QStringLiteral("Release"));
    ok = shoot(mkdir, out + QStringLiteral("/dialog-mkdir.png")) && ok;
    ok = shoot(dialogs.open(Kind::About), out + QStringLiteral("/dialog-about.png")) && ok;
    return ok ? 0 : 1;
}
