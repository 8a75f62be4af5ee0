// The program around the main window: start-up, the batch run, the menu commands and shutdown.
#pragma once

#include "archiver.h"
#include "engine.h"
#include "runlog.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <array>
#include <functional>
#include <memory>

namespace qm::platform {
class SettingsStore;
}
namespace qm::core {
struct BasQuillmark;
}

namespace qm::ui {

class Dialogs;
class FrmMain;
class MainWindowHooks;

class MainProgram : public QObject {
    Q_OBJECT
public:
    // The program over a settings store and shared state; both outlive it.
    MainProgram(platform::SettingsStore& store, core::BasQuillmark& bas);
    ~MainProgram() override;

    // The main window's load. commandLine is the argument text as the platform hands it over. False when
    // the program ends at once ("/U"): then no window exists.
    bool Form_Load(const QString& commandLine);

    FrmMain* window() const { return frm_.get(); }
    core::RunLog& runLog() { return log_; }
    core::Engine& engine() { return engine_; }
    bool running() const { return running_; }
    bool cancelFlag() const { return Cancel_Flag; }

    // A make button: the run over the whole target list.
    void btnTorvik_Click(int index);
    // The stop button: asks the run to stop before the next entry.
    void btnCancel_Click();
    // The close request: dialogs unloaded, placement, last folders and every setting stored.
    void Form_QueryUnload();
    // The system ends the program: the close request as from the close box (after the entry in hand when a
    // run is going on).
    void shutdownRequest();
    // The process ends without its window closing (the display is gone): the placement, the last folders
    // and the settings are stored from what the program last knew, without touching the windows.
    void storeOnAbruptEnd();

    void mnuExit_Click();
    void mnuLogCopy_Click();
    void mnuLogSave_Click();
    void mnuHelp_Click();
    // F1: the help topic of the highlighted menu item or of the active form.
    void contextHelp();

    // The dialogs, built on first use.
    Dialogs* dialogs() const { return dialogs_.get(); }

    // The help file the program hands to the help engine.
    static constexpr const char* kHelpFile = "TORVIK.HLP";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void lockWindow(bool locked);
    void setSide(bool source, bool fixed, const QString& fixedFolder, const QString& lastFolder);
    void restorePlacement();
    void storePlacement();

    platform::SettingsStore& store_;
    core::BasQuillmark& bas_;
    core::RunLog log_;
    core::Archivers libs_;
    core::Engine engine_;
    std::unique_ptr<FrmMain> frm_;
    std::unique_ptr<MainWindowHooks> hooks_;
    std::unique_ptr<Dialogs> dialogs_; // after the window: dropped before it
    bool Cancel_Flag = false;
    bool running_ = false;
    bool closeAfterRun_ = false;
    bool unloaded_ = false;
    bool loading_ = false;               // inside Form_Load
    bool shutdownPending_ = false;       // the system asked to end the program while it was starting
    std::array<float, 4> placedTwips_{}; // the placement read at start-up: left, top, width, height
    QRect placedPx_;                     // the same in pixels, as the window was placed
};

// The system's requests to end the program go through the window's close request, as the close box does:
// SIGTERM, SIGHUP and SIGINT, a session manager ending the session, and the application quitting. When the
// connection to the display is lost the toolkit ends the process at once; the settings are then stored
// from what the program last knew, without touching the windows.
void closeOnShutdownRequests(MainProgram& program);

// The argument text of the command line as Windows hands it to a program: the arguments joined by blanks,
// host paths turned into Windows paths, an argument holding a blank enclosed in double quotes.
QString commandLineText(const QStringList& arguments);

// A save-file dialog's filter "Name|pattern|Name|pattern" as Qt's name filters, each pattern shown once.
QStringList nameFilters(const QString& filter);

// Message boxes and the save-file dialog on real widgets, with Qt's own texts in the user's language.
void installWidgetPrompt();
// Qt's own texts (the file dialog, the standard buttons) in the language of the system's locale, from Qt's
// translations where they are installed; once per process.
void installQtTranslations();

} // namespace qm::ui
