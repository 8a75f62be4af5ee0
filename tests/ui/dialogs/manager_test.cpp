// The dialogs as the main window uses them: built on first use, kept between uses, unloaded together in
// a fixed order, and built afresh (with the font of that moment) after unloading.
#include "dialog_env.h"
#include "dialogs.h"
#include "temp_drive.h"

#include <QCheckBox>
#include <QPushButton>
#include <QtTest>

using namespace qm;
using Kind = ui::Dialogs::Kind;

// Tests the manager that owns the dialogs, across all four kinds. form() only looks a dialog up
// and gives null when it is not loaded, open() loads it and returns it, and show() runs it until
// it is closed. Cancelling keeps the object; unloadAll() or destroying the manager saves
// placements and drops it. The recording store in DialogEnv reveals which keys were written and in
// what order.
class ManagerTest : public QObject {
    Q_OBJECT

private slots:
    // The number a menu command gives names the dialog that carries the same help number.
    void kindByHelpNumber() {
        test::TempDrive drive('T');
        test::DialogEnv env;
        // The folder the main window would report is set before Mkdir is opened.
        env.hooks.output = drive.win();
        ui::Dialogs dialogs(env.ctx);
        for (Kind k : {Kind::Default, Kind::Option, Kind::About, Kind::Mkdir}) {
            const int number = dialogs.open(k)->property("helpNumber").toInt();
            QCOMPARE(ui::Dialogs::kindOf(number), std::optional<Kind>(k));
        }
        // Numbers that belong to no dialog, zero included, give an empty optional and not a
        // default kind.
        QCOMPARE(ui::Dialogs::kindOf(5000), std::nullopt);
        QCOMPARE(ui::Dialogs::kindOf(0), std::nullopt);
    }

    void builtOnFirstUseAndKept() {
        test::DialogEnv env;
        ui::Dialogs dialogs(env.ctx);
        QCOMPARE(dialogs.form(Kind::Option), nullptr);
        ui::Form* first = nullptr;
        QTimer::singleShot(0, [&] {
            first = dialogs.form(Kind::Option);
            QVERIFY(first && first->isVisible() && first->isModal());
            first->findChild<QPushButton*>("btnCancel")->click();
        });
        dialogs.show(Kind::Option);
        QVERIFY(first);
        QCOMPARE(dialogs.form(Kind::Option), first);
        QVERIFY(first->isLoaded());
        QVERIFY(!first->isVisible());
    }

    void unloadAllWritesPlacementsInOrderAndDropsThem() {
        test::TempDrive drive('T');
        test::DialogEnv env;
        env.hooks.output = drive.win();
        ui::Dialogs dialogs(env.ctx);
        // Opened in the reverse of the expected saving order, so the result cannot simply follow
        // the order of opening.
        for (Kind k : {Kind::Mkdir, Kind::About, Kind::Option, Kind::Default})
            dialogs.open(k);
        env.store.saved.clear();
        dialogs.unloadAll();
        // Default saves position and size, Mkdir its position and width, and the other two their
        // position alone.
        const QStringList expected{"Default_Left", "Default_Top", "Default_Width", "Default_Height",
                                   "Option_Left",  "Option_Top",  "About_Left",    "About_Top",
                                   "Mkdir_Left",   "Mkdir_Top",   "Mkdir_Width"};
        QCOMPARE(env.store.saved, expected);
        for (Kind k : {Kind::Mkdir, Kind::About, Kind::Option, Kind::Default})
            QCOMPARE(dialogs.form(k), nullptr);
        env.store.saved.clear();
        dialogs.unloadAll(); // nothing loaded: nothing written
        QVERIFY(env.store.saved.isEmpty());
    }

    void afterUnloadingTheNextUseHasTheNewFont() {
        test::DialogEnv env;
        ui::Dialogs dialogs(env.ctx);
        // This pointer dies with the form in unloadAll(), so the check box has to be looked up
        // again afterwards.
        auto* before = dialogs.open(Kind::Option)->findChild<QCheckBox*>("ckbLZH");
        QCOMPARE(before->font().pointSize(), 10);
        env.bas.Font_Size = 8;
        dialogs.unloadAll();
        auto* after = dialogs.open(Kind::Option)->findChild<QCheckBox*>("ckbLZH");
        QCOMPARE(after->font().pointSize(), 8);
    }

    void onlyLoadedDialogsAreUnloadedAndADestroyedManagerUnloads() {
        test::DialogEnv env;
        {
            ui::Dialogs dialogs(env.ctx);
            dialogs.open(Kind::About);
        }
        // env outlives the inner block, so the store is still there when the manager's destructor
        // writes to it. Dialogs that were never opened leave no keys.
        QCOMPARE(env.store.saved, (QStringList{"About_Left", "About_Top"}));
    }
};

QTEST_MAIN(ManagerTest)
#include "manager_test.moc"
