// Times one run from the window: queues the files named on stdin (Windows paths), presses "Ｗｉｎ３２" and
// prints the milliseconds from the press to the end of the run, and how many entries stayed queued.
#include "frmmain.h"
#include "program.h"
#include "settings.h"
#include "settings_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qm::ui::MainProgram program(qm::platform::settingsStore(), qm::core::basQuillmark());
    if (!program.Form_Load({})) return 2;
    qm::ui::FrmMain* w = program.window();
    std::string line;
    while (std::getline(std::cin, line))
        w->Target_Add(QString::fromLocal8Bit(line.c_str()));
    w->Make_Enable();
    QElapsedTimer clock;
    clock.start();
    w->makeButton(2)->click();
    std::printf("%lld %d\n", static_cast<long long>(clock.elapsed()), w->targetList()->count());
    return 0;
}
