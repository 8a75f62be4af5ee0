#include "program.h"

#include "batchrun.h"
#include "cmdline.h"
#include "dialogs.h"
#include "drivelist.h"
#include "filelist.h"
#include "folderlist.h"
#include "frmmain.h"
#include "help.h"
#include "helpwindow.h"
#include "hooks.h"
#include "listselection.h"
#include "paintpace.h"
#include "paths.h"
#include "pathutil.h"
#include "placement.h"
#include "prompt.h"
#include "readable.h"
#include "settings.h"
#include "settings_store.h"
#include "system.h"
#include "targets.h"
#include "twips.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <unistd.h>
#include <vector>

namespace qm::ui {

namespace {

const QString kTitle = QStringLiteral("Quillmark");
const QString kCaption = QStringLiteral("Quillmark for Win32");
const QString kUninstallQuestion = QStringLiteral("Quillmarkで使用したレジストリを削除します");
const QString kLogFilter = QStringLiteral("LogFile(*.LOG)|*.LOG|全てのファイル(*.*)|*.*");

// The top-level menus a run disables, and the help numbers of the menu items.
const QStringList kLockedMenus = {"mnuFont", "mnuAbout", "mnuDefault", "mnuOption",
                                  "mnuExit", "mnuHelp",  "mnuMkdir",   "mnuLog"};
const QHash<QString, int> kMenuHelp = {{"mnuExit", 6000},    {"mnuFont", 7000},    {"mnuLog", 8000},
                                       {"mnuDefault", 9000}, {"mnuOption", 10000}, {"mnuMkdir", 11000},
                                       {"mnuHelp", 13000},   {"mnuAbout", 12000}};
constexpr int kMainHelp = 5000;
// The smallest main window a stored placement opens (twips, outer frame): room for the title bar and its
// close box.
constexpr int kMinWidthTwips = 2400;
constexpr int kMinHeightTwips = 1500;
// How often a run paints its progress: ten times a second.
constexpr int kPaintIntervalMs = 100;

// A modal box shown during a run comes over a window that shows where the run is: everything waiting to
// be painted is painted first, and the window paints freely while the box is up.
class PaintedBeforeModal {
public:
    PaintedBeforeModal() { PaintPace::pause(); }
    ~PaintedBeforeModal() { PaintPace::resume(); }
    PaintedBeforeModal(const PaintedBeforeModal&) = delete;
    PaintedBeforeModal& operator=(const PaintedBeforeModal&) = delete;
};

class WidgetPrompt : public core::Prompt {
public:
    Answer message(const QString& text, Buttons buttons) override {
        PaintedBeforeModal painted;
        QMessageBox box(QMessageBox::NoIcon, kTitle, text,
                        buttons == Buttons::Ok ? QMessageBox::Ok : QMessageBox::Yes | QMessageBox::No,
                        QApplication::activeWindow());
        const int r = box.exec();
        if (buttons == Buttons::Ok) return Answer::Ok;
        return r == QMessageBox::Yes ? Answer::Yes : Answer::No;
    }
    QString saveFileName(const QString& filter, const QString& defaultExtension) override {
        PaintedBeforeModal painted;
        const QStringList filters = nameFilters(filter);
        QFileDialog dialog(QApplication::activeWindow());
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::DontConfirmOverwrite); // the log save asks itself
        dialog.setNameFilters(filters);
        dialog.setDefaultSuffix(defaultExtension.startsWith(u'.') ? defaultExtension.mid(1)
                                                                  : defaultExtension);
        // Every column of the detailed view as wide as its widest entry (a date in the locale's long
        // form, a long name): nothing is cut, the view scrolls sideways.
        for (auto* view : dialog.findChildren<QTreeView*>())
            view->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return platform::fromHost(paths::toWindowsPath(platform::toHost(dialog.selectedFiles().first())));
    }
};

// What the dialogs ask of the main window.
class WindowHooks : public MainWindowHooks {
public:
    explicit WindowHooks(FrmMain& w) : w_(w) {}
    void Pattern_Make() override { w_.Pattern_Make(); }
    void Clear_Cbx() override { w_.Clear_Cbx(); }
    QString outputFolder() const override { return w_.outputFolderList()->path(); }
    void setOutputFolder(const QString& path) override { w_.outputFolderList()->setPath(path); }
    void Path_Check() override { w_.Path_Check(); }

private:
    FrmMain& w_;
};

} // namespace

void installQtTranslations() {
    static bool installed = false;
    if (installed || !qApp) return;
    installed = true;
    // "qt" gathers the catalogues of Qt's own modules (qtbase: the file dialog, the message boxes' buttons).
    auto* qt = new QTranslator(qApp);
    if (qt->load(QLocale(), QStringLiteral("qt"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
}

void installWidgetPrompt() {
    static WidgetPrompt prompt;
    core::setPrompt(&prompt);
    installQtTranslations();
}

QStringList nameFilters(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString pattern = u'(' + parts[i + 1] + u')';
        // A name that shows its pattern already ("LogFile(*.LOG)") is the filter as it stands: Qt reads the
        // pattern from its parentheses.
        filters << (parts[i].endsWith(pattern) ? parts[i] : parts[i] + u' ' + pattern);
    }
    return filters;
}

QString commandLineText(const QStringList& arguments) {
    QStringList parts;
    for (const QString& a : arguments) {
        QString text = a;
        const bool windowsPath = a.size() >= 3 && a[0].isLetter() && a[1] == u':' && a[2] == u'\\';
        // "/U" and other two-letter switches stay as they are; every other argument is a host path,
        // absolute or relative to the current folder, as quillmark-batch reads its names.
        const bool isSwitch = a.startsWith(u'/') && a.size() <= 2;
        if (!windowsPath && !isSwitch && !a.isEmpty()) {
            const std::string win = paths::toWindowsPath(platform::toHost(a));
            if (!win.empty()) text = platform::fromHost(win);
        }
        parts << (text.contains(u' ') && !text.contains(u'"') ? u'"' + text + u'"' : text);
    }
    return parts.join(u' ');
}

MainProgram::MainProgram(platform::SettingsStore& store, core::BasQuillmark& bas)
    : store_(store), bas_(bas), engine_(bas, libs_, log_) {}

MainProgram::~MainProgram() {
    if (qApp) qApp->removeEventFilter(this);
}

bool MainProgram::Form_Load(const QString& commandLine) {
    // 1. "/U": ask, delete everything stored, and end without a window.
    if (core::isUninstallSwitch(commandLine)) {
        if (core::prompt().message(kUninstallQuestion, core::Prompt::Buttons::YesNo) ==
            core::Prompt::Answer::Yes)
            store_.deleteApp(core::kApp);
        return false;
    }
    loading_ = true;
    installHelpWindow();
    frm_ = std::make_unique<FrmMain>(bas_, log_);
    frm_->installEventFilter(this);
    qApp->installEventFilter(this); // F1 anywhere in the program
    frm_->setWindowTitle(kCaption);
    core::Setting_Load(bas_, store_);
    libs_ = core::Dll_Init(bas_);
    frm_->Font_Set();
    restorePlacement();
    Cancel_Flag = false;
    frm_->stopButton()->setEnabled(false);
    frm_->Make_Enable();

    for (int i = 0; i < 3; ++i)
        connect(frm_->makeButton(i), &QPushButton::clicked, this, [this, i] { btnTorvik_Click(i); });
    connect(frm_->stopButton(), &QPushButton::clicked, this, &MainProgram::btnCancel_Click);
    auto on = [this](const char* name, void (MainProgram::*slot)()) {
        if (QAction* a = frm_->menuItem(QString::fromLatin1(name)))
            connect(a, &QAction::triggered, this, slot);
    };
    on("mnuExit", &MainProgram::mnuExit_Click);
    on("mnuLogCopy", &MainProgram::mnuLogCopy_Click);
    on("mnuLogSave", &MainProgram::mnuLogSave_Click);
    on("mnuHelp", &MainProgram::mnuHelp_Click);
    hooks_ = std::make_unique<WindowHooks>(*frm_);
    dialogs_ = std::make_unique<Dialogs>(DialogContext{bas_, store_, hooks_.get()});
    frm_->setDialogUnloader([this] { dialogs_->unloadAll(); });
    for (const char* name : {"mnuDefault", "mnuOption", "mnuMkdir", "mnuAbout"}) {
        if (QAction* a = frm_->menuItem(QString::fromLatin1(name))) {
            const auto kind = Dialogs::kindOf(kMenuHelp.value(QString::fromLatin1(name)));
            connect(a, &QAction::triggered, this, [this, kind] {
                if (kind) dialogs_->show(*kind);
            });
        }
    }

    setSide(true, bas_.Dir_In_Yuko, bas_.Dir_In, bas_.OldDir_In);
    setSide(false, bas_.Dir_Out_Yuko, bas_.Dir_Out, bas_.OldDir_Out);
    frm_->setOutDir(core::withBackslash(core::Exist_Check(frm_->outputFolderList()->path())));
    frm_->outputPathBox()->setText(core::Path_Short(frm_->OutDir()));
    frm_->Pattern_Make();
    frm_->Free_Show();
    log_.clear();
    if (!commandLine.isEmpty()) {
        QStringList names;
        core::CmdLine_Add(commandLine, names);
        frm_->targetList()->addItems(names);
        frm_->Make_Enable();
    }
    loading_ = false;
    if (shutdownPending_) QTimer::singleShot(0, this, &MainProgram::shutdownRequest);
    return true;
}

// Sets a side's drive and folder lists from the fixed or the last folder; when either step fails both lists
// go to the current folder, silently.
void MainProgram::setSide(bool source, bool fixed, const QString& fixedFolder, const QString& lastFolder) {
    DriveList* drive = source ? frm_->sourceDriveList() : frm_->outputDriveList();
    FolderList* folder = source ? frm_->sourceFolderList() : frm_->outputFolderList();
    const QString wanted = fixed ? fixedFolder : lastFolder;
    if (drive->setDrive(wanted) && folder->setPath(wanted)) return;
    const QString here = platform::fromHost(paths::currentFolder());
    drive->setDrive(here);
    folder->setPath(here);
}

void MainProgram::restorePlacement() {
    const qreal dx = frm_->logicalDpiX(), dy = frm_->logicalDpiY();
    const float left = core::readPlacement(store_, "Main_Left", 100);
    const float top = core::readPlacement(store_, "Main_Top", 100);
    const float width = core::readPlacement(store_, "Main_Width", 6400);
    const float height = core::readPlacement(store_, "Main_Height", 6400);
    placedTwips_ = {left, top, width, height};
    // Placements are the outer frame. A size the window system cannot show (0 or less) becomes the
    // smallest window whose title bar and close box are still there to use.
    placedPx_ =
        QRect(positionPx(left, dx), positionPx(top, dy), sizePx(width, dx, twipsToPx(kMinWidthTwips, dx)),
              sizePx(height, dy, twipsToPx(kMinHeightTwips, dy)));
    // A value that had to be clamped is not kept: the window stores what it shows.
    const std::array<int, 4> exact = {int(std::lround(std::clamp(left * dx / 1440.0, -1e9, 1e9))),
                                      int(std::lround(std::clamp(top * dy / 1440.0, -1e9, 1e9))),
                                      int(std::lround(std::clamp(width * dx / 1440.0, -1e9, 1e9))),
                                      int(std::lround(std::clamp(height * dy / 1440.0, -1e9, 1e9)))};
    const std::array<int, 4> placed = {placedPx_.x(), placedPx_.y(), placedPx_.width(), placedPx_.height()};
    for (size_t i = 0; i < 4; ++i)
        if (exact[i] != placed[i]) placedTwips_[i] = std::numeric_limits<float>::quiet_NaN();
    // Placed with the frame last seen, and again once the window manager has framed the window.
    for (int pass = 0; pass < 2; ++pass) {
        setOuterPosition(frm_.get(), placedPx_.topLeft());
        setOuterSize(frm_.get(), placedPx_.size());
        if (pass == 0 && !waitUntilFramed(frm_.get())) break;
    }
    const std::int16_t state = core::readInt16(store_, "Main_WindowState", 0);
    if (state == 1)
        frm_->showMinimized();
    else if (state == 2)
        frm_->showMaximized();
}

void MainProgram::storePlacement() {
    const qreal dx = frm_->logicalDpiX(), dy = frm_->logicalDpiY();
    const Qt::WindowStates st = frm_->windowState();
    const std::int16_t state = (st & Qt::WindowMinimized) ? 1 : (st & Qt::WindowMaximized) ? 2 : 0;
    core::writeInt16(store_, "Main_WindowState", state);
    const QRect g = outerGeometry(frm_.get());
    // A coordinate still on the pixel it was placed at keeps its stored twips, so that pixel rounding never
    // makes the window creep from one start to the next.
    auto twips = [](int px, int placedPx, float placed, qreal dpi) {
        return px == placedPx && !std::isnan(placed) ? placed : float(std::lround(pxToTwips(px, dpi)));
    };
    core::writePlacement(store_, "Main_Left", twips(g.x(), placedPx_.x(), placedTwips_[0], dx));
    core::writePlacement(store_, "Main_Top", twips(g.y(), placedPx_.y(), placedTwips_[1], dy));
    core::writePlacement(store_, "Main_Width", twips(g.width(), placedPx_.width(), placedTwips_[2], dx));
    core::writePlacement(store_, "Main_Height", twips(g.height(), placedPx_.height(), placedTwips_[3], dy));
}

void MainProgram::lockWindow(bool locked) {
    for (int i = 0; i < 3; ++i)
        if (locked) frm_->makeButton(i)->setEnabled(false);
    frm_->sourcePanel()->setEnabled(!locked);
    // The output side is locked control by control: the run log stays readable and scrolls while it
    // takes no input.
    QListWidget* log = frm_->runLogList();
    for (QWidget* w : frm_->outputPanel()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w != log) w->setEnabled(!locked);
    lockReadable(log, locked);
    for (const QString& name : kLockedMenus)
        if (QAction* a = frm_->menuItem(name)) a->setEnabled(!locked);
}

void MainProgram::btnTorvik_Click(int index) {
    if (running_) return;
    running_ = true;
    lockWindow(true);
    log_.clear();
    // Every source file deselected, in one change of the selection.
    frm_->fileList()->clearSelection();
    frm_->stopButton()->setEnabled(true);
    QListWidget* targets = frm_->targetList();
    QStringList entries;
    entries.reserve(targets->count());
    for (int i = 0; i < targets->count(); ++i)
        entries << targets->item(i)->text();
    core::BatchRun run(engine_, log_, entries, frm_->outputFolderList()->path(), std::int16_t(index));
    targets->selectAll();

    // Progress is painted at a steady pace; before a library call that may take long (the previous one did)
    // everything is painted, so the window never shows a stale state for long.
    PaintPace::begin(kPaintIntervalMs);
    QElapsedTimer callClock;
    bool lastCallSlow = true;
    engine_.beforeLibraryCall = [&] {
        if (lastCallSlow) PaintPace::flush();
        callClock.start();
    };
    // The target list shows the entry in hand at its top and loses the selection of each made entry; both
    // are applied when the list is painted (the run's last paint applies all that is left).
    std::vector<int> madeSinceSync;
    int top = 0;
    auto syncTargets = [&] {
        // One change of the selection for all made since the last paint, not one each.
        deselectRows(targets, madeSinceSync);
        madeSinceSync.clear();
        targets->scrollToItem(targets->item(top), QAbstractItemView::PositionAtTop);
    };
    while (!run.atEnd()) {
        const int i = int(run.position());
        top = i;
        PaintPace::whenShown(targets, syncTargets);
        PaintPace::showNow(targets);
        // The one yield of a run: a press of the stop button (or a close request) is taken here.
        QCoreApplication::processEvents();
        if (Cancel_Flag) {
            run.stop();
            frm_->Free_Show();
            break;
        }
        callClock.invalidate();
        const std::int16_t outcome = run.step();
        lastCallSlow = !callClock.isValid() || callClock.elapsed() >= kPaintIntervalMs;
        if (outcome == 0) {
            madeSinceSync.push_back(i);
            PaintPace::whenShown(targets, syncTargets);
            PaintPace::showNow(targets);
        }
        if (outcome == -1) {
            frm_->Free_Show();
            Cancel_Flag = true;
            break;
        }
        frm_->Free_Show();
        FolderList* outList = frm_->outputFolderList();
        PaintPace::whenShown(outList, [outList] { outList->refresh(); });
        PaintPace::showNow(outList);
    }
    engine_.beforeLibraryCall = nullptr;
    PaintPace::end();
    // Made entries leave the list; what failed or was never tried stays, in order.
    if (targets->count() == run.count()) {
        frm_->Target_Keep([&](int i) { return !run.made(i); });
    } else {
        const std::vector<bool> selected = selectedRows(targets);
        frm_->Target_Keep([&](int i) { return selected[size_t(i)]; });
    }
    targets->clearSelection();
    // What is still queued shows from its first entry.
    if (targets->count() > 0) targets->scrollToItem(targets->item(0), QAbstractItemView::PositionAtTop);
    // A stop asked for while the last entry was being made still counts.
    if (Cancel_Flag) run.stop();
    run.finish();
    Cancel_Flag = false;
    frm_->stopButton()->setEnabled(false);
    lockWindow(false);
    frm_->Path_Check();
    frm_->Make_Enable();
    running_ = false;
    if (closeAfterRun_) frm_->close();
}

void MainProgram::btnCancel_Click() {
    Cancel_Flag = true;
}

void MainProgram::Form_QueryUnload() {
    if (unloaded_) return;
    unloaded_ = true;
    // Everything stored at shutdown (the dialogs' placements, the window's, the settings) reaches the file in
    // one write.
    platform::SettingsBatch batch(store_);
    frm_->unloadDialogs();
    // The help window goes with the program.
    platform::WinHelp(frm_.get(), QString::fromLatin1(kHelpFile), platform::HELP_QUIT, 0);
    storePlacement();
    bas_.OldDir_In = frm_->sourceFolderList()->path();
    bas_.OldDir_Out = frm_->outputFolderList()->path();
    const bool saved = core::Setting_Save(bas_, store_);
    if (!batch.finish() || !saved) {
        std::fprintf(stderr,
                     "Quillmark: the settings could not be saved to %s; check that it can be written.\n",
                     platform::toCodePage(store_.location(core::kApp)).constData());
    }
}

void MainProgram::shutdownRequest() {
    if (loading_) {
        // Asked while starting: the window closes once it is there.
        shutdownPending_ = true;
        return;
    }
    if (!frm_) {
        // No window yet: the "/U" question is open; ending it is a No.
        QCoreApplication::exit(0);
        return;
    }
    if (unloaded_) return;
    // A modal dialog open at this moment is closed by the unload of the dialogs; its nested loop ends
    // before the window goes.
    frm_->close();
}

void MainProgram::storeOnAbruptEnd() {
    if (unloaded_ || !frm_ || loading_) return;
    unloaded_ = true;
    storePlacement();
    bas_.OldDir_In = frm_->sourceFolderList()->path();
    bas_.OldDir_Out = frm_->outputFolderList()->path();
    core::Setting_Save(bas_, store_);
}

namespace {

int signalPipe[2] = {-1, -1};
MainProgram* endingProgram = nullptr;

void onShutdownSignal(int) {
    const char c = 1;
    // Only async-signal-safe work here: the event loop reads the pipe.
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

void storeAtExit() {
    if (endingProgram) endingProgram->storeOnAbruptEnd();
}

} // namespace

void closeOnShutdownRequests(MainProgram& program) {
    endingProgram = &program;
    QObject::connect(&program, &QObject::destroyed, [] { endingProgram = nullptr; });
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &program);
        QObject::connect(notifier, &QSocketNotifier::activated, &program, [&program] {
            char buf[16];
            while (::read(signalPipe[0], buf, sizeof buf) > 0) {
            }
            program.shutdownRequest();
        });
        struct sigaction sa {};
        sa.sa_handler = onShutdownSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGHUP, SIGINT})
            sigaction(sig, &sa, nullptr);
    }
    // A session manager ending the session asks the program to save its data: that is the close request.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &program,
                     [&program](QSessionManager&) { program.shutdownRequest(); });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &program,
                     [&program] { program.shutdownRequest(); });
    // The toolkit ends the process with exit() when the display connection breaks.
    static bool registered = false;
    if (!registered) registered = std::atexit(storeAtExit) == 0;
}

void MainProgram::mnuExit_Click() {
    frm_->unloadDialogs();
    frm_->close();
}

void MainProgram::mnuLogCopy_Click() {
    QClipboard* clip = QGuiApplication::clipboard();
    clip->clear();
    if (!log_.lines().isEmpty()) clip->setText(log_.copyText());
}

void MainProgram::mnuLogSave_Click() {
    const QString name = core::prompt().saveFileName(kLogFilter, QStringLiteral(".LOG"));
    if (name.isEmpty()) return;
    log_.Log_Write(name);
}

void MainProgram::mnuHelp_Click() {
    platform::WinHelp(frm_.get(), QString::fromLatin1(kHelpFile), platform::HELP_INDEX, 0);
}

void MainProgram::contextHelp() {
    int number = 0;
    QAction* highlighted = nullptr;
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
        highlighted = menu->activeAction();
    else if (frm_->menuBar()->hasFocus())
        // Only a menu bar being walked with the keyboard highlights an item; the mouse merely resting
        // over it does not.
        highlighted = frm_->menuBar()->activeAction();
    if (highlighted) {
        number = kMenuHelp.value(highlighted->objectName());
    } else if (QWidget* w = QApplication::activeWindow()) {
        number = w == frm_.get() ? kMainHelp : w->property("helpNumber").toInt();
    }
    if (number != 0)
        platform::WinHelp(frm_.get(), QString::fromLatin1(kHelpFile), platform::HELP_CONTEXT, number);
}

bool MainProgram::eventFilter(QObject* watched, QEvent* event) {
    if (watched == frm_.get() && event->type() == QEvent::Close) {
        if (running_) {
            // Closing during a run stops it the way the stop button does; the window goes when the entry
            // being made is finished.
            Cancel_Flag = true;
            closeAfterRun_ = true;
            event->ignore();
            return true;
        }
        Form_QueryUnload();
        return false;
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1 && frm_) {
        contextHelp();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace qm::ui
