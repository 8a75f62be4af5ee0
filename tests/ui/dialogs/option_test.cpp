// The options dialog with its real widgets: what showing sets, what changes mark it changed, what "設定"
// and "ｷｬﾝｾﾙ" store, the library rules, the keys, placement, font, positions and tab order.
#include "dialog_env.h"
#include "dialogs.h"
#include "frm_option.h"
#include "prerequisite.h"
#include "texts.h"

#include <QCheckBox>
#include <QFontInfo>
#include <QPushButton>
#include <QtTest>

using namespace qm;
using ui::FrmOption;

// Wherever a case has both, the DialogEnv is declared ahead of the dialog, because destroying a
// loaded dialog still writes its placement into env.store.
class OptionTest : public QObject {
    Q_OBJECT

    static QCheckBox* box(FrmOption& d, const char* name) {
        auto* b = d.findChild<QCheckBox*>(QString::fromLatin1(name));
        // Ends the whole run on a wrong object name, so callers can use the result without a null
        // test.
        if (!b) qFatal("no check box %s", name);
        return b;
    }
    static QPushButton* button(FrmOption& d, const char* name) {
        auto* b = d.findChild<QPushButton*>(QString::fromLatin1(name));
        if (!b) qFatal("no button %s", name);
        return b;
    }
    // Clicks 4 pixels from the left edge at half height, where a check box has its indicator. A
    // check box reacts only on its indicator and caption, so the centre of a wide box with a short
    // caption could miss. Push buttons accept the same point.
    static void click(QAbstractButton* b) {
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(4, b->height() / 2));
    }
    // Boxes of an absent library are disabled and ignore the mouse, so cases that click them pass
    // true. Call it before the dialog is shown.
    static void libraries(test::DialogEnv& env, bool lzh, bool cab) {
        env.bas.lzh.dllExist = lzh;
        env.bas.cab.dllExist = cab;
    }

private slots:
    // Only a full check turns a setting on; the grayed state falls to False. The way back knows
    // two results, so gray does not survive a round trip.
    void checkAndBoolMake_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("boolean");
        QTest::newRow("checked is True") << int(Qt::Checked) << true;
        QTest::newRow("unchecked is False") << int(Qt::Unchecked) << false;
        QTest::newRow("grayed is False") << int(Qt::PartiallyChecked) << false;
    }
    void checkAndBoolMake() {
        QFETCH(int, state);
        QFETCH(bool, boolean);
        QCOMPARE(ui::Bool_Make(Qt::CheckState(state)), boolean);
        QCOMPARE(ui::Check_Make(true), Qt::Checked);
        QCOMPARE(ui::Check_Make(false), Qt::Unchecked);
    }

    // Settings opposite to the design state make a box that showing forgot to set fail here.
    // Setting the boxes from code must not count as a change, or ok would be enabled before the
    // user did anything.
    void showingSetsBoxesAndLeavesOkDisabled() {
        test::DialogEnv env;
        libraries(env, true, true);
        auto& s = env.bas;
        s.lzh.handled = false; // all differ from the design state
        s.cab.handled = true;
        s.lzh.exe = true;
        s.lzh.x = true;
        s.lzh.lha = true;
        s.cab.exe = true;
        s.UCase = false;
        s.Nozoku = true;
        FrmOption d(env.ctx);
        d.show();
        QVERIFY(!d.changed());
        QVERIFY(!button(d, "btnOk")->isEnabled());
        QCOMPARE(box(d, "ckbLZH")->checkState(), Qt::Unchecked);
        QCOMPARE(box(d, "ckbCAB")->checkState(), Qt::Checked);
        QCOMPARE(box(d, "ckbLZH_EXE")->checkState(), Qt::Checked);
        QCOMPARE(box(d, "ckbLZH_X")->checkState(), Qt::Checked);
        QCOMPARE(box(d, "ckbLZH_LHA")->checkState(), Qt::Checked);
        QCOMPARE(box(d, "ckbCAB_EXE")->checkState(), Qt::Checked);
        QCOMPARE(box(d, "ckbUCase")->checkState(), Qt::Unchecked);
        QCOMPARE(box(d, "ckbNozoku")->checkState(), Qt::Checked);
    }

    // ckbCAB_EXE is left out because it is not shown even with CAB checked, so a user could not
    // click it. The initial-values button counts as a change too.
    void anyClickEnablesOk_data() {
        QTest::addColumn<QString>("control");
        for (const char* n :
             {"ckbLZH", "ckbLZH_EXE", "ckbLZH_X", "ckbLZH_LHA", "ckbCAB", "ckbUCase", "ckbNozoku", "btnInit"})
            QTest::newRow(n) << QString::fromLatin1(n);
    }
    void anyClickEnablesOk() {
        QFETCH(QString, control);
        test::DialogEnv env;
        libraries(env, true, true);
        FrmOption d(env.ctx);
        d.show();
        QVERIFY(!button(d, "btnOk")->isEnabled());
        auto* b = d.findChild<QAbstractButton*>(control);
        QVERIFY(b && b->isVisible());
        click(b);
        QVERIFY(d.changed());
        QVERIFY(button(d, "btnOk")->isEnabled());
    }

    // Hiding an extension box must not touch its value. With x stored as true, showing the boxes
    // finds X still checked; it is unchecked, then LZH is switched off again. Ok stores handled as
    // false, as it began, and x as false, although the box is hidden at that moment.
    void lzhExtensionBoxesFollowLzh() {
        test::DialogEnv env;
        libraries(env, true, true);
        env.bas.lzh.handled = false;
        env.bas.lzh.x = true;
        FrmOption d(env.ctx);
        d.show();
        const char* ext[] = {"ckbLZH_EXE", "ckbLZH_X", "ckbLZH_LHA"};
        for (const char* n : ext)
            QVERIFY2(!box(d, n)->isVisible(), n);
        click(box(d, "ckbLZH"));
        for (const char* n : ext)
            QVERIFY2(box(d, n)->isVisible(), n);
        QCOMPARE(box(d, "ckbLZH_X")->checkState(), Qt::Checked); // kept while hidden
        click(box(d, "ckbLZH_X"));                               // now unchecked
        click(box(d, "ckbLZH"));
        for (const char* n : ext)
            QVERIFY2(!box(d, n)->isVisible(), n);
        click(button(d, "btnOk"));
        QVERIFY(!d.isVisible());
        QCOMPARE(env.bas.lzh.handled, false);
        QCOMPARE(env.bas.lzh.x, false); // the hidden box's value is stored
    }

    void cabExtensionBoxIsNeverShown() {
        test::DialogEnv env;
        libraries(env, true, true);
        FrmOption d(env.ctx);
        d.show();
        QVERIFY(!box(d, "ckbCAB_EXE")->isVisible());
        // CAB handling starts off, so this click turns it on, which would reveal the box if it
        // followed CAB the way the LZH boxes follow theirs.
        click(box(d, "ckbCAB"));
        QCOMPARE(box(d, "ckbCAB")->checkState(), Qt::Checked);
        QVERIFY(!box(d, "ckbCAB_EXE")->isVisible());
    }

    // The initial-values button changes only the boxes; settings are written by ok. Cancel
    // therefore has nothing to undo, and the next showing reads the settings afresh, drops the
    // abandoned checks and clears the changed state.
    void initThenCancelStoresNothing() {
        test::DialogEnv env;
        libraries(env, true, true);
        env.bas.lzh.handled = false;
        env.bas.UCase = false;
        const auto before = env.bas.lzh;
        FrmOption d(env.ctx);
        d.show();
        click(button(d, "btnInit"));
        QCOMPARE(box(d, "ckbLZH")->checkState(), Qt::Checked);
        click(button(d, "btnCancel"));
        QVERIFY(!d.isVisible());
        QCOMPARE(env.bas.lzh.handled, before.handled);
        QCOMPARE(env.bas.UCase, false);
        QVERIFY(env.hooks.calls.isEmpty());
        d.show(); // the next showing displays the stored settings again
        QCOMPARE(box(d, "ckbLZH")->checkState(), Qt::Unchecked);
        QCOMPARE(box(d, "ckbUCase")->checkState(), Qt::Unchecked);
        QVERIFY(!button(d, "btnOk")->isEnabled());
    }

    // The initial values are a set of their own: Nozoku is false with an empty store but true
    // after the button. The CAB and LHA settings are turned on first, so that the button is seen
    // switching them off.
    void initChecksNozokuUnlikeTheStoreDefault() {
        test::DialogEnv env; // an empty store: the defaults
        libraries(env, true, true);
        QCOMPARE(env.bas.Nozoku, false);
        env.bas.cab.handled = true;
        env.bas.cab.exe = true;
        env.bas.lzh.lha = true;
        FrmOption d(env.ctx);
        d.show();
        click(button(d, "btnInit"));
        QCOMPARE(box(d, "ckbNozoku")->checkState(), Qt::Checked);
        click(button(d, "btnOk"));
        QCOMPARE(env.bas.Nozoku, true);
        QCOMPARE(env.bas.lzh.handled, true);
        QCOMPARE(env.bas.UCase, true);
        QCOMPARE(env.bas.cab.handled, false);
        QCOMPARE(env.bas.cab.exe, false); // the only way it changes
        QCOMPARE(env.bas.lzh.lha, false);
        QCOMPARE(env.hooks.calls, (QStringList{"Pattern_Make", "Clear_Cbx"}));
    }

    // The hidden box carries cab.exe from showing to storing, so true must come back as true even
    // when CAB itself is clicked.
    void cabExeIsStoredAsRead() {
        test::DialogEnv env;
        libraries(env, true, true);
        env.bas.cab.exe = true;
        FrmOption d(env.ctx);
        d.show();
        click(box(d, "ckbUCase"));
        click(box(d, "ckbCAB"));
        click(button(d, "btnOk"));
        QCOMPARE(env.bas.cab.exe, true);
        QCOMPARE(env.bas.cab.handled, true);
        QCOMPARE(env.bas.UCase, false);
    }

    // The changed state is a latch, not a comparison with the stored values: two clicks bring
    // UCase back to true, yet ok is still enabled and runs both hooks.
    void acceptingAChangeBackStillClearsTheMainWindow() {
        test::DialogEnv env;
        libraries(env, true, true);
        FrmOption d(env.ctx);
        d.show();
        click(box(d, "ckbUCase"));
        click(box(d, "ckbUCase"));
        click(button(d, "btnOk"));
        QCOMPARE(env.bas.UCase, true);
        QCOMPARE(env.hooks.calls, (QStringList{"Pattern_Make", "Clear_Cbx"}));
    }

    void okWithoutChangeTouchesNothing() {
        test::DialogEnv env;
        libraries(env, true, true);
        FrmOption d(env.ctx);
        d.show();
        // The box was filled while UCase was true and still shows that, so a store would write
        // true back over this false and give itself away.
        env.bas.UCase = false;       // would be overwritten by a store
        button(d, "btnOk")->click(); // disabled: a click from code does nothing either
        QVERIFY(d.isVisible());
        QVERIFY(env.hooks.calls.isEmpty());
        QCOMPARE(env.bas.UCase, false);
    }

    void missingLibraryDisablesItsBoxes_data() {
        QTest::addColumn<bool>("lzh");
        QTest::addColumn<bool>("cab");
        QTest::newRow("both") << true << true;
        QTest::newRow("no UNLHA32.DLL") << false << true;
        QTest::newRow("no CAB32.DLL") << true << false;
        QTest::newRow("neither") << false << false;
    }
    // Each library governs its own boxes: without LZH its four are disabled while ckbCAB follows
    // the other flag. ckbCAB_EXE, ckbUCase and ckbNozoku stay enabled in all four rows, ckbCAB_EXE
    // even when CAB is missing.
    void missingLibraryDisablesItsBoxes() {
        QFETCH(bool, lzh);
        QFETCH(bool, cab);
        test::DialogEnv env;
        libraries(env, lzh, cab);
        env.bas.cab.handled = true;
        env.bas.lzh.exe = true;
        FrmOption d(env.ctx);
        d.show();
        for (const char* n : {"ckbLZH", "ckbLZH_EXE", "ckbLZH_X", "ckbLZH_LHA"})
            QCOMPARE(box(d, n)->isEnabled(), lzh);
        QCOMPARE(box(d, "ckbCAB")->isEnabled(), cab);
        for (const char* n : {"ckbCAB_EXE", "ckbUCase", "ckbNozoku"})
            QVERIFY2(box(d, n)->isEnabled(), n);
        // Disabled boxes still show the stored values, and "設定" stores them unchanged.
        QCOMPARE(box(d, "ckbCAB")->checkState(), Qt::Checked);
        QCOMPARE(box(d, "ckbLZH_EXE")->checkState(), Qt::Checked);
        // Nozoku depends on no library, so in each row this click can mark the dialog changed;
        // without it ok would stay disabled and nothing would be stored.
        click(box(d, "ckbNozoku"));
        click(button(d, "btnOk"));
        QCOMPARE(env.bas.cab.handled, true);
        QCOMPARE(env.bas.lzh.exe, true);
        QCOMPARE(env.bas.lzh.handled, true);
        QCOMPARE(env.bas.Nozoku, true);
    }

    // This dialog has no button that Return or Escape presses from elsewhere, unlike the new
    // folder dialog. UCase stays true in the settings although its box is already unchecked, since
    // only ok stores it.
    void enterOnACheckBoxAndEscapePressNothing() {
        test::DialogEnv env;
        libraries(env, true, true);
        FrmOption d(env.ctx);
        d.show();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        click(box(d, "ckbUCase")); // changed, so "設定" could be pressed
        box(d, "ckbUCase")->setFocus();
        QTest::keyClick(box(d, "ckbUCase"), Qt::Key_Return);
        QTest::keyClick(box(d, "ckbUCase"), Qt::Key_Enter);
        QTest::keyClick(&d, Qt::Key_Escape);
        QVERIFY(d.isVisible());
        QVERIFY(env.hooks.calls.isEmpty());
        QCOMPARE(env.bas.UCase, true);
        // A focused button is pressed by Enter.
        button(d, "btnOk")->setFocus();
        QTest::keyClick(button(d, "btnOk"), Qt::Key_Return);
        QVERIFY(!d.isVisible());
        QCOMPARE(env.bas.UCase, false);
    }

    void placementFirstRunWrittenOnUnloadReadOnLoad() {
        test::DialogEnv env;
        {
            // The inner scope ends the first Dialogs before the second is built, so the position
            // can pass between them only through env.store.
            ui::Dialogs dialogs(env.ctx);
            ui::Form* d = dialogs.open(ui::Dialogs::Kind::Option);
            QCOMPARE(d->leftTwips(), 100.0f);
            QCOMPARE(d->topTwips(), 100.0f);
            d->show();
            // 100 twips are 6.67 pixels at 96 dpi, so the window stands at pixel 7 while
            // leftTwips() still gives 100, not the 105 that 7 pixels would make.
            QCOMPARE(d->pos(), QPoint(qRound(100 * d->logicalDpiX() / 1440.0),
                                      qRound(100 * d->logicalDpiY() / 1440.0)));
            d->move(40, 60);
            d->findChild<QPushButton*>("btnCancel")->click();
            QVERIFY(!d->isVisible());
            QVERIFY(!env.store.has("Option_Left")); // hiding writes nothing
            dialogs.unloadAll();
            QCOMPARE(dialogs.form(ui::Dialogs::Kind::Option), nullptr);
        }
        // At 96 dpi this is 15, so the move to 40, 60 is stored as 600 and 900 twips.
        const double perPx = 1440.0 / QApplication::primaryScreen()->logicalDotsPerInchX();
        QCOMPARE(env.store.value("Option_Left").toDouble(), 40 * perPx);
        QCOMPARE(env.store.value("Option_Top").toDouble(), 60 * perPx);
        ui::Dialogs dialogs(env.ctx);
        ui::Form* d = dialogs.open(ui::Dialogs::Kind::Option);
        QCOMPARE(d->leftTwips(), float(40 * perPx));
        QCOMPARE(d->pos(), QPoint(40, 60));
    }

    // Each coordinate is judged by itself: the unreadable Left falls back to 100 without
    // discarding the valid 250 for Top.
    void placementThatIsNotANumberGivesTheDefault() {
        test::DialogEnv env;
        env.store.save(core::kApp, core::kSection, "Option_Left", "left");
        env.store.save(core::kApp, core::kSection, "Option_Top", "250");
        FrmOption d(env.ctx);
        d.load();
        QCOMPARE(d.leftTwips(), 100.0f);
        QCOMPARE(d.topTwips(), 250.0f);
    }

    // The destructor stores the placement only if load() ran; showing is not required. At 96 dpi
    // the 12 pixels become 180 twips.
    void destroyingALoadedDialogUnloadsIt() {
        test::DialogEnv env;
        {
            FrmOption d(env.ctx);
            d.load();
            d.move(12, 34);
        }
        const double perPx = 1440.0 / QApplication::primaryScreen()->logicalDotsPerInchX();
        QCOMPARE(env.store.value("Option_Left").toDouble(), 12 * perPx);
        // Emptied so that whatever the dialog that is not loaded might write would stand out.
        env.store.saved.clear();
        { FrmOption never(env.ctx); } // never loaded: nothing written
        QVERIFY(env.store.saved.isEmpty());
    }

    void closeBoxUnloadsAndWritesPlacement() {
        test::DialogEnv env;
        FrmOption d(env.ctx);
        d.show();
        QVERIFY(d.isLoaded());
        d.close();
        QVERIFY(!d.isLoaded());
        // The unmoved dialog writes back the exact 100 it loaded, not a value recomputed from its
        // rounded pixel position, so opening and closing does not make it drift.
        QCOMPARE(env.store.value("Option_Left"), QStringLiteral("100"));
        QCOMPARE(env.store.value("Option_Top"), QStringLiteral("100"));
        QVERIFY(!env.store.saved.contains("Lzh")); // no check box is stored by unloading
    }

    void fontOnTheListedControls() {
        test::DialogEnv env;
        env.bas.Font_Size = 9;
        env.bas.Font_Bold = true;
        FrmOption d(env.ctx);
        d.load();
        for (const char* n : {"ckbLZH", "ckbLZH_X", "ckbCAB_EXE", "ckbNozoku"}) {
            QCOMPARE(box(d, n)->font().pointSize(), 9);
            QVERIFY(box(d, n)->font().bold());
        }
        for (const char* n : {"btnCancel", "btnInit", "btnOk"})
            QCOMPARE(button(d, n)->font().pointSize(), 9);
        // Sizes and weight are checked before this point and hold without the font. The family
        // needs it installed, because QFontInfo tells which font is really used, while font()
        // tells only what was asked for.
        if (!test::haveMincho())
            QM_QSKIP("IPAMincho is not installed (scripts/setup installs fonts-ipafont-mincho)");
        QCOMPARE(QFontInfo(box(d, "ckbLZH")->font()).family(), QStringLiteral("IPAMincho"));
    }

    // Nothing is loaded or shown here, so captions, sizes and the help number must be in place
    // once the constructor returns. At 96 dpi the 3915 by 3150 twips are 261 by 210 pixels.
    void captionsPositionsAndHelpNumber() {
        test::DialogEnv env;
        FrmOption d(env.ctx);
        QCOMPARE(d.windowTitle(), QStringLiteral("Option"));
        QCOMPARE(d.property("helpNumber").toInt(), 10000);
        QCOMPARE(d.size(), QSize(ui::twipsToPx(3915, d.logicalDpiX()), ui::twipsToPx(3150, d.logicalDpiY())));
        struct Row {
            const char* name;
            QString caption;
            int l, t, w, h;
        };
        // The numbers are twips relative to the parent widget, as geometry() is. That is why
        // ckbCAB_EXE can stand at 120, 120 although ckbCAB is at 960: it lies inside pnlCAB, which
        // the parent checks below confirm.
        const Row rows[] = {
            {"ckbLZH", ui::text::kLzh, 120, 120, 3735, 240},
            {"ckbLZH_EXE", ".EXE", 120, 120, 1095, 240},
            {"ckbLZH_X", ".X", 1320, 120, 1095, 255},
            {"ckbLZH_LHA", ".LHA", 2520, 120, 1095, 255},
            {"ckbCAB", ui::text::kCab, 120, 960, 3735, 240},
            {"ckbCAB_EXE", ".EXE", 120, 120, 1095, 240},
            {"ckbUCase", ui::text::kUCase, 120, 1920, 3615, 240},
            {"ckbNozoku", ui::text::kNozoku, 120, 2280, 3615, 240},
            {"btnOk", "設定", 2760, 2640, 1095, 360},
            {"btnCancel", "ｷｬﾝｾﾙ", 1560, 2640, 1095, 360},
            {"btnInit", "初期値", 120, 2640, 1095, 375},
        };
        for (const Row& r : rows) {
            auto* b = d.findChild<QAbstractButton*>(QString::fromLatin1(r.name));
            QVERIFY2(b, r.name);
            QCOMPARE(b->text(), r.caption);
            QCOMPARE(b->geometry(), test::expectedPx(b, r.l, r.t, r.w, r.h));
        }
        QCOMPARE(d.findChild<QFrame*>("pnlLZH")->parentWidget()->objectName(), QStringLiteral("pnlOption"));
        QCOMPARE(box(d, "ckbLZH_X")->parentWidget()->objectName(), QStringLiteral("pnlLZH"));
        QCOMPARE(box(d, "ckbCAB_EXE")->parentWidget()->objectName(), QStringLiteral("pnlCAB"));
        QCOMPARE(d.findChild<QFrame*>("pnlOption")->geometry(), test::expectedPx(&d, 0, 0, 3915, 3135));
    }

    // The order is not the one on screen: ckbNozoku comes last, after the buttons below it.
    // ckbCAB_EXE is absent, while btnOk is listed even though it is disabled right after showing.
    void tabOrder() {
        test::DialogEnv env;
        libraries(env, true, true);
        FrmOption d(env.ctx);
        d.show();
        QCOMPARE(test::focusOrder(&d, box(d, "ckbLZH")),
                 (QStringList{"ckbLZH", "ckbLZH_EXE", "ckbLZH_X", "ckbLZH_LHA", "ckbCAB", "ckbUCase", "btnOk",
                              "btnCancel", "btnInit", "ckbNozoku"}));
    }
};

QTEST_MAIN(OptionTest)
#include "option_test.moc"
