// The main window with its real controls on real folders mapped as drives.
#include "drivelist.h"
#include "filelist.h"
#include "folderlist.h"
#include "fontdialog.h"
#include "fontset.h"
#include "frmmain.h"
#include "paintpace.h"
#include "pathutil.h"
#include "prerequisite.h"
#include "readable.h"
#include "runlog.h"
#include "scripted_prompt.h"
#include "settings.h"
#include "system.h"
#include "temp_drive.h"

#include <QAction>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <filesystem>
#include <memory>

using namespace qm::ui;
using qm::core::BasQuillmark;
using qm::core::RunLog;

// The label names the free space of the drive: its caption and the free-space text of a byte count within
// 100 MB of what the drive has free now (other tests write to the same disk meanwhile).
bool showsFreeSpaceOf(const QString& label, const char* drive) {
    // The expected figure is read at the moment of the check. When none can be read, the label
    // must be the caption alone, with no brackets.
    const QString now = qm::core::Free_Make(drive);
    if (now.isEmpty()) return label == kOutputCaption;
    // Takes the number out of the bracketed ending and drops its commas, so " (12,345.6M Free)"
    // gives 12345.6. A text without that ending gives -1e9, far outside the tolerance of any real
    // figure, so a badly formed label cannot match a readable one.
    auto mb = [](const QString& text) {
        auto m = QRegularExpression(" \\(([\\d,]+(\\.\\d)?)M Free\\)$").match(text);
        return m.hasMatch() ? m.captured(1).remove(',').toDouble() : -1e9;
    };
    // The caption is compared exactly and the figure loosely: 12,345.6M against 12,300.0M passes,
    // 45.6 apart, while 12,345.6M against 12,200.0M does not.
    return label.startsWith(kOutputCaption + " (") && std::abs(mb(label) - mb(now)) <= 100;
}

namespace {

// No folder stands at this path, so a drive mapped to it appears in the drive lists but cannot be
// opened, and its free space cannot be read.
constexpr const char* kMissingDrive = "/nonexistent/qm-missing-drive";

QStringList texts(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Reads the names through name(), which keeps the disk's spelling. What the list draws can differ
// from it, as namesNotInUtf8AreListedReadablyAndQueued shows.
QStringList names(const FileList* list) {
    QStringList out;
    for (int i = 0; i < list->listCount(); ++i)
        out << list->name(i);
    return out;
}

// isSelected() adds as 0 or 1, so the sum is the number of selected rows.
int selectedFiles(const FileList* list) {
    int n = 0;
    for (int i = 0; i < list->listCount(); ++i)
        n += list->isSelected(i);
    return n;
}

} // namespace

// Qt Test runs each private slot as a test, once per row when a slot of the same name ending in
// _data supplies rows. init() builds fresh folders, settings, log, prompt and window before every
// run and cleanup() takes them down after it, so no test sees what another left behind. The
// helpers above the slots drive the window through its controls and its public procedures.
class FrmMainTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> uDir;
    // The members stand in the order they depend on one another: the drive mapping names uDir's
    // path, and the window is built on *bas and *log. The window therefore has to be the first to
    // go.
    std::unique_ptr<qm::test::TempDrive> t;
    std::unique_ptr<BasQuillmark> bas;
    std::unique_ptr<RunLog> log;
    std::unique_ptr<qm::test::ScriptedPrompt> prompt;
    std::unique_ptr<FrmMain> win;

    // A wrong control name ends the whole run with that name in the message. Callers can thus use
    // the result without a null test.
    template <class W> W* child(const char* name) const {
        W* w = win->findChild<W*>(name);
        if (!w) qFatal("no control %s", name);
        return w;
    }
    QPushButton* button(const char* name) const { return child<QPushButton>(name); }
    // Gives the host path of a file on drive U, whose folder is uDir itself: u("out") is the
    // folder the window knows as U:\out.
    std::filesystem::path u(const std::string& rel) const {
        return std::filesystem::path(uDir->path().toStdString()) / rel;
    }
    // Brings a new window to the state the tests start from: the source on T:\src, the output on
    // T:\out, the file list filtered and the make buttons set. A check that fails here returns
    // from this helper alone, but Qt Test records it, and a failure during init() keeps the test
    // itself from running.
    void makeWindow() {
        // The window works on the test's own settings and log objects, not on copies of its own
        // making. Tests change bas afterwards and call a procedure such as Pattern_Make() or
        // Font_Set() to have the change take effect.
        win = std::make_unique<FrmMain>(*bas, *log);
        // As start-up does: both sides on their folders, then the pattern and the make buttons.
        QVERIFY(win->sourceDriveList()->setDrive("T:"));
        QVERIFY(win->sourceFolderList()->setPath("T:\\src"));
        // The drive is chosen before the folder on both sides, since choosing a drive opens a
        // folder of that drive by itself.
        QVERIFY(win->outputDriveList()->setDrive("T:"));
        QVERIFY(win->outputFolderList()->setPath("T:\\out"));
        win->Pattern_Make();
        win->Make_Enable();
        win->Free_Show();
    }
    // Adds the named files to the selection already there. A name that is not listed stops the
    // helper with that name as the message, which catches a wrong pattern or folder early.
    void selectFiles(std::initializer_list<const char*> wanted) {
        for (const char* n : wanted) {
            const int at = names(win->fileList()).indexOf(n);
            QVERIFY2(at >= 0, n);
            win->fileList()->setSelected(at, true);
        }
    }
    // Puts entries straight into the list widget, past the limit and duplicate tests and without
    // touching the make buttons. Their drive X: is used by no file of these tests, so none of them
    // can count as a duplicate of a file queued later.
    void fillTargets(int n) {
        for (int i = 0; i < n; ++i)
            win->targetList()->addItem(QStringLiteral("X:\\queued\\%1.LZH").arg(i));
    }

private slots:
    // The steps build on each other: the folder for U: exists before its path goes into the
    // mapping, the files exist before the window lists them, and the prompt is in place before the
    // window can show a message.
    void init() {
        uDir = std::make_unique<QTemporaryDir>();
        // Three drives come out of this: T: for the test's files, U: for a second real folder and
        // M: for one that is missing.
        t = std::make_unique<qm::test::TempDrive>('T',
                                                  "U=" + uDir->path().toStdString() + ";M=" + kMissingDrive);
        t->mkdir("src/one");
        t->mkdir("src/two");
        t->mkdir("out");
        // Five of the six files match *.LZH. notes.txt is there to be left out, so the file list
        // of T:\src counts 5 in the tests below.
        for (const char* f :
             {"src/a.lzh", "src/b.lzh", "src/c.lzh", "src/d.lzh", "src/e.lzh", "src/notes.txt"})
            t->write(f);
        std::filesystem::create_directories(u("out"));
        // Only fromU.lzh matches the starting pattern. skip.cab shows that a change to U:\out
        // filters that folder as well.
        std::ofstream(u("out/fromU.lzh")) << "x";
        std::ofstream(u("out/skip.cab")) << "x";

        bas = std::make_unique<BasQuillmark>();
        // LZH is handled and its library present. For CAB the library is present but nothing here
        // turns its handling on, so the window starts with the pattern *.LZH alone.
        bas->lzh.handled = bas->lzh.dllExist = true;
        bas->cab.dllExist = true;
        // A known font at 10 points, the upper end of the font dialog's range. fontMenu() relies
        // on this starting choice to tell a change from no change.
        bas->Font_Name = defaultFontName();
        bas->Font_Size = 10;
        log = std::make_unique<RunLog>();
        prompt = std::make_unique<qm::test::ScriptedPrompt>();
        makeWindow();
    }
    // Undoes init() in the opposite order. The window goes first because it was built on the
    // settings and the log, and the folders go last because the drives are mapped to them.
    void cleanup() {
        win.reset();
        prompt.reset();
        log.reset();
        bas.reset();
        t.reset();
        uDir.reset();
    }

    // --- Form ----------------------------------------------------------------------------------------------

    void controlsCaptionsAndPanels() {
        // Controls are looked up by object name throughout the tests, so the names checked here
        // are what the other tests hang on. The parent matters too: the layout gives positions
        // relative to the panel a control sits in.
        QCOMPARE(win->objectName(), QString("frmMain"));
        struct Expect {
            const char* name;
            const char* panel;
            const char* caption;
        };
        for (const Expect& e :
             {Expect{"btnTorvik0", "pnlDown", "ＤＯＳ"}, Expect{"btnTorvik1", "pnlDown", "Ｗｉｎ１６"},
              Expect{"btnTorvik2", "pnlDown", "Ｗｉｎ３２"}, Expect{"btnCancel", "pnlDown", "作成中断"}}) {
            QCOMPARE(button(e.name)->text(), QString::fromUtf8(e.caption));
            QCOMPARE(button(e.name)->parent()->objectName(), QString(e.panel));
        }
        QCOMPARE(child<QLabel>("lblDriveIn")->text(), QString("圧縮ファイル名"));
        // Only the beginning is compared, as Free_Show() has already added the free space behind
        // the caption.
        QVERIFY(child<QLabel>("lblDriveOut")->text().startsWith(QString("自己解凍ﾌｧｲﾙ格納ﾌｫﾙﾀﾞ名")));
        // These buttons carry a picture and no text, so a missing icon would leave a blank button.
        for (const char* n :
             {"btnOneAdd", "btnAllAdd", "btnOneDel", "btnAllDel", "btnDirCopy", "btnDirOutCopy"}) {
            QVERIFY(button(n)->text().isEmpty());
            QVERIFY(!button(n)->icon().isNull());
            QCOMPARE(button(n)->parent()->objectName(), QString("pnlLeft"));
        }
        QVERIFY(button("btnDirInCopy")->text().isEmpty());
        // The two folder copy buttons sit on different panels: btnDirOutCopy at the right end of
        // the left panel, btnDirInCopy at the left end of the right one, facing each other across
        // the border.
        QCOMPARE(button("btnDirInCopy")->parent()->objectName(), QString("pnlRight"));
        for (const char* n : {"ltbKaitouIn", "dlbDirIn", "flbFileIn", "dlbDriveIn", "lblDriveIn"})
            QCOMPARE(win->findChild<QWidget*>(n)->parent()->objectName(), QString("pnlLeft"));
        for (const char* n : {"txbDirOutPath", "lstExec", "dlbDirOut", "dlbDriveOut", "lblDriveOut"})
            QCOMPARE(win->findChild<QWidget*>(n)->parent()->objectName(), QString("pnlRight"));
        // The box shows a shortened path for deep folders, so what it shows is not fit to be
        // edited back into a folder.
        QVERIFY(child<QLineEdit>("txbDirOutPath")->isReadOnly());
        QCOMPARE(child<QListWidget>("ltbKaitouIn")->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(win->fileList()->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(win->fileList()->pattern(), QString("*.LZH"));
        for (const char* n : {"pnlDown", "pnlLeft", "pnlRight"})
            QCOMPARE(child<QFrame>(n)->frameShadow(), QFrame::Raised);

        // Joining name and caption into one text checks both, and the order of the menus, in a
        // single comparison.
        QStringList bar;
        for (QAction* a : win->menuBar()->actions())
            bar << a->objectName() + "=" + a->text();
        QCOMPARE(bar, (QStringList{"mnuExit=E(&x)it", "mnuFont=Fon(&t)", "mnuLog=(&L)og",
                                   "mnuDefault=(&D)efault", "mnuOption=(&O)ption", "mnuMkdir=M(&k)dir",
                                   "mnuHelp=(&H)elp", "mnuAbout=(&A)bout"}));
        // These two are not on the menu bar itself, so the loop above does not meet them and they
        // are looked up by name.
        QCOMPARE(win->menuItem("mnuLogCopy")->text(), QString("Log(&C)opy"));
        QCOMPARE(win->menuItem("mnuLogSave")->text(), QString("Log(&S)ave"));
    }

    // The expected order goes down the source side, then the output side, then the button strip,
    // and ends with the three folder copy buttons.
    void tabOrderFollowsTheDesign() {
        const QStringList expected{"dlbDriveIn",    "dlbDirIn",     "flbFileIn",     "btnOneAdd",
                                   "btnAllAdd",     "btnOneDel",    "btnAllDel",     "ltbKaitouIn",
                                   "dlbDriveOut",   "dlbDirOut",    "txbDirOutPath", "lstExec",
                                   "btnTorvik0",    "btnTorvik1",   "btnTorvik2",    "btnCancel",
                                   "btnDirOutCopy", "btnDirInCopy", "btnDirCopy"};
        // Walk Qt's own focus chain from the first control and keep the form's controls.
        QStringList chain;
        // The focus chain is a ring through every widget of the window, inner parts of the
        // controls included, so the walk ends when it comes back to its start.
        QWidget* w = child<QWidget>("dlbDriveIn");
        do {
            // A control counts if it is on the list, takes the focus by Tab and has not been met
            // yet. One that lost its Tab focus would be missing from the chain and fail the
            // comparison.
            if (expected.contains(w->objectName()) && (w->focusPolicy() & Qt::TabFocus) &&
                !chain.contains(w->objectName()))
                chain << w->objectName();
            w = w->nextInFocusChain();
        } while (w != child<QWidget>("dlbDriveIn"));
        QCOMPARE(chain, expected);
    }

    void designClientAreaIsPlacedInPixels() {
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        const qreal dpi = win->logicalDpiX();
        // At another resolution the same twips give other pixel counts, and the table below would
        // not apply.
        if (dpi != 96 || win->logicalDpiY() != 96) QM_QSKIP("the pixel table is for 96 dpi");
        // The design sizes are those of the area below the menu bar. The window is therefore
        // resized by the difference between the wanted and the present client size, which leaves
        // room for the menu bar whatever its height.
        QWidget* client = win->centralWidget();
        // 6240 × 4965 twips at 15 twips a pixel.
        win->resize(win->width() + 416 - client->width(), win->height() + 331 - client->height());
        // The new size may arrive with a later event, so the comparison is retried until it does.
        QTRY_COMPARE(client->size(), QSize(416, 331));
        // The rectangles are relative to each control's parent. The panels fill the client area
        // exactly: 208 + 208 = 416 across and 42 + 289 = 331 down.
        struct Row {
            const char* name;
            QRect px;
        };
        // round(twips / 15): the lists 2880 wide (192), the source lists 1033 high (68.9 → 69), the log 1575
        // (105).
        for (const Row& r : {Row{"pnlDown", {0, 0, 416, 42}}, Row{"pnlLeft", {0, 42, 208, 289}},
                             Row{"pnlRight", {208, 42, 208, 289}}, Row{"btnTorvik0", {8, 8, 80, 25}},
                             Row{"btnTorvik2", {168, 8, 80, 25}}, Row{"btnCancel", {328, 8, 80, 25}},
                             Row{"dlbDriveIn", {8, 20, 192, 21}}, Row{"dlbDirIn", {8, 44, 192, 69}},
                             Row{"flbFileIn", {8, 116, 192, 69}}, Row{"btnOneAdd", {8, 188, 33, 25}},
                             Row{"btnDirCopy", {175, 188, 25, 17}}, Row{"ltbKaitouIn", {8, 217, 192, 69}},
                             Row{"btnDirOutCopy", {175, 1, 25, 17}}, Row{"btnDirInCopy", {8, 1, 25, 17}},
                             Row{"dlbDirOut", {8, 44, 192, 105}}, Row{"txbDirOutPath", {8, 152, 192, 25}},
                             Row{"lstExec", {8, 181, 192, 105}}}) {
            // The loop looks controls up as plain widgets because the table mixes panels, buttons,
            // lists and boxes.
            QCOMPARE(win->findChild<QWidget*>(r.name)->geometry(), r.px);
        }
        // The output label sits where designed and grows to the right, up to 120 twips (8 px) from its
        // panel's edge, to show its caption and the free space; a caption wider than that is drawn narrower,
        // whole, and not below 7 points. Its caption and font stay as set.
        QLabel* out = child<QLabel>("lblDriveOut");
        // The longer text stands in for a drive with much free space. The width of the label
        // follows its text, so the layout is run again after the text has changed.
        out->setText(kOutputCaption + " (12,345.6M Free)");
        win->Form_Resize();
        const QRect label = out->geometry();
        QCOMPARE(label.topLeft(), QPoint(40, 3));
        QCOMPARE(label.height(), 13);
        // The label starts at 40 in a panel 208 wide and stops 8 short of its edge, which leaves
        // at most 208 - 40 - 8 = 160 pixels. A text that needs less gets only what it needs.
        QCOMPARE(label.width(), std::min(208 - 40 - 8, out->sizeHint().width()));
        // right() is the last pixel inside the rectangle, so at the full 160 it is 40 + 160 - 1 =
        // 199, just below the limit of 200.
        QVERIFY(label.right() < 208 - 8);
        // The font used for drawing is worked out apart from the font set on the label. The
        // narrowed one has to fit the whole text, while the label's own font stays equal to that
        // of lblDriveIn.
        const QFont drawn = captionFont(out);
        QVERIFY(QFontMetrics(drawn).horizontalAdvance(out->text()) <= out->contentsRect().width());
        QVERIFY2(drawn.pointSizeF() >= 7, qPrintable(QString::number(drawn.pointSizeF())));
        QCOMPARE(out->font(), win->findChild<QWidget*>("lblDriveIn")->font());
        // The layout is kept in twips and not taken back from the rounded pixels: 1033 twips show
        // as 69 pixels, and 69 × 15 would be 1035. Feeding that back would let the sizes drift
        // with every resize.
        QCOMPARE(win->layoutTwips().dlbDirIn.height, 1033);
        QCOMPARE(win->layoutTwips().lstExec.height, 1575);
    }

    // Checks that the right margins hold at another size, and that minimizing, which leaves no
    // room to lay out, does not damage the layout the window comes back to.
    void resizeAndMinimizeRelayOut() {
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        win->resize(900, 700);
        QTRY_COMPARE(win->width(), 900);
        QWidget* client = win->centralWidget();
        // The margins are computed from the real resolution, so unlike the pixel table this test
        // holds at any dpi.
        const qreal dpi = win->logicalDpiX();
        // The stop button 120 twips from the strip's right end, the log 120 twips from the panel's.
        QTRY_COMPARE(button("btnCancel")->geometry().right() + 1, client->width() - twipsToPx(120, dpi));
        const QWidget* lst = child<QWidget>("lstExec");
        // 120 twips is the same margin the stop button keeps. One is added because right() names
        // the last pixel inside and not the edge.
        QCOMPARE(lst->geometry().right() + 1, child<QWidget>("pnlRight")->width() - twipsToPx(120, dpi));
        // A full copy of the layout in twips, to compare with during and after the minimizing.
        const MainLayout before = win->layoutTwips();

        win->showMinimized();
        if (!win->isMinimized()) QM_QSKIP("this platform plugin does not minimize windows");
        // A minimized window gives the panel no width, yet the lists inside keep their boxes. They
        // would otherwise have to be restored from sizes that no longer exist.
        QTRY_COMPARE(win->layoutTwips().pnlLeft.width, 0);
        QCOMPARE(win->layoutTwips().lstExec, before.lstExec);
        QCOMPARE(win->layoutTwips().dlbDirIn, before.dlbDirIn);
        win->showNormal();
        // The whole layout has to come back, not just the lists.
        QTRY_COMPARE(win->layoutTwips(), before);
    }

    // --- Target list ---------------------------------------------------------------------------------------

    void queueAndRemoveNonAdjacent() {
        // The names come in alphabetical order, and notes.txt is not among them.
        QCOMPARE(names(win->fileList()), (QStringList{"a.lzh", "b.lzh", "c.lzh", "d.lzh", "e.lzh"}));
        for (int i = 0; i < 3; ++i)
            QVERIFY(!win->makeButton(i)->isEnabled());
        selectFiles({"b.lzh", "d.lzh"});
        // A click runs the same path as a user's press: the selected files are queued with their
        // full Windows path, the selection is cleared and the make buttons are set.
        button("btnOneAdd")->click();
        QCOMPARE(texts(win->targetList()), (QStringList{"T:\\src\\b.lzh", "T:\\src\\d.lzh"}));
        QCOMPARE(selectedFiles(win->fileList()), 0);
        for (int i = 0; i < 3; ++i)
            QVERIFY(win->makeButton(i)->isEnabled());

        // Files already queued are passed over without a message. b and d keep their places and a,
        // c and e follow them, giving b, d, a, c, e.
        button("btnAllAdd")->click();
        QCOMPARE(texts(win->targetList()), (QStringList{"T:\\src\\b.lzh", "T:\\src\\d.lzh", "T:\\src\\a.lzh",
                                                        "T:\\src\\c.lzh", "T:\\src\\e.lzh"}));
        // Remove the first, the third and the last: exactly those go, the rest keep their order.
        for (int i : {0, 2, 4})
            win->targetList()->item(i)->setSelected(true);
        // Of b, d, a, c, e the rows 0, 2 and 4 are b, a and e, so d and c remain. A removal that
        // went forward by row number without allowing for the shift would take the wrong entries,
        // which is why the rows are not adjacent.
        button("btnOneDel")->click();
        QCOMPARE(texts(win->targetList()), (QStringList{"T:\\src\\d.lzh", "T:\\src\\c.lzh"}));
        for (int i = 0; i < 3; ++i)
            QVERIFY(win->makeButton(i)->isEnabled());
        // Nothing selected: nothing goes.
        win->targetList()->clearSelection();
        button("btnOneDel")->click();
        QCOMPARE(win->targetList()->count(), 2);

        // This button needs no selection. It empties the list, and the make buttons go off with
        // it.
        button("btnAllDel")->click();
        QCOMPARE(win->targetList()->count(), 0);
        for (int i = 0; i < 3; ++i)
            QVERIFY(!win->makeButton(i)->isEnabled());
        QVERIFY(prompt->messages.isEmpty());
    }

    // The folder is given in other upper and lower case than it has on disk. The queued entry has
    // to carry the disk's own spelling, drive letter included as a capital.
    void entriesAreSpelledAsTheDiskStoresThem() {
        t->write("src/Mixed Case/Arc.LZH");
        QVERIFY(win->sourceFolderList()->setPath("t:\\SRC\\mixed case"));
        button("btnAllAdd")->click();
        QCOMPARE(texts(win->targetList()), (QStringList{"T:\\src\\Mixed Case\\Arc.LZH"}));
    }

    // Two entries are the same file if they differ only in the case of the letters A to Z.
    // Full-width letters are compared as they stand, so ａｂｃ and ＡＢＣ are two files. The test needs
    // a disk that keeps names differing only in case apart.
    void duplicatesAsciiCaseVersusFullWidthCase() {
        for (const char* f : {"dup/abc.lzh", "dup/ABC.LZH", "dup/ａｂｃ.lzh", "dup/ＡＢＣ.lzh"})
            t->write(f);
        QVERIFY(win->sourceFolderList()->setPath("T:\\dup"));
        QCOMPARE(win->fileList()->listCount(), 4);
        button("btnAllAdd")->click();
        // ASCII case folds; full-width case does not.
        const QStringList queued = texts(win->targetList());
        // Four files are listed and three queued: of abc.lzh and ABC.LZH the first one met stays.
        // Which one that is does not matter, so the check below takes either spelling.
        QCOMPARE(queued.size(), 3);
        QCOMPARE(queued
                     .filter(QRegularExpression("^T:\\\\dup\\\\abc\\.lzh$",
                                                QRegularExpression::CaseInsensitiveOption))
                     .size(),
                 1);
        QVERIFY(queued.contains("T:\\dup\\ａｂｃ.lzh"));
        QVERIFY(queued.contains("T:\\dup\\ＡＢＣ.lzh"));
        // Queuing the same files again adds nothing; so does a command-line entry spelled in other ASCII
        // case.
        button("btnAllAdd")->click();
        // All four files now have an equal entry in the list, so the count stays at 3.
        QCOMPARE(win->targetList()->count(), 3);
        win->targetList()->clear();
        // The entry differs from the file added next in the drive letter, the folder and the
        // extension, all ASCII, while its full-width letters are identical. That makes it a
        // duplicate.
        win->targetList()->addItem("t:\\DUP\\ａｂｃ.LZH");
        win->Target_Add("T:\\dup\\ａｂｃ.lzh");
        QCOMPARE(win->targetList()->count(), 1);
        // Here only the full-width letters differ from the entry in the list, which is enough for
        // a second entry.
        win->Target_Add("T:\\dup\\ＡＢＣ.lzh");
        QCOMPARE(win->targetList()->count(), 2);
        QVERIFY(prompt->messages.isEmpty());
    }

    // With 999 entries there is room for one more. a.lzh takes row 999, c.lzh meets the full list
    // and gives the message, and e.lzh must not give a second one.
    void limitStopsAtAThousandWithOneMessage() {
        fillTargets(999);
        selectFiles({"a.lzh", "c.lzh", "e.lzh"});
        button("btnOneAdd")->click();
        QCOMPARE(win->targetList()->count(), 1000);
        QCOMPARE(win->targetList()->item(999)->text(), QString("T:\\src\\a.lzh"));
        QCOMPARE(prompt->messages, QStringList{kLimitMessage});
        // The text itself is checked too, so that a change to the constant does not go unnoticed.
        QCOMPARE(prompt->messages[0], QString("連続で実行できるファイル数は最大１０００までです。"));
        // The selection is cleared even though two of the three files were refused.
        QCOMPARE(selectedFiles(win->fileList()), 0);
        // Each press shows the message once more.
        button("btnAllAdd")->click();
        // All five files are tried again against the full list, yet the press adds one message,
        // not five.
        QCOMPARE(prompt->messages.size(), 2);
        QCOMPARE(win->targetList()->count(), 1000);
    }

    // The order of the two tests shows only when a file is both a duplicate and one too many.
    // Tested the other way round, it would be passed over without a word.
    void limitIsTestedBeforeTheDuplicateTest() {
        fillTargets(999);
        selectFiles({"b.lzh"});
        button("btnOneAdd")->click();
        QCOMPARE(win->targetList()->count(), 1000);
        // b.lzh became the thousandth entry. Reaching the limit is silent; only a file beyond it
        // brings the message.
        QVERIFY(prompt->messages.isEmpty());
        // b.lzh is queued already, yet a full list says so.
        selectFiles({"b.lzh"});
        button("btnOneAdd")->click();
        QCOMPARE(prompt->messages, QStringList{kLimitMessage});
        QCOMPARE(win->targetList()->count(), 1000);
    }

    // A file whose name holds a backslash (as Windows-made zip files leave them on Linux) is listed as it is,
    // but not queued: its Windows path would split the name into folders and name another file, here
    // bs\evil\b.lzh. One message names every such file; the other files are queued.
    void backslashNamesAreListedButNotQueued_data() {
        // One column says by which way the files come in, the other how the refused file is named
        // in the message. Files from the list are named as listed, dropped ones by their host
        // path.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("named");
        QTest::newRow("add selected") << "selected"
                                      << "evil\\b.lzh";
        QTest::newRow("add all") << "all"
                                 << "evil\\b.lzh";
        QTest::newRow("dropped file") << "file"
                                      << "bs/evil\\b.lzh";
        QTest::newRow("dropped folder") << "folder"
                                        << "bs/evil\\b.lzh";
    }
    void backslashNamesAreListedButNotQueued() {
        QFETCH(QString, how);
        QFETCH(QString, named);
        // On the host a backslash is an ordinary character, so the first call makes one file
        // inside bs and the second a folder evil with another file in it. Both would be spelled
        // T:\bs\evil\b.lzh.
        t->write("bs/evil\\b.lzh", "the archive named");
        t->write("bs/evil/b.lzh", "another archive");
        t->write("bs/a.lzh");
        QVERIFY(win->sourceFolderList()->setPath("T:\\bs"));
        // Only the folder's own files are listed. The b.lzh inside the subfolder evil does not
        // appear, so the second name is the file with the backslash.
        QCOMPARE(names(win->fileList()), (QStringList{"a.lzh", "evil\\b.lzh"}));
        // Dropped files arrive as host paths and not as drive paths, so the test builds them the
        // same way.
        auto host = [&](const char* rel) { return QString::fromStdString(t->host(rel).string()); };
        if (how == "selected") {
            selectFiles({"a.lzh", "evil\\b.lzh"});
            button("btnOneAdd")->click();
        } else if (how == "all") {
            button("btnAllAdd")->click();
        } else if (how == "file") {
            win->queueDropped({host("bs/evil\\b.lzh"), host("bs/a.lzh")});
        } else {
            win->queueDropped({host("bs")});
        }
        // The good file is queued whichever way it came. For the dropped folder this also shows
        // that files in its subfolders are not taken along.
        QCOMPARE(texts(win->targetList()), QStringList{"T:\\bs\\a.lzh"});
        // For the two dropped cases the column holds a path relative to drive T, which is turned
        // into a full host path here. For the other two it already is the text expected.
        const QString shown = how == "file" || how == "folder" ? host(qPrintable(named)) : named;
        QCOMPARE(prompt->messages, QStringList{kBackslashMessage + "\n\n" + shown});
    }

    // The file list is a snapshot of the folder, so it can name files that have since gone.
    // Whether an entry is still an ordinary file has to be looked up when it is queued.
    void fileGoneSinceListingIsNotQueued() {
        std::filesystem::remove(t->host("src/b.lzh"));
        // A folder now stands where d.lzh was: not an ordinary file either.
        std::filesystem::remove(t->host("src/d.lzh"));
        std::filesystem::create_directory(t->host("src/d.lzh"));
        // Still five rows: nothing has reread the folder, so b.lzh and d.lzh are offered although
        // neither is a file any more.
        QCOMPARE(win->fileList()->listCount(), 5);
        button("btnAllAdd")->click();
        QCOMPARE(texts(win->targetList()),
                 (QStringList{"T:\\src\\a.lzh", "T:\\src\\c.lzh", "T:\\src\\e.lzh"}));
        // Such files are passed over in silence, unlike names with a backslash or files beyond the
        // limit.
        QVERIFY(prompt->messages.isEmpty());
    }

    // The buttons do not watch the target list. The window's procedures set them after their work,
    // so code that changes the list directly has to see to the buttons as well.
    void makeButtonsFollowTheList() {
        for (int i = 0; i < 3; ++i)
            QVERIFY(!win->makeButton(i)->isEnabled());
        win->targetList()->addItem("T:\\src\\a.lzh");
        QVERIFY(!win->makeButton(0)->isEnabled()); // only the procedures set them
        // Changing folder sets them too.
        QVERIFY(win->sourceFolderList()->setPath("T:\\src\\one"));
        for (int i = 0; i < 3; ++i)
            QVERIFY(win->makeButton(i)->isEnabled());
        // Taking out the last entry turns the buttons off again.
        win->targetList()->item(0)->setSelected(true);
        button("btnOneDel")->click();
        for (int i = 0; i < 3; ++i)
            QVERIFY(!win->makeButton(i)->isEnabled());
    }

    // Each row gives eight settings, the pattern they lead to and the files then listed. An
    // archive kind counts only if it is both handled and has its library, and its further
    // extensions are added only if the kind itself counts.
    void patternFromSettings_data() {
        QTest::addColumn<bool>("lzh");
        QTest::addColumn<bool>("lzhDll");
        QTest::addColumn<bool>("cab");
        QTest::addColumn<bool>("cabDll");
        QTest::addColumn<bool>("lzhExe");
        QTest::addColumn<bool>("cabExe");
        QTest::addColumn<bool>("lzhX");
        QTest::addColumn<bool>("lzhLha");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("listed");
        // The pattern used when neither kind can be worked on. It matches none of the test files.
        const QString none = kNoArchivePattern;
        QTest::newRow("LZH only") << true << true << false << true << false << false << false << false
                                  << "*.LZH" << QStringList{"a.lzh"};
        QTest::newRow("LZH library missing, CAB off")
            << true << false << false << true << true << true << true << true << none << QStringList{};
        QTest::newRow("CAB only") << false << true << true << true << false << false << false << false
                                  << "*.CAB" << QStringList{"b.cab"};
        // The settings for EXE, X and LHA files under LZH are on, but LZH is not handled, so they
        // add nothing.
        QTest::newRow("CAB only, Lzh_Exe") << false << true << true << true << true << false << true << true
                                           << "*.CAB" << QStringList{"b.cab"};
        QTest::newRow("CAB only, Cab_Exe") << false << true << true << true << false << true << false << false
                                           << "*.CAB;*.EXE" << QStringList{"b.cab", "c.EXE"};
        // Both kinds ask for EXE files here, and *.EXE still stands in the pattern once.
        QTest::newRow("both, every extension")
            << true << true << true << true << true << true << true << true << "*.LZH;*.CAB;*.EXE;*.X;*.LHA"
            << QStringList{"a.lzh", "b.cab", "c.EXE", "d.x", "e.LHA"};
        QTest::newRow("LZH, X and LHA") << true << true << false << false << false << false << true << true
                                        << "*.LZH;*.X;*.LHA" << QStringList{"a.lzh", "d.x", "e.LHA"};
        QTest::newRow("LZH, Cab_Exe without CAB") << true << true << false << true << false << true << false
                                                  << false << "*.LZH" << QStringList{"a.lzh"};
        QTest::newRow("LZH and CAB, Lzh_Exe")
            << true << true << true << true << true << false << false << false << "*.LZH;*.CAB;*.EXE"
            << QStringList{"a.lzh", "b.cab", "c.EXE"};
        // CAB is handled but has no library, so neither *.CAB nor the *.EXE asked for by its
        // setting appears.
        QTest::newRow("CAB library missing") << true << true << true << false << false << true << false
                                             << false << "*.LZH" << QStringList{"a.lzh"};
        QTest::newRow("neither handled")
            << false << true << false << true << true << true << true << true << none << QStringList{};
    }
    void patternFromSettings() {
        QFETCH(bool, lzh);
        QFETCH(bool, lzhDll);
        QFETCH(bool, cab);
        QFETCH(bool, cabDll);
        QFETCH(bool, lzhExe);
        QFETCH(bool, cabExe);
        QFETCH(bool, lzhX);
        QFETCH(bool, lzhLha);
        QFETCH(QString, pattern);
        QFETCH(QStringList, listed);
        // One file for each extension the pattern can hold, in mixed case, and one text file that
        // is expected in no row.
        for (const char* f : {"kinds/a.lzh", "kinds/b.cab", "kinds/c.EXE", "kinds/d.x", "kinds/e.LHA",
                              "kinds/f.txt", "kinds/abcdzyxw.lzh"})
            t->write(f);
        std::filesystem::rename(t->host("kinds/abcdzyxw.lzh"), t->host("kinds/z.xlzh"));
        // z.xlzh is in none of the expected lists. The extension has to match as a whole, so *.LZH
        // must not take it for its ending nor *.X for its beginning.
        QVERIFY(win->sourceFolderList()->setPath("T:\\kinds"));
        bas->lzh.handled = lzh;
        bas->lzh.dllExist = lzhDll;
        bas->cab.handled = cab;
        bas->cab.dllExist = cabDll;
        bas->lzh.exe = lzhExe;
        bas->cab.exe = cabExe;
        bas->lzh.x = lzhX;
        bas->lzh.lha = lzhLha;
        // The folder was opened before the settings changed, so the list has to be filtered again
        // by this call alone.
        win->Pattern_Make();
        QCOMPARE(win->fileList()->pattern(), pattern);
        QCOMPARE(names(win->fileList()), listed);
    }

    // In the file list Clear_Cbx() removes only the selection, while the target list and the log
    // lose their lines. The selected files and the log line are set up first so that there is
    // something to clear.
    void clearCbxEmptiesTheListsAndTheLog() {
        button("btnAllAdd")->click();
        selectFiles({"a.lzh", "e.lzh"});
        win->AddExec("line");
        win->Clear_Cbx();
        QCOMPARE(selectedFiles(win->fileList()), 0);
        QCOMPARE(win->fileList()->listCount(), 5);
        QCOMPARE(win->targetList()->count(), 0);
        QCOMPARE(win->runLogList()->count(), 0);
        // The log object and the list showing it are checked separately, as both have to be empty.
        // A selection of -1 means that no line is selected.
        QVERIFY(log->lines().isEmpty());
        QCOMPARE(log->selected(), -1);
        for (int i = 0; i < 3; ++i)
            QVERIFY(!win->makeButton(i)->isEnabled());
    }

    // --- Drives and folders --------------------------------------------------------------------------------

    void missingDriveFallsBackSilently() {
        // A folder other than the one set at the start, so that staying where one was can be told
        // from going back to the starting folder.
        QVERIFY(win->sourceFolderList()->setPath("T:\\src\\one"));
        // The spy is set up after the folder has been opened and counts only what the failed drive
        // change causes.
        QSignalSpy folderChanged(win->sourceFolderList(), &FolderList::changed);
        // The user picks M:, mapped to a folder that does not exist.
        DriveList* in = win->sourceDriveList();
        in->setCurrentIndex(in->findText("m:"));
        QCOMPARE(in->drive(), QString("t:"));
        QCOMPARE(win->sourceFolderList()->path(), QString("T:\\src\\one"));
        // The folder list sent no signal, so the fallback did not open the old folder anew.
        QCOMPARE(folderChanged.count(), 0);
        QCOMPARE(win->fileList()->folder(), QString("T:\\src\\one"));

        DriveList* out = win->outputDriveList();
        out->setCurrentIndex(out->findText("m:"));
        QCOMPARE(out->drive(), QString("t:"));
        QCOMPARE(win->outputFolderList()->path(), QString("T:\\out"));
        QCOMPARE(win->OutDir(), QString("T:\\out\\"));
        // The label shows the free space of the drive chosen again.
        QVERIFY2(showsFreeSpaceOf(win->outputLabel()->text(), "t:"), qPrintable(win->outputLabel()->text()));
        QVERIFY(prompt->messages.isEmpty());
    }

    // Each drive remembers its own current folder. U: opens at its root the first time, and from
    // then on a change between the drives returns to the folder last open on each.
    void otherDriveOpensItsCurrentFolder() {
        DriveList* in = win->sourceDriveList();
        in->setCurrentIndex(in->findText("u:"));
        QCOMPARE(win->sourceFolderList()->path(), QString("U:\\"));
        QVERIFY(win->sourceFolderList()->setPath("U:\\out"));
        QCOMPARE(names(win->fileList()), QStringList{"fromU.lzh"});
        in->setCurrentIndex(in->findText("t:"));
        QCOMPARE(win->sourceFolderList()->path(), QString("T:\\src"));
        in->setCurrentIndex(in->findText("u:"));
        QCOMPARE(win->sourceFolderList()->path(), QString("U:\\out"));
    }

    // The keys work on the folder list's entries, which are numbered around the open folder. With
    // T:\src open, -2 is T:\, -1 is T:\src itself, 0 is T:\src\one and 1 is T:\src\two. Enter
    // opens the selected entry, Backspace the one just before it.
    void keyHandlers() {
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        FolderList* dir = win->sourceFolderList();
        // Enter in the drive list moves the focus to the folder list.
        win->sourceDriveList()->setFocus();
        QTest::keyClick(win->sourceDriveList(), Qt::Key_Return);
        QCOMPARE(win->focusWidget(), static_cast<QWidget*>(dir));
        win->outputDriveList()->setFocus();
        // Return and the keypad's Enter are different key codes. The two drive lists are tried
        // with one each.
        QTest::keyClick(win->outputDriveList(), Qt::Key_Enter);
        QCOMPARE(win->focusWidget(), static_cast<QWidget*>(win->outputFolderList()));

        // Enter on a subfolder opens it; Backspace on the current folder opens its parent.
        QCOMPARE(dir->entryText(1), QString("T:\\src\\two"));
        // Selecting an entry does not open it yet; the key press does.
        dir->setListIndex(1);
        QTest::keyClick(dir, Qt::Key_Return);
        QCOMPARE(dir->path(), QString("T:\\src\\two"));
        QCOMPARE(win->fileList()->folder(), QString("T:\\src\\two"));
        // After a folder is opened the selection stands on that folder, so Backspace opens entry
        // -2, its parent.
        QCOMPARE(dir->listIndex(), -1);
        QTest::keyClick(dir, Qt::Key_Backspace);
        QCOMPARE(dir->path(), QString("T:\\src"));
        QCOMPARE(names(win->fileList()).size(), 5);

        // Backspace on the first subfolder opens the current folder: nothing changes.
        QSignalSpy changed(dir, &FolderList::changed);
        dir->setListIndex(0);
        // The entry before 0 is -1, the folder already open. Opening it again must not send the
        // signal, which would make the file list reread for nothing.
        QTest::keyClick(dir, Qt::Key_Backspace);
        QCOMPARE(dir->path(), QString("T:\\src"));
        QCOMPARE(changed.count(), 0);
        // Backspace on the root, the topmost entry: nothing lies before it, nothing happens.
        dir->setListIndex(-2);
        QTest::keyClick(dir, Qt::Key_Backspace);
        QCOMPARE(dir->path(), QString("T:\\src"));
        QCOMPARE(changed.count(), 0);
        // Enter on the root opens it.
        QTest::keyClick(dir, Qt::Key_Return);
        // The selection was still on the root after the Backspace that did nothing, so Enter acts
        // on it.
        QCOMPARE(dir->path(), QString("T:\\"));

        // The output side's folder keys update the output folder.
        FolderList* out = win->outputFolderList();
        // The output list starts with T:\out open and selected. One Backspace goes to its parent,
        // the root.
        QTest::keyClick(out, Qt::Key_Backspace);
        QCOMPARE(out->path(), QString("T:\\"));
        // A root already ends in a backslash and must not get a second one.
        QCOMPARE(win->OutDir(), QString("T:\\"));
        QCOMPARE(win->outputPathBox()->text(), QString("T:\\"));
        QVERIFY(prompt->messages.isEmpty());
    }

    // The lists do not follow changes on the disk by themselves. The counts taken before
    // Path_Check() show the old state, those after it the new one.
    void pathCheckRereadsTheDisk() {
        t->mkdir("src/three");
        t->mkdir("out/made");
        t->write("src/f.lzh");
        QCOMPARE(win->sourceFolderList()->listCount(), 2);
        QCOMPARE(win->outputFolderList()->listCount(), 0);
        QCOMPARE(win->fileList()->listCount(), 5);
        win->Path_Check();
        QCOMPARE(win->sourceFolderList()->listCount(), 3);
        // The new folder takes its place in alphabetical order between one and two, which moves
        // two from entry 1 to entry 2.
        QCOMPARE(win->sourceFolderList()->entryText(1), QString("T:\\src\\three"));
        QCOMPARE(win->outputFolderList()->entryText(0), QString("T:\\out\\made"));
        QCOMPARE(names(win->fileList()).last(), QString("f.lzh"));
    }

    // --- Output side ---------------------------------------------------------------------------------------

    void displayBoxShortensDeepFolders_data() {
        // outDir is the folder the program works with, whole and ending in a backslash. shown is
        // the text in the box, which may leave out the middle.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("outDir");
        QTest::addColumn<QString>("shown");
        QTest::newRow("root") << "T:\\"
                              << "T:\\"
                              << "T:\\";
        // The folder is given in other case than on the disk. Both results use the disk's
        // spelling.
        QTest::newRow("one level") << "t:\\LEVEL1"
                                   << "T:\\Level1\\"
                                   << "T:\\Level1\\";
        QTest::newRow("two levels") << "T:\\Level1\\b"
                                    << "T:\\Level1\\b\\"
                                    << "T:\\Level1\\b\\";
        // From three levels on, what lies between the first and the last folder becomes three
        // dots.
        QTest::newRow("three levels") << "T:\\Level1\\b\\Third"
                                      << "T:\\Level1\\b\\Third\\"
                                      << "T:\\Level1\\...\\Third\\";
        // However many folders are left out, one group of dots stands for them: here b and Third
        // both go.
        QTest::newRow("four levels") << "T:\\Level1\\b\\Third\\4"
                                     << "T:\\Level1\\b\\Third\\4\\"
                                     << "T:\\Level1\\...\\4\\";
    }
    void displayBoxShortensDeepFolders() {
        QFETCH(QString, folder);
        QFETCH(QString, outDir);
        QFETCH(QString, shown);
        t->mkdir("Level1/b/Third/4");
        QVERIFY(win->outputFolderList()->setPath(folder));
        // OutDir() stays complete when the box is shortened, so the box must not be used as the
        // source of a path.
        QCOMPARE(win->OutDir(), outDir);
        QCOMPARE(win->outputPathBox()->text(), shown);
    }

    // Checks the figure against the drive and the form of the text separately. The expected figure
    // is read through the same function the program offers, so only the pattern below shows that
    // the text has the right shape.
    void freeShowLabel() {
        const QString text = win->outputLabel()->text();
        QVERIFY2(showsFreeSpaceOf(text, "t:"), qPrintable(text));
        QVERIFY2(
            QRegularExpression("^自己解凍ﾌｧｲﾙ格納ﾌｫﾙﾀﾞ名 \\(\\d[\\d,.]*M Free\\)$").match(text).hasMatch(),
            qPrintable(text));
        // Drive U chosen: its free space.
        win->outputDriveList()->setDrive("U:");
        QCOMPARE(win->outputFolderList()->path(), QString("U:\\"));
        QVERIFY2(showsFreeSpaceOf(win->outputLabel()->text(), "u:"), qPrintable(win->outputLabel()->text()));
        // A drive whose free space cannot be read: the caption alone.
        setenv("QUILLMARK_DRIVES", (std::string("U=") + kMissingDrive).c_str(), 1);
        // The new mapping replaces the old one and leaves the chosen drive U: on a missing folder.
        // Free_Show() has to look the drive up again and then drop the figure it showed before.
        win->Free_Show();
        QCOMPARE(win->outputLabel()->text(), QString("自己解凍ﾌｧｲﾙ格納ﾌｫﾙﾀﾞ名"));
    }

    void copyButtonsMoveFoldersAcross() {
        // Output to source: the file list shows the output folder's matching files.
        QVERIFY(win->outputDriveList()->setDrive("U:"));
        QVERIFY(win->outputFolderList()->setPath("U:\\out"));
        // The drive, the folder and the file list of the source side all have to follow one press.
        button("btnDirInCopy")->click();
        QCOMPARE(win->sourceDriveList()->drive(), QString("u:"));
        QCOMPARE(win->sourceFolderList()->path(), QString("U:\\out"));
        QCOMPARE(win->fileList()->folder(), QString("U:\\out"));
        QCOMPARE(names(win->fileList()), QStringList{"fromU.lzh"});

        // Source to output.
        QVERIFY(win->sourceDriveList()->setDrive("T:"));
        QVERIFY(win->sourceFolderList()->setPath("T:\\src\\one"));
        // In this direction the output folder, the box and the free space on the label have to
        // change together.
        button("btnDirOutCopy")->click();
        QCOMPARE(win->outputDriveList()->drive(), QString("t:"));
        QCOMPARE(win->outputFolderList()->path(), QString("T:\\src\\one"));
        QCOMPARE(win->OutDir(), QString("T:\\src\\one\\"));
        QCOMPARE(win->outputPathBox()->text(), QString("T:\\src\\one\\"));
        QVERIFY2(showsFreeSpaceOf(win->outputLabel()->text(), "t:"), qPrintable(win->outputLabel()->text()));
        QVERIFY(prompt->messages.isEmpty());
    }

    // The button opens the source side at the folder of the target list's current entry. It works
    // in two steps, the drive and then the folder, and each of them can fail by itself.
    void dirCopyGoesToTheHighlightedEntrysFolder() {
        // Nothing queued: nothing happens.
        button("btnDirCopy")->click();
        QCOMPARE(win->sourceFolderList()->path(), QString("T:\\src"));

        t->write("root.lzh");
        QVERIFY(win->sourceFolderList()->setPath("T:\\"));
        button("btnAllAdd")->click();
        QVERIFY(win->sourceDriveList()->setDrive("U:"));
        QVERIFY(win->sourceFolderList()->setPath("U:\\out"));
        button("btnAllAdd")->click();
        QCOMPARE(texts(win->targetList()), (QStringList{"T:\\root.lzh", "U:\\out\\fromU.lzh"}));

        // An entry in a drive's root: the source lists go to that root.
        win->targetList()->setCurrentRow(0, QItemSelectionModel::NoUpdate);
        // The row was made current without being selected, since it is the current entry and not
        // the selection that counts.
        button("btnDirCopy")->click();
        QCOMPARE(win->sourceDriveList()->drive(), QString("t:"));
        QCOMPARE(win->sourceFolderList()->path(), QString("T:\\"));
        QCOMPARE(names(win->fileList()), QStringList{"root.lzh"});

        // The highlighted entry counts whether or not it is selected.
        win->targetList()->setCurrentRow(1, QItemSelectionModel::Deselect);
        button("btnDirCopy")->click();
        QCOMPARE(win->sourceDriveList()->drive(), QString("u:"));
        QCOMPARE(win->sourceFolderList()->path(), QString("U:\\out"));

        // No entry highlighted: an empty text, both steps fail quietly and the lists stay usable.
        win->targetList()->setCurrentRow(-1);
        button("btnDirCopy")->click();
        QCOMPARE(win->sourceFolderList()->path(), QString("U:\\out"));
        // An entry whose folder has gone: the drive changes, the folder stays.
        win->targetList()->addItem("T:\\gone\\x.lzh");
        win->targetList()->setCurrentRow(2, QItemSelectionModel::NoUpdate);
        button("btnDirCopy")->click();
        // The change to T: opens the folder last used there, which is the root from the first step
        // above. The folder step then fails and leaves that folder open.
        QCOMPARE(win->sourceDriveList()->drive(), QString("t:"));
        QCOMPARE(win->sourceFolderList()->path(), QString("T:\\"));
        QVERIFY(prompt->messages.isEmpty());
    }

    // --- Run log -------------------------------------------------------------------------------------------

    void logLinesAreWholeAndScrollSideways() {
        // Item widths and scroll bars are worked out for a visible list, so the window is shown
        // first.
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        QListWidget* lst = win->runLogList();
        const QString made = QStringLiteral("　自己解凍ファイルを作成終了しました");
        const QString failed = QStringLiteral("　自己解凍ファイルを作成失敗しました");
        win->AddExec("[ T:\\src\\a.lzh ]");
        win->AddExec(made);
        win->AddExec("[ T:\\src\\b.lzh ]");
        win->AddExec(failed);
        // The list lays out its rows when its events are handled. Without this the rectangles
        // below could still be the old ones.
        QApplication::processEvents();
        // Each line is laid out as wide as its text: nothing is cut or elided, and the list scrolls sideways.
        for (int i = 0; i < lst->count(); ++i) {
            const int textWidth = lst->fontMetrics().horizontalAdvance(lst->item(i)->text());
            QVERIFY2(lst->visualItemRect(lst->item(i)).width() >= textWidth,
                     qPrintable(lst->item(i)->text()));
        }
        // Makes sure the sample line really is wider than the list. Otherwise the scroll bar check
        // would prove nothing.
        QVERIFY(lst->fontMetrics().horizontalAdvance(made) > lst->viewport()->width());
        QVERIFY(lst->horizontalScrollBar()->maximum() > 0);
        // The whole line by tooltip.
        const QRect r = lst->visualItemRect(lst->item(3));
        // An item view gets its help events through its viewport, so the event is sent there, with
        // a position inside the row to be explained.
        QHelpEvent tip(QEvent::ToolTip, r.center(), lst->viewport()->mapToGlobal(r.center()));
        QApplication::sendEvent(lst->viewport(), &tip);
        QCOMPARE(QToolTip::text(), failed);
        // An emptied log starts narrow again.
        log->clear();
        win->AddExec("short");
        QApplication::processEvents();
        // A scroll range of 0 shows that the width needed by the long lines was not kept after
        // they had gone.
        QCOMPARE(lst->horizontalScrollBar()->maximum(), 0);
    }

    // File names on the host are bytes and need not be valid UTF-8. The program keeps a form that
    // can be turned back into the same bytes and makes only the displayed text readable.
    void namesNotInUtf8AreListedReadablyAndQueued() {
        // "テスト.lzh" in Shift-JIS, and a name that is not Shift-JIS either.
        const std::string sjis = "\x83\x65\x83\x58\x83\x67.lzh", odd = "x\xFF.lzh";
        t->write("src/" + sjis);
        t->write("src/" + odd);
        // The files were written after the window had listed the folder, so it has to be read
        // again.
        win->Path_Check();
        FileList* files = win->fileList();
        const QStringList listed = names(files);
        const QString sjisName = qm::platform::fromHost(sjis), oddName = qm::platform::fromHost(odd);
        QVERIFY(listed.contains(sjisName));
        QVERIFY(listed.contains(oddName));
        // Shown readably; the item keeps the name as the disk spells it.
        auto* delegate = static_cast<QStyledItemDelegate*>(files->itemDelegate());
        // The readable text comes from the list's delegate. A name that can be read as Shift-JIS
        // is shown so, and otherwise the byte that does not fit is shown as % and its hex value.
        QCOMPARE(delegate->displayText(sjisName, {}), QStringLiteral("テスト.lzh"));
        QCOMPARE(delegate->displayText(oddName, {}), QStringLiteral("x%FF.lzh"));
        win->btnAllAdd_Click();
        QStringList queued;
        for (int i = 0; i < win->targetList()->count(); ++i)
            queued << win->targetList()->item(i)->text();
        QVERIFY(queued.contains("T:\\src\\" + sjisName));
        QVERIFY(queued.contains("T:\\src\\" + oddName));
        // Turning the queued entry back gives the very bytes the file was written under. If the
        // readable text were queued instead, the file could not be found again.
        QCOMPARE(qm::platform::toHost(queued[queued.indexOf("T:\\src\\" + sjisName)]), "T:\\src\\" + sjis);
    }

    void longNamesKeepTheirEndInSight() {
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        // The folder and the file need not exist: Target_Add() queues the path as given. The 60
        // letters make it wider than the list.
        const QString path = "T:\\src\\" + QString(60, u'd') + "\\the-end.lzh";
        win->Target_Add(path);
        QListWidget* targets = win->targetList();
        QStyleOptionViewItem option;
        option.initFrom(targets);
        // Cutting in the middle leaves the drive and the file name in sight, the two parts that
        // tell long paths apart.
        QCOMPARE(targets->textElideMode(), Qt::ElideMiddle);
        QCOMPARE(win->fileList()->textElideMode(), Qt::ElideMiddle);
        QCOMPARE(win->sourceFolderList()->textElideMode(), Qt::ElideMiddle);
        // The whole name by tooltip.
        const QRect r = targets->visualItemRect(targets->item(0));
        QHelpEvent tip(QEvent::ToolTip, r.center(), targets->viewport()->mapToGlobal(r.center()));
        QApplication::sendEvent(targets->viewport(), &tip);
        QCOMPARE(QToolTip::text(), path);
    }

    // Keeps the list and the log object in step both ways: new lines and the selection go from the
    // log to the list, and the user's selection goes back to the log.
    void logListFollowsTheRunLog() {
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        QListWidget* lst = win->runLogList();
        win->AddExec("[ T:\\src\\a.lzh ]");
        win->AddExec(QString::fromUtf8("\u3000made"));
        win->AddExec("全て終了しました");
        QCOMPARE(texts(lst), log->lines());
        QCOMPARE(lst->count(), 3);
        QCOMPARE(lst->currentRow(), 2);
        QVERIFY(lst->item(2)->isSelected());

        // Many lines: the newest stays selected and in view.
        for (int i = 0; i < 60; ++i)
            win->AddExec(QString("line %1").arg(i));
        // 3 lines and 60 more make 63, so the newest stands in row 62.
        QCOMPARE(lst->currentRow(), 62);
        QVERIFY(lst->viewport()->rect().contains(lst->visualItemRect(lst->item(62))));

        // The user selects a line: the log's selection follows, and the next line goes after it.
        lst->setCurrentRow(0);
        QCOMPARE(log->selected(), 0);
        // A new line goes in behind the selected one and not at the end. With row 0 selected it
        // lands in row 1 and becomes the selection itself.
        win->AddExec("next");
        QCOMPARE(lst->count(), 64);
        QCOMPARE(log->selected(), 1);
        QCOMPARE(lst->currentRow(), 1);

        log->clear();
        QCOMPARE(lst->count(), 0);
        // An empty list has no current row, and the next line then starts at row 0.
        QCOMPARE(lst->currentRow(), -1);
        win->AddExec("first");
        QCOMPARE(lst->currentRow(), 0);
    }

    void logListDropsTheOldestLineAtTheLimit() {
        // The test makes a window on a log of its own, so the one built by init() is closed first.
        win.reset();
        // Declared before the window built on it, so it is destroyed after that window.
        RunLog full;
        for (int i = 0; i < 30002; ++i)
            full.AddExec(QString("line %1").arg(i));
        QCOMPARE(full.selected(), 30001);
        // The log is already at its limit of 30002 lines when the window is made. The window has
        // to take over both the lines and the selection.
        FrmMain w(*bas, full);
        QCOMPARE(w.runLogList()->count(), 30002);
        QCOMPARE(w.runLogList()->currentRow(), 30001);
        w.AddExec("newest");
        QCOMPARE(w.runLogList()->count(), 30002);
        QCOMPARE(w.runLogList()->item(0)->text(), QString("line 1"));
        QCOMPARE(w.runLogList()->item(30001)->text(), QString("newest"));
        QCOMPARE(w.runLogList()->currentRow(), 30001);
        QCOMPARE(full.selected(), 30001);
    }

    // During a run the lines wait for the list's next paint; lines that left the log's front meanwhile
    // leave the list together, and those that came and went between two paints never reach it.
    void logListDropsTheOldestLinesAtTheLimitDuringARun() {
        // As in the test above, but the lines reach the list in batches. The list has to catch up
        // with lines that were added and dropped in the meantime.
        win.reset();
        RunLog full;
        FrmMain w(*bas, full);
        PaintPace::begin(60000); // no paint comes due by time: only the flushes below
        for (int i = 0; i < 30002; ++i)
            full.AddExec(QString("line %1").arg(i));
        PaintPace::flush();
        QCOMPARE(w.runLogList()->count(), 30002);
        // 40 lines more between two paints: 40 go from the list's front at the next paint.
        for (int i = 30002; i < 30042; ++i)
            full.AddExec(QString("line %1").arg(i));
        // Before the flush the list still shows the old state, although the log has already
        // dropped 40 lines.
        QCOMPARE(w.runLogList()->count(), 30002);
        QCOMPARE(w.runLogList()->item(0)->text(), QString("line 0"));
        PaintPace::flush();
        QCOMPARE(w.runLogList()->count(), 30002);
        QCOMPARE(w.runLogList()->item(0)->text(), QString("line 40"));
        // More lines than the log holds between two paints: the list is the log again after the next one.
        for (int i = 30042; i < 30042 + 30010; ++i)
            full.AddExec(QString("line %1").arg(i));
        // end() also brings the waiting lines to the list. 30010 lines came in and the log holds
        // 30002, so the first 8 of them, 30042 to 30049, were dropped again before the list could
        // show them.
        PaintPace::end();
        QCOMPARE(w.runLogList()->count(), 30002);
        // The first two rows, one from the middle and the last are compared with the log, which
        // finds a shift by even one row.
        for (int row : {0, 1, 15000, 30001})
            QCOMPARE(w.runLogList()->item(row)->text(), full.lines()[row]);
        // The last line added was number 30042 + 30010 - 1 = 60051.
        QCOMPARE(w.runLogList()->item(30001)->text(), QString("line %1").arg(30042 + 30010 - 1));
        QCOMPARE(w.runLogList()->currentRow(), 30001);
    }

    // --- Font ----------------------------------------------------------------------------------------------

    void fontSetAppliesTheStoredFont() {
        // The settings are changed after the window was built, so its controls take the new font
        // only through Font_Set().
        bas->Font_Name = "MS Mincho";
        bas->Font_Size = 9;
        bas->Font_Bold = true;
        win->Font_Set();
        // This test has not shown the window itself, so Font_Set() is what makes it visible.
        QVERIFY(win->isVisible());
        for (const char* n : {"pnlDown", "btnTorvik0", "btnTorvik1", "btnTorvik2", "btnCancel", "pnlLeft",
                              "lblDriveIn", "dlbDriveIn", "dlbDirIn", "flbFileIn", "ltbKaitouIn", "pnlRight",
                              "lblDriveOut", "dlbDriveOut", "dlbDirOut", "txbDirOutPath", "lstExec"}) {
            const QFont f = win->findChild<QWidget*>(n)->font();
            QCOMPARE(f.family(), QString("MS Mincho"));
            QCOMPARE(f.pointSize(), 9);
            QVERIFY2(f.bold(), n);
        }
        // font() gives the family that was asked for, QFontInfo the one really used. Here the
        // stored name is served by IPAMincho.
        QCOMPARE(QFontInfo(child<QWidget>("lstExec")->font()).family(), QString("IPAMincho"));
        // The picture buttons keep the designed font.
        for (const char* n : {"btnOneAdd", "btnAllAdd", "btnOneDel", "btnAllDel", "btnDirCopy",
                              "btnDirOutCopy", "btnDirInCopy"}) {
            QCOMPARE(button(n)->font().pointSizeF(), kDesignFontPoints);
            QVERIFY(!button(n)->font().bold());
        }
        // Laid out for the window's client area, from the design with the heights the font needs.
        const QWidget* client = win->centralWidget();
        // The expected layout is built up by hand: the design, with the heights the font needed
        // put in, is run through the same layout function for the same client area.
        MainLayout start = designLayout();
        const MainLayout& now = win->layoutTwips();
        // Pointers to members let one loop read and write the same control in both layouts, next
        // to its name for looking up the widget.
        for (auto [field, name] : {std::pair{&MainLayout::lblDriveIn, "lblDriveIn"},
                                   {&MainLayout::lblDriveOut, "lblDriveOut"},
                                   {&MainLayout::dlbDriveIn, "dlbDriveIn"},
                                   {&MainLayout::dlbDriveOut, "dlbDriveOut"},
                                   {&MainLayout::txbDirOutPath, "txbDirOutPath"},
                                   {&MainLayout::btnCancel, "btnCancel"}}) {
            // Never lower than designed, never lower than its text needs.
            QVERIFY((now.*field).height >= (start.*field).height);
            const QWidget* w = win->findChild<QWidget*>(name);
            QVERIFY2(w->height() >= w->sizeHint().height(), name);
            (start.*field).height = (now.*field).height;
        }
        for (size_t i = 0; i < 3; ++i)
            start.btnTorvik[i].height = now.btnTorvik[i].height;
        // If the window had laid itself out from anything but the design and these heights, for
        // example from its previous layout, some box would differ.
        QCOMPARE(now, Form_Resize(pxToTwips(client->width(), win->logicalDpiX()),
                                  pxToTwips(client->height(), win->logicalDpiY()), start));
    }

    // Covers each whole size the dialog offers, plain and bold, as bold text is wider and can be
    // the first to be cut.
    void nothingClipsAtTheFontDialogsSizes_data() {
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("bold");
        for (int p = kFontDialogMinPoints; p <= kFontDialogMaxPoints; ++p) {
            QTest::newRow(qPrintable(QString("%1 pt").arg(p))) << p << false;
            QTest::newRow(qPrintable(QString("%1 pt bold").arg(p))) << p << true;
        }
        // The stored settings can hold a size the dialog would not offer. The window has to bring
        // it down to the largest allowed one, which the test's check of the point size confirms.
        QTest::newRow("stored 40 pt") << 40 << true;
    }
    void nothingClipsAtTheFontDialogsSizes() {
        QFETCH(int, points);
        QFETCH(bool, bold);
        bas->Font_Name = defaultFontName();
        bas->Font_Size = static_cast<std::int16_t>(points);
        bas->Font_Bold = bold;
        win->Font_Set();
        for (const char* n : {"lblDriveIn", "lblDriveOut", "dlbDriveIn", "dlbDriveOut", "txbDirOutPath",
                              "btnTorvik0", "btnTorvik1", "btnTorvik2", "btnCancel"}) {
            const QWidget* w = win->findChild<QWidget*>(n);
            // The size hint follows the font, so it is the height the control needs for its text
            // in the font just set.
            QVERIFY2(w->height() >= w->sizeHint().height(), n);
            QVERIFY2(w->font().pointSize() <= kFontDialogMaxPoints, n);
        }
        // The buttons' captions fit their width.
        for (const char* n : {"btnTorvik0", "btnTorvik1", "btnTorvik2", "btnCancel"}) {
            const auto* b = win->findChild<QPushButton*>(n);
            // Strictly less, as the text also needs some room for the button's frame.
            QVERIFY2(b->fontMetrics().horizontalAdvance(b->text()) < b->width(), n);
        }
        // The controls stay inside their panels.
        for (QFrame* panel : {win->sourcePanel(), win->outputPanel(), win->stripPanel()})
            for (const QWidget* w : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                QVERIFY2(panel->rect().contains(w->geometry()), qPrintable(w->objectName()));
    }

    // size and bold are what the user sets in the dialog, changed whether the program must take it
    // as a new choice, and storedSize what the settings hold afterwards.
    void fontMenu_data() {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<double>("size");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<int>("storedSize");
        QTest::newRow("same font") << true << 10.0 << false << false << 10;
        // Both values differ from the stored font, but the dialog is left by Cancel, so nothing
        // may be stored.
        QTest::newRow("cancelled after changing") << false << 8.0 << true << false << 10;
        QTest::newRow("size only") << true << 9.0 << false << true << 9;
        QTest::newRow("bold only") << true << 10.0 << true << true << 10;
        // The settings hold whole points. 8.5 lies halfway between two of them and goes to the
        // even one, 8 and not 9.
        QTest::newRow("half point rounds to even") << true << 8.5 << false << true << 8;
    }
    void fontMenu() {
        QFETCH(bool, accept);
        QFETCH(double, size);
        QFETCH(bool, bold);
        QFETCH(bool, changed);
        QFETCH(int, storedSize);
        int unloads = 0;
        // Counts how often the window asks for its dialogs to be dropped, in place of really
        // unloading them.
        win->setDialogUnloader([&unloads] { ++unloads; });
        const QFont before = child<QWidget>("lstExec")->font();
        bool seen = false;
        // The menu entry does not return until the dialog is closed. The timer is therefore set
        // before, and its code runs from the dialog's own event loop, where it can make the choice
        // and close it.
        QTimer::singleShot(0, this, [&] {
            auto* dlg = win->findChild<FontDialog*>("cdlFont");
            QVERIFY(dlg);
            QVERIFY(dlg->isModal() && dlg->isVisible());
            // Set from inside the timer and checked afterwards, so that a menu entry that opens no
            // dialog cannot pass the test.
            seen = true;
            QCOMPARE(dlg->fontName(), defaultFontName());
            QCOMPARE(dlg->fontSize(), 10.0);
            auto* spin = dlg->findChild<QDoubleSpinBox*>("size");
            // The dialog offers 8 to 10 points only, the range the layout tests above go through.
            QCOMPARE(spin->minimum(), 8.0);
            QCOMPARE(spin->maximum(), 10.0);
            spin->setValue(size);
            dlg->findChild<QAbstractButton*>("bold")->setChecked(bold);
            accept ? dlg->accept() : dlg->reject();
        });
        win->menuItem("mnuFont")->trigger();
        QVERIFY(seen);
        QCOMPARE(bas->Font_Size, storedSize);
        // bold by itself is not enough: in the cancelled row it was ticked, but the stored value
        // has to stay off.
        QCOMPARE(bas->Font_Bold, changed && bold);
        QCOMPARE(bas->Font_Name, defaultFontName());
        if (changed) {
            QCOMPARE(prompt->messages, QStringList{"メインフォームのフォントは次回より変更します。"});
            QCOMPARE(unloads, 1); // the dialogs are dropped, to be built afresh in the new font
        } else {
            QVERIFY(prompt->messages.isEmpty());
            QCOMPARE(unloads, 0);
        }
        // The window itself keeps its font until the next start.
        QCOMPARE(child<QWidget>("lstExec")->font(), before);
    }

    // Tests the dialog without the main window. A size outside the range is moved to the nearer
    // end, whether it comes from the program or is typed into the box.
    void fontDialogOffersOnlyTheRange() {
        FontDialog dlg;
        dlg.setSizeRange(8, 10);
        dlg.setChoice("IPAMincho", 12, false, true);
        // 12 was asked for and 10 is the upper end. The range was set first, so the choice is
        // already held against it.
        QCOMPARE(dlg.fontSize(), 10.0);
        auto* spin = dlg.findChild<QDoubleSpinBox*>("size");
        spin->setValue(3);
        QCOMPARE(dlg.fontSize(), 8.0);
        QVERIFY(dlg.italic());
        QCOMPARE(dlg.fontName(), QString("IPAMincho"));
    }
};

// Supplies main() with an application object and runs the slots of the class. The include below it
// brings in the generated code for Q_OBJECT, which is needed because the class is defined in a
// source file and not in a header.
QTEST_MAIN(FrmMainTest)
#include "frmmain_test.moc"
