// The default folders dialog on real temporary drives: what showing picks and when it falls back to the
// current folder, the enable rules, the drive label's free space, the keys, what "設定" stores, the
// resize rule and the placement.
#include "dialog_env.h"
#include "dialogs.h"
#include "drivelist.h"
#include "folderlist.h"
#include "frm_default.h"
#include "pathutil.h"
#include "prerequisite.h"
#include "readable.h"
#include "scripted_prompt.h"
#include "temp_drive.h"
#include "texts.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>
#include <cmath>
#include <filesystem>

using namespace qm;
using ui::DefaultLayout;
using ui::FolderList;
using ui::FrmDefault;

namespace {

// The process's current folder moved for the length of a test.
class CurrentFolder {
public:
    // The old folder is read in the initializer, before the body moves the process, so the
    // destructor has the right place to return to. The current folder belongs to the whole
    // process, so objects of this class have to nest and not overlap.
    explicit CurrentFolder(const std::filesystem::path& to) : saved_(QDir::currentPath()) {
        QDir::setCurrent(QString::fromStdString(to.string()));
    }
    // Runs on an early return from a failed check as well, so a failing test does not leave the
    // next one in its folder.
    ~CurrentFolder() { QDir::setCurrent(saved_); }

private:
    QString saved_;
};

// The drive label's text: the caption followed by the drive's free space. Other processes write to the same
// disk meanwhile, so the amount is compared with a fresh reading within a small margin.
bool showsFreeSpaceOf(const QString& label, const QString& drive) {
    // Accepts a figure such as " (1,234.5M Free)": the leading space is part of it, thousands are
    // grouped by commas, and at most one decimal follows.
    static const QRegularExpression form(QStringLiteral("^ \\(([0-9,]+(?:\\.[0-9])?)M Free\\)$"));
    if (!label.startsWith(ui::text::kDriveOut)) return false;
    const auto shown = form.match(label.mid(ui::text::kDriveOut.size()));
    const auto now = form.match(core::Free_Make(drive));
    // A drive without a readable figure fails here, so a caption standing alone never counts as
    // showing free space.
    if (!shown.hasMatch() || !now.hasMatch()) return false;
    const double a = shown.captured(1).remove(u',').toDouble();
    const double b = now.captured(1).remove(u',').toDouble();
    // The margin is one percent of the fresh reading plus 1. With 50,000M free the two may differ
    // by 501M; on a nearly full disk the added 1 still leaves room for rounding.
    return std::abs(a - b) <= 0.01 * b + 1;
}

} // namespace

// The dialog tests each build their own folders, settings and dialog, so no slot relies on what
// another left behind. The layout rule is checked apart from them, as plain arithmetic on a design
// and a client size. Most dialog tests follow one path: set the stored values, show the dialog,
// drive its controls, then compare both the controls and the settings in env.bas.
class DefaultTest : public QObject {
    Q_OBJECT

    // Drive T: holding "here" (the current folder), "in\sub" and "out"; S: a second drive; R: a drive that
    // is mapped but not ready (its folder is missing).
    struct Fixture {
        // Members are built in the order written and destroyed in reverse, and the order matters:
        // S: must exist before its path goes into the mapping, the folders before the current
        // folder moves there, and the settings before the dialog that refers to them.
        test::TempDrive second{'S'};
        std::string sRoot = second.root().string();
        // The extra mapping gives S: the second drive's folder and points R: at a folder that does
        // not exist, which makes R: known but not ready.
        test::TempDrive drive{'T', "S=" + sRoot + ";R=/nonexistent-quillmark-drive"};
        // A member only so that the folders are created between the construction of the drive and
        // that of cwd; the value itself carries no information.
        bool made = [this] {
            drive.mkdir("here");
            drive.mkdir("in/sub");
            drive.mkdir("out");
            return true;
        }();
        CurrentFolder cwd{drive.host("here")};
        test::DialogEnv env;
        test::ScriptedPrompt prompt;
        FrmDefault d{env.ctx};

        // Both the object name and the type must match. A miss ends the whole test program through
        // qFatal, so callers use the result without a null check.
        template <class W> W* get(const char* name) {
            auto* w = d.findChild<W*>(QString::fromLatin1(name));
            if (!w) qFatal("no control %s", name);
            return w;
        }
        QPushButton* ok() { return get<QPushButton>("btnOk"); }
        FolderList* dirIn() { return get<FolderList>("dlbDirIn"); }
        FolderList* dirOut() { return get<FolderList>("dlbDirOut"); }
        // Tries a label first and falls back to a line edit, so one call serves captions and path
        // boxes alike.
        QString text(const char* name) {
            if (auto* l = d.findChild<QLabel*>(QString::fromLatin1(name))) return l->text();
            return get<QLineEdit>(name)->text();
        }
        // Tests set env.bas before calling this, since showing is what loads the stored folders.
        // Waiting for the active window matters for the later focus and key checks. It returns
        // void because QVERIFY leaves the function with a plain return.
        void open() {
            d.show();
            QVERIFY(QTest::qWaitForWindowActive(&d));
        }
    };

private slots:
    // In the regular rows each half is cw / 2, rounded half to even. A list is 240 narrower than
    // its half and a label 600 narrower; the folder list is ch - 1995 high, and each button starts
    // 1215 left of its right-hand neighbour's start or of the client edge.
    void layoutRule_data() {
        QTest::addColumn<double>("cw");
        QTest::addColumn<double>("ch");
        // pnlLeft.width, pnlRight.left, list width, label width, folder list top/height, text box top,
        // btnOk.left, btnCancel.left
        QTest::addColumn<QList<int>>("expected");
        // 6045 / 2 = 3022.5 goes to the even 3022, so the list is 3022 - 240 = 2782 and the label
        // 3022 - 600 = 2422. The folder list is 4155 - 1995 = 2160 high, and the buttons start at
        // 6045 - 1215 = 4830 and 4830 - 1215 = 3615.
        QTest::newRow("as designed") << 6045.0 << 4155.0
                                     << QList<int>{3022, 3022, 2782, 2422, 905, 2160, 3115, 4830, 3615};
        // 3000.5 goes down to 3000. Together with the next row this tells half-to-even apart from
        // always rounding up or always cutting off.
        QTest::newRow("odd half rounds to even")
            << 6001.0 << 4155.0 << QList<int>{3000, 3000, 2760, 2400, 905, 2160, 3115, 4786, 3571};
        // 3001.5 goes up to 3002, the even neighbour.
        QTest::newRow("odd half rounds up to even")
            << 6003.0 << 4155.0 << QList<int>{3002, 3002, 2762, 2402, 905, 2160, 3115, 4788, 3573};
        QTest::newRow("stored default size")
            << 4880.0 << 4880.0 << QList<int>{2440, 2440, 2200, 1840, 905, 2885, 3840, 3665, 2450};
        // The half is 240, so the list would be 240 - 240 = 0 wide and the label negative; both
        // get fixed widths instead. The first button would start at 480 - 1215 = -735 and gets a
        // fixed place too, while the panels still take the halves.
        QTest::newRow("too narrow for lists")
            << 480.0 << 4155.0 << QList<int>{240, 240, 2775, 2415, 905, 2160, 3115, 4800, 3585};
        // 1500 - 1995 is negative, so the folder list and the text box get fixed vertical values,
        // while the widths still follow the rule.
        QTest::newRow("too low for the folder lists")
            << 6045.0 << 1500.0 << QList<int>{3022, 3022, 2782, 2422, 1320, 1605, 3000, 4830, 3615};
        // With a height of 500, below the 615 of the strip, the vertical values expected are those
        // of the 4155 row, not those of the 1500 row.
        QTest::newRow("lower than the strip")
            << 6045.0 << 500.0 << QList<int>{3022, 3022, 2782, 2422, 905, 2160, 3115, 4830, 3615};
        // The first button just fits at 1300 - 1215 = 85. The second would start at 85 - 1215 =
        // -1130, so it alone gets a fixed place.
        QTest::newRow("buttons would not fit")
            << 1300.0 << 4155.0 << QList<int>{650, 650, 410, 50, 905, 2160, 3115, 85, 3600};
    }
    void layoutRule() {
        QFETCH(double, cw);
        QFETCH(double, ch);
        QFETCH(QList<int>, expected);
        // A pure call: no window is involved, so sizes that a window manager might refuse can be
        // tested.
        const DefaultLayout l = ui::defaultLayout(ui::defaultDesign(), cw, ch);
        const QList<int> got{l.pnlLeft.width,     l.pnlRight.left, l.dlbDirOut.width,
                             l.lblDriveOut.width, l.dlbDirIn.top,  l.dlbDirIn.height,
                             l.txbDirOutPath.top, l.btnOk.left,    l.btnCancel.left};
        QCOMPARE(got, expected);
        // Both halves alike; the strip along the bottom at the full width.
        QCOMPARE(l.pnlRight.width, l.pnlLeft.width);
        QCOMPARE(l.dlbDriveIn.width, l.dlbDirOut.width);
        QCOMPARE(l.txbDirInPath.top, l.txbDirOutPath.top);
        QCOMPARE(l.pnlDown.width, qRound(cw));
        // The strip hangs 615 above the bottom edge even when that makes its top negative, as with
        // the height of 500.
        QCOMPARE(l.pnlDown.top, qRound(ch) - 615);
    }

    void firstRunShowsTheCurrentFolderUnchanged() {
        Fixture f;
        f.open();
        // The setting has no closing backslash while dirInSel() below has one; the dialog must
        // still see the same folder and report no change.
        QCOMPARE(f.env.bas.Dir_In, f.drive.win("here"));
        QVERIFY(f.get<QCheckBox>("cbxDriveIn")->isChecked());
        QVERIFY(f.get<QCheckBox>("cbxDriveOut")->isChecked());
        QCOMPARE(f.dirIn()->path(), f.drive.win("here"));
        QCOMPARE(f.dirOut()->path(), f.drive.win("here"));
        QCOMPARE(f.get<ui::DriveList>("dlbDriveOut")->drive(), QStringLiteral("t:"));
        QCOMPARE(f.d.dirInSel(), f.drive.win("here\\"));
        QCOMPARE(f.text("txbDirOutPath"), f.drive.win("here\\"));
        QVERIFY(!f.d.changed());
        QVERIFY(!f.ok()->isEnabled());
        QCOMPARE(f.text("lblDirIn"), QStringLiteral("圧縮ﾌｧｲﾙ格納ﾌｫﾙﾀﾞ名"));
        QCOMPARE(f.text("lblDirOut"), QStringLiteral("自己解凍ﾌｧｲﾙ格納ﾌｫﾙﾀﾞ名"));
        QCOMPARE(f.d.windowTitle(), QStringLiteral("Default"));
        QCOMPARE(f.d.property("helpNumber").toInt(), 9000);
    }

    void storedFoldersAreShownSpelledAsStored() {
        Fixture f;
        f.env.bas.Dir_In = f.drive.win("IN\\SUB\\");
        // Upper case on purpose. The list has to find the folder and report it as it is spelled on
        // disk, "in\sub", and neither the case nor the closing backslash may count as a change.
        f.env.bas.Dir_Out = QStringLiteral("s:\\");
        f.env.bas.Dir_Out_Yuko = false;
        f.open();
        QCOMPARE(f.dirIn()->path(), f.drive.win("in\\sub"));
        QCOMPARE(f.d.dirInSel(), f.drive.win("in\\sub\\"));
        QCOMPARE(f.d.dirOutSel(), QStringLiteral("S:\\")); // a root: exactly one backslash
        QCOMPARE(f.get<ui::DriveList>("dlbDriveOut")->drive(), QStringLiteral("s:"));
        QVERIFY(!f.ok()->isEnabled());
        // Dir_Out_Yuko is false, so the whole output side is disabled, yet its drive and folder
        // were still loaded above.
        for (const char* n : {"lblDriveOut", "dlbDriveOut", "lblDirOut", "dlbDirOut", "txbDirOutPath"})
            QVERIFY2(!f.get<QWidget>(n)->isEnabled(), n);
        for (const char* n : {"lblDriveIn", "dlbDriveIn", "lblDirIn", "dlbDirIn", "txbDirInPath"})
            QVERIFY2(f.get<QWidget>(n)->isEnabled(), n);
    }

    // Four ways for a stored folder to be unusable: Q: is not mapped, R: is mapped to a missing
    // folder, T:\removed was never created, and the last has no text at all.
    void unavailableFolderFallsBackToTheCurrentFolder_data() {
        QTest::addColumn<QString>("dirOut");
        QTest::newRow("drive that does not exist") << "Q:\\gone\\";
        QTest::newRow("drive not ready") << "R:\\data\\";
        QTest::newRow("folder removed") << "T:\\removed\\";
        QTest::newRow("empty text") << "";
    }
    void unavailableFolderFallsBackToTheCurrentFolder() {
        QFETCH(QString, dirOut);
        Fixture f;
        f.env.bas.Dir_In = f.drive.win("in");
        f.env.bas.Dir_Out = dirOut;
        f.open();
        QCOMPARE(f.dirOut()->path(), f.drive.win("here"));
        QCOMPARE(f.get<ui::DriveList>("dlbDriveOut")->drive(), QStringLiteral("t:"));
        QCOMPARE(f.dirIn()->path(), f.drive.win("in"));
        // The fallback differs from what is stored, so it counts as a change without any user
        // action, and the user can save it at once.
        QVERIFY(f.d.changed());
        QVERIFY(f.ok()->isEnabled());
        f.ok()->click();
        QVERIFY(!f.d.isVisible());
        QCOMPARE(f.env.bas.Dir_Out, f.drive.win("here\\"));
        // The input folder was stored without a closing backslash and comes back with one: saving
        // writes both sides in the dialog's own form.
        QCOMPARE(f.env.bas.Dir_In, f.drive.win("in\\"));
        QVERIFY(f.prompt.messages.isEmpty());
    }

    void keysChooseFoldersAndARootHasOneBackslash() {
        Fixture f;
        f.env.bas.Dir_In = f.drive.win("in");
        f.open();
        f.dirIn()->setFocus();
        // "in" holds only "sub", so index 0 is that folder; setting the index selects it, and the
        // Enter that follows opens it.
        f.dirIn()->setListIndex(0); // "sub"
        QTest::keyClick(f.dirIn(), Qt::Key_Return);
        QCOMPARE(f.dirIn()->path(), f.drive.win("in\\sub"));
        QVERIFY(f.ok()->isEnabled()); // Enter in a list opens, and never presses "設定"
        QVERIFY(f.d.isVisible());
        QTest::keyClick(f.dirIn(), Qt::Key_Backspace);
        QCOMPARE(f.dirIn()->path(), f.drive.win("in"));
        QTest::keyClick(f.dirIn(), Qt::Key_Backspace);
        // A folder gets a backslash added, but "T:\" already ends in one and must not become
        // "T:\\".
        QCOMPARE(f.d.dirInSel(), QStringLiteral("T:\\"));
        QCOMPARE(f.text("txbDirInPath"), QStringLiteral("T:\\"));
        // Enter in a drive list moves to the folder list of its side.
        f.get<ui::DriveList>("dlbDriveOut")->setFocus();
        // The drive stays the same here; Enter only moves the focus, which is why Dir_Out is still
        // "here" when saved below.
        QTest::keyClick(f.get<ui::DriveList>("dlbDriveOut"), Qt::Key_Return);
        QVERIFY(f.dirOut()->hasFocus());
        QVERIFY(f.d.isVisible());
        f.ok()->click();
        QCOMPARE(f.env.bas.Dir_In, QStringLiteral("T:\\"));
        QCOMPARE(f.env.bas.Dir_Out, f.drive.win("here\\"));
    }

    void uncheckingDisablesTheSideButKeepsItsFolder() {
        Fixture f;
        f.env.bas.Dir_In = f.drive.win("in\\sub");
        f.open();
        QTest::mouseClick(f.get<QCheckBox>("cbxDriveIn"), Qt::LeftButton);
        for (const char* n : {"lblDriveIn", "dlbDriveIn", "lblDirIn", "dlbDirIn", "txbDirInPath"})
            QVERIFY2(!f.get<QWidget>(n)->isEnabled(), n);
        // The folder must survive the unchecking, because saving writes it along with the cleared
        // flag.
        QCOMPARE(f.dirIn()->path(), f.drive.win("in\\sub"));
        QVERIFY(f.ok()->isEnabled());
        f.ok()->click();
        QCOMPARE(f.env.bas.Dir_In_Yuko, false);
        QCOMPARE(f.env.bas.Dir_Out_Yuko, true);
        QCOMPARE(f.env.bas.Dir_In, f.drive.win("in\\sub\\"));
    }

    void unreadableDriveSpringsBackWithoutAMessage() {
        Fixture f;
        f.open();
        auto* drives = f.get<ui::DriveList>("dlbDriveIn");
        // The drive that is not ready is still offered in the list, so a user can pick it; that is
        // the case tested here.
        const int r = drives->findText(QStringLiteral("r:"));
        QVERIFY(r >= 0);
        drives->setCurrentIndex(r);
        QCOMPARE(drives->drive(), QStringLiteral("t:"));
        QCOMPARE(f.dirIn()->path(), f.drive.win("here"));
        // Drive and folder are back where they were, yet the button is enabled: the attempt itself
        // counts as a change.
        QVERIFY(f.ok()->isEnabled());
        QVERIFY(f.prompt.messages.isEmpty());
    }

    void freeSpaceFigureIsOnScreenAtTheDefaultSize() {
        Fixture f;
        f.open();
        QLabel* label = f.get<QLabel>("lblDriveOut");
        // At the stored default size of 5000 twips, the caption with the drive's figure is wider than the
        // label may be.
        QVERIFY(showsFreeSpaceOf(label->text(), QStringLiteral("t:")));
        const QString caption = label->text();
        // The precondition of this test: in the label's own font the caption does not fit on one
        // line. Without it the checks below would prove nothing about fitting.
        QVERIFY(QFontMetrics(label->font()).horizontalAdvance(caption) > label->contentsRect().width());
        const QWidget* panel = label->parentWidget();
        QVERIFY(label->geometry().right() < panel->width());
        // The font used for drawing may differ from label->font(), so the widths are measured with
        // this one.
        const QFont drawn = ui::captionFont(label);
        // Every line as drawn (the figure may have a line of its own) fits the label.
        int widest = 0;
        for (const QString& line : ui::captionLines(label))
            widest = std::max(widest, QFontMetrics(drawn).horizontalAdvance(line));
        // Joined with spaces, the drawn lines give back the full text, so nothing was cut off to
        // make it fit.
        QCOMPARE(ui::captionLines(label).join(u' '), label->text());
        QVERIFY2(widest <= label->contentsRect().width(), qPrintable(QString("%1 %2 %3 %4 %5")
                                                                         .arg(widest)
                                                                         .arg(label->contentsRect().width())
                                                                         .arg(drawn.pointSizeF())
                                                                         .arg(drawn.stretch())
                                                                         .arg(label->text())));
        // Fitting by shrinking has a floor of 6 points.
        QVERIFY2(drawn.pointSizeF() >= 6, qPrintable(QString::number(drawn.pointSizeF())));
        // The caption and the font stay as set.
        QVERIFY(caption.startsWith(QStringLiteral("自己解凍ﾌｧｲﾙ格納ﾄﾞﾗｲﾌﾞ名 (")));
        QCOMPARE(label->font(), f.get<QLabel>("lblDriveIn")->font());
    }

    void outputDriveLabelShowsFreeSpace() {
        Fixture f;
        f.open();
        QVERIFY2(showsFreeSpaceOf(f.text("lblDriveOut"), QStringLiteral("t:")),
                 qPrintable(f.text("lblDriveOut")));
        QCOMPARE(f.text("lblDriveIn"), QStringLiteral("圧縮ﾌｧｲﾙ格納ﾄﾞﾗｲﾌﾞ名"));
        // The new drive starts at its root here, and the label has to follow the drive.
        f.get<ui::DriveList>("dlbDriveOut")->setDrive(QStringLiteral("s:"));
        QCOMPARE(f.dirOut()->path(), QStringLiteral("S:\\"));
        QVERIFY2(showsFreeSpaceOf(f.text("lblDriveOut"), QStringLiteral("s:")),
                 qPrintable(f.text("lblDriveOut")));
        // A drive that is not ready: the label is set again after the spring back.
        f.get<ui::DriveList>("dlbDriveOut")->setDrive(QStringLiteral("r:"));
        QCOMPARE(f.get<ui::DriveList>("dlbDriveOut")->drive(), QStringLiteral("s:"));
        QVERIFY2(showsFreeSpaceOf(f.text("lblDriveOut"), QStringLiteral("s:")),
                 qPrintable(f.text("lblDriveOut")));
        // Only the output side carries a figure; changing the input drive leaves its caption bare.
        f.get<ui::DriveList>("dlbDriveIn")->setDrive(QStringLiteral("s:"));
        QCOMPARE(f.text("lblDriveIn"), QStringLiteral("圧縮ﾌｧｲﾙ格納ﾄﾞﾗｲﾌﾞ名"));
    }

    // A drive whose free space cannot be read shows the caption alone; moving to it and back rewrites the
    // label each time.
    void driveChangeRewritesTheFreeSpace() {
        if (!std::filesystem::is_directory("/proc/self") || !core::Free_Make("p:").isEmpty())
            QM_QSKIP("needs /proc, whose file system reports no free space");
        // Built by hand and not from Fixture, because P: has to be in the drive mapping. The order
        // is the same: folder, current folder, settings, dialog.
        test::TempDrive drive{'T', "P=/proc"};
        drive.mkdir("here");
        CurrentFolder cwd{drive.host("here")};
        test::DialogEnv env;
        FrmDefault d{env.ctx};
        d.show();
        auto* drives = d.findChild<ui::DriveList*>("dlbDriveOut");
        auto* label = d.findChild<QLabel*>("lblDriveOut");
        QVERIFY(showsFreeSpaceOf(label->text(), QStringLiteral("t:")));
        drives->setDrive(QStringLiteral("p:"));
        QCOMPARE(d.findChild<FolderList*>("dlbDirOut")->path(), QStringLiteral("P:\\"));
        // An exact comparison, so not even a leftover space or bracket of the previous figure may
        // remain.
        QCOMPARE(label->text(), ui::text::kDriveOut);
        drives->setDrive(QStringLiteral("t:"));
        QVERIFY2(showsFreeSpaceOf(label->text(), QStringLiteral("t:")), qPrintable(label->text()));
    }

    void escapeCancelsAndEnterOnACheckBoxPressesNothing() {
        Fixture f;
        f.open();
        auto* box = f.get<QCheckBox>("cbxDriveOut");
        QTest::mouseClick(box, Qt::LeftButton);
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Return);
        QVERIFY(f.d.isVisible());
        // The click changed only the check box; the setting waits for "設定".
        QCOMPARE(f.env.bas.Dir_Out_Yuko, true);
        QTest::keyClick(box, Qt::Key_Escape);
        QVERIFY(!f.d.isVisible());
        QCOMPARE(f.env.bas.Dir_Out_Yuko, true);
        // Shown again: the stored state, unchanged.
        f.open();
        // The same dialog object is shown again, so box is still valid. Showing reloads the stored
        // values, which undoes the click that Escape dropped.
        QVERIFY(box->isChecked());
        QVERIFY(!f.ok()->isEnabled());
    }

    void wideningKeepsHalvesEqualAndButtonsRight() {
        Fixture f;
        f.open();
        const qreal dpi = f.d.logicalDpiX();
        // Converting to whole pixels loses a fraction, so the expected values below start from the
        // client width the dialog reports and not from 9000.
        f.d.resize(ui::twipsToPx(9000, dpi), ui::twipsToPx(6000, dpi));
        const DefaultLayout l = f.d.layout();
        const int half = ui::roundHalfEven(f.d.clientWidthTwips() / 2);
        QCOMPARE(l.pnlLeft.width, half);
        QCOMPARE(l.pnlRight.width, half);
        QCOMPARE(l.dlbDirIn.width, half - 240);
        QCOMPARE(l.txbDirOutPath.width, half - 240);
        QCOMPARE(l.txbDirInPath.top + l.txbDirInPath.height, l.pnlLeft.height - 50);
        QCOMPARE(l.btnOk.left + l.btnOk.width, l.pnlDown.width - 120);
        QCOMPARE(l.btnCancel.left + l.btnCancel.width, l.btnOk.left - 120);
        // Ties the computed twips to the real widget: the layout must also have been applied.
        QCOMPARE(f.dirOut()->geometry(), ui::toPixels(l.dlbDirOut, f.dirOut()));
        // Shrunk until the folder lists would have no height: the vertical layout stays.
        f.d.resize(f.d.width(), ui::twipsToPx(1500, dpi));
        // The dialog keeps the heights from its last workable size, here the 6000 one, and does
        // not return to those of the design.
        QCOMPARE(f.d.layout().dlbDirIn.height, l.dlbDirIn.height);
        QCOMPARE(f.d.layout().txbDirInPath.top, l.txbDirInPath.top);
    }

    void tabOrderAndFont() {
        Fixture f;
        f.env.bas.Font_Size = 9;
        f.open();
        // The order runs down the input side, then the output side, then the buttons; the path
        // boxes come last.
        QCOMPARE(test::focusOrder(&f.d, f.get<QWidget>("cbxDriveIn")),
                 (QStringList{"cbxDriveIn", "dlbDriveIn", "dlbDirIn", "cbxDriveOut", "dlbDriveOut",
                              "dlbDirOut", "btnOk", "btnCancel", "txbDirInPath", "txbDirOutPath"}));
        for (const char* n : {"pnlLeft", "lblDriveIn", "dlbDriveIn", "lblDirIn", "dlbDirIn", "txbDirInPath",
                              "pnlRight", "lblDriveOut", "lblDirOut", "dlbDriveOut", "dlbDirOut",
                              "txbDirOutPath", "pnlDown", "btnOk", "btnCancel"})
            QCOMPARE(f.get<QWidget>(n)->font().pointSize(), 9);
    }

    void placementFirstRunAndRoundTrip() {
        test::TempDrive drive('T');
        test::DialogEnv env;
        {
            // The inner block ends this Dialogs object while env keeps the store, so the second
            // one below can learn the placement only from there.
            ui::Dialogs dialogs(env.ctx);
            ui::Form* d = dialogs.open(ui::Dialogs::Kind::Default);
            QCOMPARE(d->leftTwips(), 100.0f);
            QCOMPARE(d->topTwips(), 100.0f);
            QCOMPARE(d->widthTwips(), 5000.0f);
            QCOMPARE(d->heightTwips(), 5000.0f);
            // Opening alone writes nothing; the values are saved by unloadAll().
            QVERIFY(!env.store.has("Default_Left"));
            d->move(20, 30);
            d->resize(d->width() + 60, d->height() + 90);
            dialogs.unloadAll();
        }
        // Compares the whole list, so each key is written once and in this order.
        QCOMPARE(env.store.saved,
                 (QStringList{"Default_Left", "Default_Top", "Default_Width", "Default_Height"}));
        const double perPx = 1440.0 / QApplication::primaryScreen()->logicalDotsPerInchX();
        QCOMPARE(env.store.value("Default_Left").toDouble(), 20 * perPx);
        // At 96 dpi a pixel is 15 twips: 5000 / 15 rounds to 333 pixels, plus 60 makes 393, stored
        // as 5895. The first size therefore passes through whole pixels before it is saved.
        QCOMPARE(env.store.value("Default_Width").toDouble(), (qRound(5000 / perPx) + 60) * perPx);
        ui::Dialogs dialogs(env.ctx);
        ui::Form* d = dialogs.open(ui::Dialogs::Kind::Default);
        QCOMPARE(d->pos(), QPoint(20, 30));
        QCOMPARE(d->widthTwips(), env.store.value("Default_Width").toFloat());
        QCOMPARE(d->heightTwips(), env.store.value("Default_Height").toFloat());
    }
};

QTEST_MAIN(DefaultTest)
#include "default_test.moc"
