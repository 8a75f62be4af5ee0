// The about box with its real widgets: VerMake, the library lines, its texts and its life between uses.
#include "dialog_env.h"
#include "dialogs.h"
#include "frm_about.h"
#include "texts.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace qm;
using ui::FrmAbout;

// Checks what the about box shows and how long it lives, using the real form on a fresh DialogEnv
// for each case that needs a box. Content tests set fields of env.bas first, then build FrmAbout
// and call load(), because the version lines and fonts are taken from the state at that moment.
// Lifetime tests go through ui::Dialogs, whose show() returns only once the box is gone from the
// screen, so a zero timer queued beforehand inspects and closes it from inside.
class AboutTest : public QObject {
    Q_OBJECT

    static QString label(QWidget& d, const char* name) {
        // Controls are found by object name, so renaming one in the form breaks the tests here.
        // QVERIFY cannot be used in a function that returns a value, hence qFatal, which ends the
        // whole run.
        auto* l = d.findChild<QLabel*>(QString::fromLatin1(name));
        if (!l) qFatal("no label %s", name);
        return l->text();
    }

private slots:
    // The number counts hundredths: 125 gives 1.25, and 5 gives 0.05 with the zero kept. 32767 is
    // the largest value the std::int16_t parameter can hold.
    void verMake_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("text");
        QTest::newRow("125") << 125 << "1.25";
        QTest::newRow("98") << 98 << "0.98";
        QTest::newRow("123") << 123 << "1.23";
        QTest::newRow("5") << 5 << "0.05";
        QTest::newRow("0") << 0 << "0.00";
        QTest::newRow("100") << 100 << "1.00";
        QTest::newRow("32767") << 32767 << "327.67";
    }
    void verMake() {
        QFETCH(int, version);
        QFETCH(QString, text);
        QCOMPARE(ui::VerMake(static_cast<std::int16_t>(version)), text);
    }

    // Lines fill from the top, so a lone CAB32.DLL moves up to line0. Names are padded to 13
    // characters (11 + 2 and 9 + 4), which makes both versions start in the same column.
    void libraryLines_data() {
        QTest::addColumn<bool>("lzh");
        QTest::addColumn<bool>("cab");
        QTest::addColumn<QString>("line0");
        QTest::addColumn<QString>("line1");
        QTest::newRow("both") << true << true << "UNLHA32.DLL  Ver.1.25"
                              << "CAB32.DLL    Ver.0.98";
        QTest::newRow("only CAB32.DLL") << false << true << "CAB32.DLL    Ver.0.98"
                                        << "";
        QTest::newRow("only UNLHA32.DLL") << true << false << "UNLHA32.DLL  Ver.1.25"
                                          << "";
        QTest::newRow("none") << false << false << ""
                              << "";
        // Found but not loadable: the line stays, with no version.
        QTest::newRow("UNLHA32.DLL not loadable")
            << true << true << QString::fromUtf8("UNLHA32.DLL  (読み込めません)") << "CAB32.DLL    Ver.0.98";
        QTest::newRow("CAB32.DLL not loadable")
            << false << true << QString::fromUtf8("CAB32.DLL    (読み込めません)") << "";
    }
    void libraryLines() {
        QFETCH(bool, lzh);
        QFETCH(bool, cab);
        QFETCH(QString, line0);
        QFETCH(QString, line1);
        test::DialogEnv env;
        env.bas.lzh.dllExist = lzh;
        env.bas.lzh.ver = 125;
        env.bas.cab.dllExist = cab;
        env.bas.cab.ver = 98;
        // The row's name also selects the load failure set up below. Renaming a "not loadable" row
        // without changing these prefixes would leave its library loadable.
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        if (row.startsWith("UNLHA32.DLL not")) {
            // The label shows a fixed text for a failed load; the reason in loadError does not
            // appear in it.
            env.bas.lzh.ver = 0;
            env.bas.lzh.loadError = "it has no entry point Unlha";
        }
        if (row.startsWith("CAB32.DLL not")) {
            env.bas.cab.ver = 0;
            env.bas.cab.loadError = "cannot open shared object file";
        }
        FrmAbout d(env.ctx);
        d.load();
        QCOMPARE(label(d, "lblVer0"), line0);
        QCOMPARE(label(d, "lblVer1"), line1);
    }

    void textsPositionsAndHelpNumber() {
        test::DialogEnv env;
        FrmAbout d(env.ctx);
        d.load();
        QCOMPARE(d.windowTitle(), QStringLiteral("About"));
        QCOMPARE(d.property("helpNumber").toInt(), 12000);
        QCOMPARE(label(d, "lblAboutProgName"), QStringLiteral("Quillmark for Win32"));
        QCOMPARE(label(d, "lblAboutVersion"), QStringLiteral("Ver." QUILLMARK_VERSION));
        QCOMPARE(label(d, "lblAboutTitle"), QStringLiteral("自己解凍ﾌｧｲﾙ連続作成ﾌﾟﾛｸﾞﾗﾑ"));
        QVERIFY(!label(d, "lblAboutName").isEmpty());
        auto* ok = d.findChild<QPushButton*>("btnOK");
        QCOMPARE(ok->text(), QStringLiteral("ＯＫ"));
        // Positions are in twips, 1440 to the inch. At 96 dpi one pixel is 15 twips, so this
        // button should be at 8, 128 and measure 209 by 25 pixels.
        QCOMPARE(ok->geometry(), test::expectedPx(ok, 120, 1920, 3135, 375));
        QCOMPARE(d.findChild<QLabel*>("lblVer1")->geometry(), test::expectedPx(&d, 120, 1560, 3135, 255));
        QCOMPARE(d.findChild<QLabel*>("lblAboutName")->geometry(), test::expectedPx(&d, 960, 840, 2295, 255));
        QCOMPARE(d.size(), QSize(ui::twipsToPx(3375, d.logicalDpiX()), ui::twipsToPx(2430, d.logicalDpiY())));
        QVERIFY(!d.findChild<QLabel*>("imgAbout")->pixmap().isNull());
    }

    void fontOnFormPanelButtonAndLabels() {
        test::DialogEnv env;
        // Size 8 differs from the 10 a fresh store gives, so a control that missed the font
        // setting is noticed.
        env.bas.Font_Size = 8;
        env.bas.Font_Italic = true;
        FrmAbout d(env.ctx);
        d.load();
        for (const char* n : {"lblAboutTitle", "lblAboutName", "lblAboutVersion", "lblVer0", "lblVer1",
                              "lblAboutProgName", "btnOK", "pnlAbout"}) {
            auto* w = d.findChild<QWidget*>(QString::fromLatin1(n));
            QCOMPARE(w->font().pointSize(), 8);
            QVERIFY2(w->font().italic(), n);
        }
    }

    // Opened, moved, closed with "ＯＫ", opened again: where it was left, not loaded again; the position
    // reaches the store only when the box is unloaded.
    void okHidesAndKeepsTheBoxLoaded() {
        test::DialogEnv env;
        env.bas.lzh.dllExist = true;
        env.bas.lzh.ver = 125;
        ui::Dialogs dialogs(env.ctx);
        ui::Form* first = nullptr;
        // Queued before show() because the call below blocks; the timer then fires in the box's
        // own event loop.
        QTimer::singleShot(0, [&] {
            first = dialogs.form(ui::Dialogs::Kind::About);
            QVERIFY(first && first->isVisible());
            first->move(30, 45);
            first->findChild<QPushButton*>("btnOK")->click();
        });
        dialogs.show(ui::Dialogs::Kind::About);
        QVERIFY(first && !first->isVisible());
        // The same pointer proves that the button hid the form and did not destroy it.
        QCOMPARE(dialogs.form(ui::Dialogs::Kind::About), first);
        QVERIFY(!env.store.has("About_Left"));

        env.bas.lzh.ver = 200; // a new load would show this
        QPoint seen;
        QTimer::singleShot(0, [&] {
            auto* d = dialogs.form(ui::Dialogs::Kind::About);
            seen = d->pos();
            d->findChild<QPushButton*>("btnOK")->click();
        });
        dialogs.show(ui::Dialogs::Kind::About);
        QCOMPARE(seen, QPoint(30, 45));
        QCOMPARE(label(*first, "lblVer0"), QStringLiteral("UNLHA32.DLL  Ver.1.25"));
        dialogs.unloadAll();
        // Twips per pixel: 15 at 96 dpi, so the 30 and 45 pixels become 450 and 675.
        const double perPx = 1440.0 / QApplication::primaryScreen()->logicalDotsPerInchX();
        QCOMPARE(env.store.value("About_Left").toDouble(), 30 * perPx);
        QCOMPARE(env.store.value("About_Top").toDouble(), 45 * perPx);
    }

    void closeBoxUnloadsSoTheNextShowingLoadsAgain() {
        test::DialogEnv env;
        env.bas.cab.dllExist = true;
        env.bas.cab.ver = 98;
        ui::Dialogs dialogs(env.ctx);
        QTimer::singleShot(0, [&] { dialogs.form(ui::Dialogs::Kind::About)->close(); });
        dialogs.show(ui::Dialogs::Kind::About);
        QCOMPARE(dialogs.form(ui::Dialogs::Kind::About), nullptr);
        // A box that was never moved stores its starting 100 twips exactly. Converted to whole
        // pixels and back at 96 dpi it would have become 105.
        QCOMPARE(env.store.value("About_Left"), QStringLiteral("100"));
        // A changed version tells a new load from a kept box: the line must now read 1.01, not
        // 0.98.
        env.bas.cab.ver = 101;
        QString line;
        QTimer::singleShot(0, [&] {
            line = label(*dialogs.form(ui::Dialogs::Kind::About), "lblVer0");
            dialogs.form(ui::Dialogs::Kind::About)->findChild<QPushButton*>("btnOK")->click();
        });
        dialogs.show(ui::Dialogs::Kind::About);
        QCOMPARE(line, QStringLiteral("CAB32.DLL    Ver.1.01"));
    }
};

// Supplies main() with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class lives in this source file.
QTEST_MAIN(AboutTest)
#include "about_test.moc"
