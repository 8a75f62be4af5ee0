// The new folder dialog on a real temporary drive: the base folder shown, the folder made and chosen,
// the refusals and failures with their messages, the keys, the resize rule and the placement.
#include "dialog_env.h"
#include "dialogs.h"
#include "frm_mkdir.h"
#include "readable.h"
#include "scripted_prompt.h"
#include "temp_drive.h"
#include "texts.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <filesystem>

using namespace qm;
using ui::FrmMkdir;
using ui::MkdirLayout;
using ui::TwipsRect;
namespace fs = std::filesystem;

namespace {

// Names only, without the path. The iterator gives no fixed order and leaves out "." and "..", so
// the sort is what lets callers compare the result with a literal list. A folder that does not
// exist makes the iterator throw.
QStringList entries(const fs::path& folder) {
    QStringList names;
    for (const auto& e : fs::directory_iterator(folder))
        names << QString::fromStdString(e.path().filename());
    names.sort();
    return names;
}

} // namespace

// QtTest runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the test of the same name. Tests that open a dialog build their own drive, store and dialog,
// so folders and settings made in one do not reach the next.
class MkdirTest : public QObject {
    Q_OBJECT

    // One dialog on drive T: with the output folder T:\out (holding the folder "old").
    struct Fixture {
        // Declaration order matters: d is built last from env.ctx and destroyed first, so the
        // drive, store, hooks and prompt outlive it. The constructor body sets the output folder
        // after d exists, which works because the dialog reads it on showing.
        test::TempDrive drive{'T'};
        test::DialogEnv env;
        test::ScriptedPrompt prompt;
        FrmMkdir d{env.ctx};
        Fixture() {
            drive.mkdir("out/old");
            env.hooks.output = drive.win("out");
        }
        QLineEdit* name() { return d.findChild<QLineEdit*>("tbxMkdir"); }
        QPushButton* ok() { return d.findChild<QPushButton*>("btnOk"); }
        QPushButton* cancel() { return d.findChild<QPushButton*>("btnCancel"); }
        // findChild looks up the object name and gives null when nothing matches, so these strings
        // must follow the names set in the dialog.
        QString label(const char* n) { return d.findChild<QLabel*>(QString::fromLatin1(n))->text(); }
        void open() {
            d.show();
            // A widget reports hasFocus only in the active window, so the focus checks after
            // open() depend on this wait.
            QVERIFY(QTest::qWaitForWindowActive(&d));
        }
        // Typed key by key, as the user types (any characters, not only those on the keyboard).
        void type(const QString& text) {
            for (QChar c : text) {
                // The key code is 0 and only the text is filled in. The line edit inserts the
                // event's text, so Japanese characters need no key mapping.
                QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
                QApplication::sendEvent(name(), &press);
            }
        }
    };

private slots:
    // The expected numbers follow from a 120 twip margin at the right edge and a 120 twip gap
    // between the buttons. A value that comes out at zero or less is dropped and the designed one
    // stays.
    void layoutRule_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("tbxWidth");
        QTest::addColumn<int>("okLeft");
        QTest::addColumn<int>("cancelLeft");
        // Designed: tbx 2640/1815, ok 3360/1095, cancel 2160/1095; the base-folder label's left is 2640.
        QTest::newRow("as designed") << 4575 << 1815 << 3360 << 2145;
        // Box 6000 - 2640 - 120 = 3240, OK 6000 - 120 - 1095 = 4785, Cancel 4785 - 120 - 1095 =
        // 3570.
        QTest::newRow("wider") << 6000 << 3240 << 4785 << 3570;
        QTest::newRow("stored default width") << 4000 << 1240 << 2785 << 1570;
        // The box would get 2760 - 2640 - 120 = 0, so it keeps 1815, while both buttons still
        // move.
        QTest::newRow("too narrow for the name box") << 2760 << 1815 << 1545 << 330;
        // OK lands at 1185, which would put Cancel at 1185 - 1215 = -30, so Cancel stays at its
        // designed 2160.
        QTest::newRow("cancel would not fit") << 2400 << 1815 << 1185 << 2160;
        // OK would land at exactly 0 and so stays at 3360. Cancel is placed from where OK ends up,
        // 3360 - 1215 = 2145, not from its own designed left.
        QTest::newRow("no room for ok") << 1215 << 1815 << 3360 << 2145;
        // OK at 1 is still accepted, which fixes the limit as greater than zero. Cancel would be
        // negative and stays at 2160.
        QTest::newRow("one twip more") << 1216 << 1815 << 1 << 2160;
    }
    void layoutRule() {
        QFETCH(int, width);
        QFETCH(int, tbxWidth);
        QFETCH(int, okLeft);
        QFETCH(int, cancelLeft);
        // Rectangles are left, top, width, height in twips. The last argument below is the
        // base-folder label's left, which here equals the name box's left.
        const MkdirLayout designed{{2640, 480, 1815, 270}, {3360, 120, 1095, 375}, {2160, 120, 1095, 375}};
        const MkdirLayout l = ui::mkdirLayout(designed, width, 2640);
        QCOMPARE(l.tbxMkdir, (TwipsRect{2640, 480, tbxWidth, 270}));
        QCOMPARE(l.btnOk, (TwipsRect{okLeft, 120, 1095, 375}));
        QCOMPARE(l.btnCancel, (TwipsRect{cancelLeft, 120, 1095, 375}));
    }

    void loadSetsCaptionsAndPlacementDefaults() {
        Fixture f;
        // Before load() the label still holds its design-time text; loading replaces it.
        QCOMPARE(f.label("lblMkdirGen"), ui::text::kMkdirGenDesign);
        f.d.load();
        QCOMPARE(f.label("lblMkdirGen"), QStringLiteral("自己解凍ﾌｧｲﾙ格納ﾌｫﾙﾀﾞ:"));
        QCOMPARE(f.label("lblMkdirName"), QStringLiteral("作成ﾌｫﾙﾀﾞ名："));
        QCOMPARE(f.d.windowTitle(), QStringLiteral("Mkdir"));
        QCOMPARE(f.d.property("helpNumber").toInt(), 11000);
        // The temporary store has no saved placement, so these are the defaults.
        QCOMPARE(f.d.leftTwips(), 100.0f);
        QCOMPARE(f.d.topTwips(), 100.0f);
        QCOMPARE(f.d.widthTwips(), 4000.0f);
        // The outer height: the designed client area and the frame.
        QCOMPARE(f.d.loadHeight(), qRound(f.d.frameGeometry().height() * 1440.0 / f.d.logicalDpiY()));
        // The client height stays at the designed 1575 twips, 105 pixels at 96 dpi, whatever the
        // default width does.
        QCOMPARE(f.d.height(), ui::twipsToPx(1575, f.d.logicalDpiY()));
        QCOMPARE(f.ok()->text(), QStringLiteral("実行"));
        QCOMPARE(f.cancel()->text(), QStringLiteral("ｷｬﾝｾﾙ"));
    }

    void showingTakesTheOutputFolderShortened() {
        Fixture f;
        f.drive.mkdir("one/two/three/four");
        f.env.hooks.output = f.drive.win("ONE\\two\\three\\four"); // spelled as the disk stores it
        f.open();
        QCOMPARE(f.d.genDir(), QStringLiteral("T:\\one\\two\\three\\four"));
        // The shortening affects only the label; genDir() keeps the full path.
        QCOMPARE(f.label("lblMkdirGenDir"), QStringLiteral("T:\\one\\...\\three\\four"));
        // The base-folder label widens to its text as drawn from its designed place, never narrower than
        // designed, and never past the dialog's edge.
        auto* genDir = f.d.findChild<QLabel*>("lblMkdirGenDir");
        QVERIFY(genDir->width() >=
                QFontMetrics(ui::captionFont(genDir)).horizontalAdvance(ui::captionLines(genDir).first()));
        QVERIFY(genDir->geometry().right() < f.d.width());
        QVERIFY(ui::captionLines(genDir).first().endsWith(QStringLiteral("\\four")));
        QCOMPARE(f.d.twips(genDir).left, 2640);
        QCOMPARE(f.d.twips(genDir).top, 120);
        QCOMPARE(f.d.twips(genDir).height, 180);
        QVERIFY(f.d.twips(genDir).width > 1020);
        QVERIFY(!f.ok()->isEnabled());
        QVERIFY(f.name()->hasFocus());
        f.type("abc");
        QVERIFY(f.ok()->isEnabled());
        // Cancel hides the dialog without destroying it, so the second open() shows the same
        // object. It has to read the output folder again, shrink the label to its designed 1020
        // and clear the typed name.
        f.cancel()->click();
        QVERIFY(!f.d.isVisible());
        f.env.hooks.output = f.drive.win("out");
        f.open();
        QCOMPARE(f.label("lblMkdirGenDir"), QStringLiteral("T:\\out"));
        QCOMPARE(f.d.twips(genDir).width, 1020);
        QCOMPARE(f.name()->text(), QString());
        QVERIFY(!f.ok()->isEnabled());
        QVERIFY(f.prompt.messages.isEmpty());
    }

    void enterCreatesTheFolderAndMakesItTheOutputFolder() {
        Fixture f;
        f.open();
        f.type("新しい");
        QTest::keyClick(f.name(), Qt::Key_Return);
        QVERIFY(!f.d.isVisible());
        // Success hides the dialog but leaves it loaded.
        QVERIFY(f.d.isLoaded());
        QVERIFY(fs::is_directory(f.drive.host("out/新しい")));
        // The list comparison also fixes the order: the new folder is made current before
        // Path_Check runs.
        QCOMPARE(f.env.hooks.calls,
                 (QStringList{"setOutputFolder " + f.drive.win("out\\新しい"), "Path_Check"}));
        QVERIFY(f.prompt.messages.isEmpty());
    }

    void trailingBackslashIsDropped() {
        Fixture f;
        f.open();
        f.type("made\\");
        f.ok()->click();
        QVERIFY(fs::is_directory(f.drive.host("out/made")));
        // The full listing shows that exactly one folder was added, with no stray character in its
        // name.
        QCOMPARE(entries(f.drive.host("out")), (QStringList{"made", "old"}));
        QCOMPARE(f.env.hooks.output, f.drive.win("out\\made"));
    }

    void refusedNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        const QString yen = QStringLiteral("フォルダ名には￥は使用できません");
        const QString slash = QStringLiteral("フォルダ名には／は使用できません");
        QTest::newRow("two names joined") << "a\\b" << yen;
        QTest::newRow("leading backslash") << "\\a" << yen;
        // Only one trailing backslash is dropped, so one remains here and the name is refused.
        QTest::newRow("two trailing backslashes") << "a\\\\" << yen;
        // With both separators present, the backslash message wins.
        QTest::newRow("backslash and slash") << "a\\b/c" << yen;
        QTest::newRow("slash") << "a/b" << slash;
        QTest::newRow("trailing slash") << "a/" << slash;
        // The slash is reported ahead of the dots; the ".." message is for a name that is ".." as
        // a whole.
        QTest::newRow("climbing by slashes") << "../../escape" << slash;
        QTest::newRow("parent") << ".." << QStringLiteral("「..」はフォルダ名に使用できません");
        // The trailing backslash goes first, leaving "..", so the message is about the dots and
        // not the backslash.
        QTest::newRow("parent with backslash")
            << "..\\" << QStringLiteral("「..」はフォルダ名に使用できません");
        QTest::newRow("the base itself") << "." << QStringLiteral("「.」はフォルダ名に使用できません");
        QTest::newRow("the base with backslash")
            << ".\\" << QStringLiteral("「.」はフォルダ名に使用できません");
    }
    void refusedNames() {
        QFETCH(QString, name);
        QFETCH(QString, message);
        Fixture f;
        f.open();
        // Taken before the click so that a folder made beside "out" instead of inside it would
        // show up.
        const QStringList outside = entries(f.drive.root());
        f.type(name);
        f.ok()->click();
        QCOMPARE(f.prompt.messages, QStringList{message});
        // A refused name leaves the dialog open with the text and focus in place, so the user can
        // correct it. A failed creation, tested further down, closes it.
        QVERIFY(f.d.isVisible());
        QCOMPARE(f.name()->text(), name);
        QVERIFY(f.name()->hasFocus());
        QCOMPARE(entries(f.drive.host("out")), QStringList{"old"});
        QCOMPARE(entries(f.drive.root()), outside);
        QVERIFY(f.env.hooks.calls.isEmpty());
    }

    // Dots are refused only when the whole name is "." or "..". Anything longer goes to the file
    // system unchanged, including a trailing dot.
    void namesWithDotsAreMade_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("two dots inside") << "a..b";
        QTest::newRow("three dots") << "...";
        QTest::newRow("leading dots") << "..a";
        QTest::newRow("trailing dot") << "a.";
    }
    void namesWithDotsAreMade() {
        QFETCH(QString, name);
        Fixture f;
        f.open();
        f.type(name);
        f.ok()->click();
        QVERIFY(f.prompt.messages.isEmpty());
        QVERIFY(fs::is_directory(f.drive.host("out/" + name.toStdString())));
        QCOMPARE(f.env.hooks.output, f.drive.win("out\\" + name.toStdString()));
        QVERIFY(!f.d.isVisible());
    }

    void nameTheFileSystemRefusesIsNotMade() {
        Fixture f;
        f.open();
        f.type(QString(300, u'x')); // longer than a name may be
        f.ok()->click();
        QCOMPARE(f.prompt.messages, QStringList{QStringLiteral("ﾌｫﾙﾀﾞは作成できませんでした。")});
        // The name passed the dialog's own checks and failed at creation, so the message is the
        // general one and the dialog closes.
        QVERIFY(!f.d.isVisible());
        QCOMPARE(entries(f.drive.host("out")), QStringList{"old"});
        QVERIFY(f.env.hooks.calls.isEmpty());
    }

    void existingFolderIsNotMade() {
        Fixture f;
        f.open();
        f.type("OLD"); // another letter case names the same folder
        f.ok()->click();
        // An existing folder counts as a failure and is not chosen as the output folder, so no
        // hook is called.
        QCOMPARE(f.prompt.messages, QStringList{QStringLiteral("ﾌｫﾙﾀﾞは作成できませんでした。")});
        QVERIFY(!f.d.isVisible());
        QVERIFY(f.env.hooks.calls.isEmpty());
        QCOMPARE(f.env.hooks.output, f.drive.win("out"));
    }

    // Dropping the trailing backslash leaves an empty name, so the target is the base folder
    // itself. That gives the creation failure and not the backslash refusal.
    void loneBackslashNamesTheBaseWhichExists() {
        Fixture f;
        f.open();
        f.type("\\");
        f.ok()->click();
        QCOMPARE(f.prompt.messages, QStringList{QStringLiteral("ﾌｫﾙﾀﾞは作成できませんでした。")});
        QVERIFY(f.env.hooks.calls.isEmpty());
    }

    void baseFolderGoneMeanwhile() {
        Fixture f;
        f.open();
        fs::remove_all(f.drive.host("out"));
        f.type("x");
        f.ok()->click();
        QCOMPARE(f.prompt.messages, QStringList{QStringLiteral("ﾌｫﾙﾀﾞは作成できませんでした。")});
        // Only the last folder is made; a missing base is not created again along the way.
        QVERIFY(!fs::exists(f.drive.host("out")));
        QVERIFY(!f.d.isVisible());
    }

    void unresolvableOutputFolderCreatesNothing() {
        Fixture f;
        f.env.hooks.output = f.drive.win("missing");
        f.open();
        // A folder that cannot be resolved leaves genDir() empty. The root listing is compared
        // afterwards to show that "x" was not made on the drive root instead.
        QCOMPARE(f.d.genDir(), QString());
        const QStringList before = entries(f.drive.root());
        f.type("x");
        f.ok()->click();
        QCOMPARE(f.prompt.messages, QStringList{QStringLiteral("ﾌｫﾙﾀﾞは作成できませんでした。")});
        QCOMPARE(entries(f.drive.root()), before);
        QVERIFY(f.env.hooks.calls.isEmpty());
    }

    // "T:\" already ends in a backslash, while "T:\out" needs one added before the name. The
    // result must be "T:\top" in both the folder made and the path handed on.
    void driveRootGetsNoDoubledBackslash() {
        Fixture f;
        f.env.hooks.output = QStringLiteral("t:\\");
        f.open();
        QCOMPARE(f.d.genDir(), QStringLiteral("T:\\"));
        f.type("top");
        f.ok()->click();
        QVERIFY(fs::is_directory(f.drive.host("top")));
        QCOMPARE(f.env.hooks.output, QStringLiteral("T:\\top"));
    }

    void emptyNameCannotBeSubmitted() {
        Fixture f;
        f.open();
        // With OK disabled, Return must do nothing. The second round checks that deleting the last
        // character disables it again.
        QTest::keyClick(f.name(), Qt::Key_Return);
        QVERIFY(f.d.isVisible());
        f.type("a");
        QTest::keyClick(f.name(), Qt::Key_Backspace);
        QVERIFY(!f.ok()->isEnabled());
        QTest::keyClick(f.name(), Qt::Key_Return);
        QVERIFY(f.d.isVisible());
        QCOMPARE(entries(f.drive.host("out")), QStringList{"old"});
    }

    void escapeClosesWithoutCreating() {
        Fixture f;
        f.open();
        f.type("never");
        QTest::keyClick(f.name(), Qt::Key_Escape);
        QVERIFY(!f.d.isVisible());
        QVERIFY(f.d.isLoaded());
        QCOMPARE(entries(f.drive.host("out")), QStringList{"old"});
        QVERIFY(f.env.hooks.calls.isEmpty());
        // Escape hides like Cancel, and no placement is written.
        QVERIFY(!f.env.store.has("Mkdir_Left"));
    }

    void wideningStretchesAndHeightIsHeld() {
        Fixture f;
        f.open();
        const qreal dpi = f.d.logicalDpiX();
        const int h = f.d.height();
        f.d.resize(ui::twipsToPx(6000, dpi), h + 40);
        QCOMPARE(f.d.height(), h);
        // Read back from the dialog because 6000 twips need not be a whole number of pixels. At 96
        // dpi they are exactly 400.
        const int w = ui::roundHalfEven(f.d.clientWidthTwips());
        QCOMPARE(f.d.twips(f.name()), (TwipsRect{2640, 480, w - 2640 - 120, 270}));
        QCOMPARE(f.d.twips(f.ok()).left, w - 120 - 1095);
        QCOMPARE(f.d.twips(f.cancel()).left, w - 120 - 1095 - 120 - 1095);
        QCOMPARE(f.ok()->geometry(), ui::toPixels(f.d.twips(f.ok()), f.ok()));
        // Measured in pixels across the nested panel, OK's right edge keeps the 120 twip margin, 8
        // pixels at 96 dpi.
        QCOMPARE(f.ok()->mapTo(&f.d, QPoint(f.ok()->width(), 0)).x(), f.d.width() - ui::twipsToPx(120, dpi));
    }

    void tabOrderAndFont() {
        Fixture f;
        // The dialog is already built at this point, so the font size has to be picked up when it
        // loads or shows.
        f.env.bas.Font_Size = 9;
        f.open();
        // The name is empty and OK therefore disabled, yet it is listed: focusOrder tests
        // visibility and focus policy, not whether a control is enabled.
        QCOMPARE(test::focusOrder(&f.d, f.name()), (QStringList{"tbxMkdir", "btnCancel", "btnOk"}));
        for (const char* n : {"pnlMkdirUp", "tbxMkdir", "lblMkdirGenDir", "lblMkdirName", "lblMkdirGen",
                              "pnlMkdirDown", "btnOk", "btnCancel"})
            QCOMPARE(f.d.findChild<QWidget*>(QString::fromLatin1(n))->font().pointSize(), 9);
    }

    // Closing with the close box writes the place; the next showing loads it there. Hiding writes nothing.
    void closeBoxPlacementRoundTrip() {
        test::TempDrive drive('T');
        drive.mkdir("out");
        test::DialogEnv env;
        env.hooks.output = drive.win("out");
        ui::Dialogs dialogs(env.ctx);
        // dialogs.show() returns only once the dialog is gone from the screen, so the steps are
        // queued first and run inside its event loop. The same holds for the second showing.
        QTimer::singleShot(0, [&] {
            auto* d = dialogs.form(ui::Dialogs::Kind::Mkdir);
            d->move(50, 70);
            d->resize(d->width() + 30, d->height());
            d->close();
        });
        dialogs.show(ui::Dialogs::Kind::Mkdir);
        // The close box unloads the form, so the next showing builds a new one that must take its
        // place from the store.
        QCOMPARE(dialogs.form(ui::Dialogs::Kind::Mkdir), nullptr);
        // Twips per pixel, 15 at 96 dpi, so the position 50, 70 is stored as 750 and 1050.
        const double perPx = 1440.0 / QApplication::primaryScreen()->logicalDotsPerInchX();
        QCOMPARE(env.store.value("Mkdir_Left").toDouble(), 50 * perPx);
        QCOMPARE(env.store.value("Mkdir_Top").toDouble(), 70 * perPx);
        const float width = env.store.value("Mkdir_Width").toFloat();
        QVERIFY(width > 4000.0f);
        // The height is fixed by the dialog, so it is not stored.
        QVERIFY(!env.store.has("Mkdir_Height"));
        QPoint pos;
        float seenWidth = 0;
        QTimer::singleShot(0, [&] {
            auto* d = dialogs.form(ui::Dialogs::Kind::Mkdir);
            pos = d->pos();
            seenWidth = d->widthTwips();
            d->findChild<QPushButton*>("btnCancel")->click();
        });
        dialogs.show(ui::Dialogs::Kind::Mkdir);
        QCOMPARE(pos, QPoint(50, 70));
        QCOMPARE(seenWidth, width);
        env.store.saved.clear();
        // Cancel only hid the form, so it still exists here, unlike after the close box.
        QVERIFY(dialogs.form(ui::Dialogs::Kind::Mkdir));
        QVERIFY(env.store.saved.isEmpty());
    }
};

// Supplies main() with an application object. The moc output is included below because a class
// with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(MkdirTest)
#include "mkdir_test.moc"
