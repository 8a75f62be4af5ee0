// The desktop tests' main program: its own settings store, the libraries of the build and drive T: with
// in\ and out\ as the input and output folders.
#pragma once

#include "frmmain.h"
#include "program.h"
#include "settings.h"
#include "settings_store.h"
#include "temp_drive.h"
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <utility>

namespace qm::test::desktop {

struct ProgramWindow {
    TempDrive t{'T'};
    QTemporaryDir config;
    platform::IniSettingsStore store{config.path()};
    core::BasQuillmark bas;
    std::unique_ptr<ui::MainProgram> program;

    ProgramWindow() {
        qputenv("QUILLMARK_SYSTEM_DIR", QUILLMARK_TEST_SYSTEM_DIR);
        t.mkdir("in");
        t.mkdir("out");
        for (auto [k, v] : {std::pair{"Lzh_OptWin32", "s -gl -x1  -y1"},
                            {"Dir_Out", "T:\\out"},
                            {"Dir_In", "T:\\in"},
                            {"Cab", "True"}})
            store.save(core::kApp, core::kSection, k, v);
    }
    bool start(const QString& commandLine = {}) {
        program = std::make_unique<ui::MainProgram>(store, bas);
        return program->Form_Load(commandLine) && QTest::qWaitForWindowExposed(w());
    }
    ui::FrmMain* w() { return program->window(); }
};

} // namespace qm::test::desktop
