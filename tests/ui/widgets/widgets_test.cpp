// The drive, folder and file lists on real folders mapped as drives.
#include "drivelist.h"
#include "filelist.h"
#include "folderlist.h"
#include "fontset.h"
#include "listselection.h"
#include "readable.h"
#include "settings.h"
#include "temp_drive.h"

#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <memory>

using namespace qm::ui;

namespace {

// The rows a selection (a signal's argument) holds, in order.
std::vector<int> selectionRows(const QVariant& v) {
    std::vector<int> rows;
    for (const QItemSelectionRange& r : v.value<QItemSelection>())
        for (int row = r.top(); row <= r.bottom(); ++row)
            rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace

class WidgetsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<qm::test::TempDrive> t;

private slots:
    void init() {
        t = std::make_unique<qm::test::TempDrive>('T', "M=/nonexistent/qm-missing-drive");
        t->mkdir("Alpha/beta/Gamma");
        t->mkdir("Alpha/Zeta");
        t->mkdir("Alpha/delta");
        t->mkdir("Alpha/.hidden");
        t->write("Alpha/file.lzh");
        t->write("Data/b.lzh");
        t->write("Data/A.LZH");
        t->write("Data/c.Cab");
        t->write("Data/notes.txt");
        t->write("Data/.dot.lzh");
        t->mkdir("Data/folder.lzh");
    }
    void cleanup() { t.reset(); }

    void driveListShowsTheMappedLetters() {
        DriveList d;
        QStringList texts;
        for (int i = 0; i < d.count(); ++i)
            texts << d.itemText(i);
        QCOMPARE(texts, (QStringList{"c:", "m:", "t:"}));
        QSignalSpy changed(&d, &DriveList::changed);
        QVERIFY(d.setDrive("T:\\Alpha\\beta"));
        QCOMPARE(d.drive(), QString("t:"));
        QCOMPARE(changed.count(), 1);
        // The same drive again, in another spelling: no change.
        QVERIFY(d.setDrive("t: [label]"));
        QCOMPARE(changed.count(), 1);
        // A drive that is mapped to a missing folder can be chosen; one that is not mapped cannot.
        QVERIFY(d.setDrive("m:"));
        QCOMPARE(changed.count(), 2);
        for (const char* bad : {"q:", "", "t", "\\\\server\\share", "1:\\"}) {
            QVERIFY2(!d.setDrive(bad), bad);
            QCOMPARE(d.drive(), QString("m:"));
        }
        QCOMPARE(changed.count(), 2);
        // The user choosing another entry is a change too.
        d.setCurrentIndex(0);
        QCOMPARE(changed.count(), 3);
        QCOMPARE(d.drive(), QString("c:"));
    }

    void driveListKeysAreReported() {
        DriveList d;
        QSignalSpy keys(&d, &DriveList::keyPress);
        QTest::keyClick(&d, Qt::Key_Return);
        QTest::keyClick(&d, Qt::Key_A);
        QCOMPARE(keys.count(), 2);
        QCOMPARE(keys[0][0].toInt(), 13);
        QCOMPARE(keys[1][0].toInt(), int('a'));
    }

    void folderListShowsChainThenSubfolders() {
        FolderList f;
        QSignalSpy changed(&f, &FolderList::changed);
        QVERIFY(f.setPath("t:\\alpha"));
        QCOMPARE(f.path(), QString("T:\\Alpha"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(f.chainCount(), 2);
        QCOMPARE(f.entryText(-2), QString("T:\\"));
        QCOMPARE(f.entryText(-1), QString("T:\\Alpha"));
        // Subfolders without regard to letter case; hidden folders and files are not listed.
        QCOMPARE(f.listCount(), 3);
        QCOMPARE(f.entryText(0), QString("T:\\Alpha\\beta"));
        QCOMPARE(f.entryText(1), QString("T:\\Alpha\\delta"));
        QCOMPARE(f.entryText(2), QString("T:\\Alpha\\Zeta"));
        QCOMPARE(f.entryText(3), QString());
        QCOMPARE(f.entryText(-3), QString());
        // The current folder is highlighted after opening it.
        QCOMPARE(f.listIndex(), -1);
        f.setListIndex(1);
        QCOMPARE(f.listIndex(), 1);

        QVERIFY(f.setPath("T:\\Alpha\\beta\\gamma\\"));
        QCOMPARE(f.path(), QString("T:\\Alpha\\beta\\Gamma"));
        QCOMPARE(f.chainCount(), 4);
        QCOMPARE(f.entryText(-3), QString("T:\\Alpha"));
        QCOMPARE(f.listCount(), 0);
        QCOMPARE(changed.count(), 2);
        // The folder shown again: re-read, no change.
        QVERIFY(f.setPath("T:\\ALPHA\\BETA\\GAMMA"));
        QCOMPARE(changed.count(), 2);

        QVERIFY(f.setPath("T:\\"));
        QCOMPARE(f.path(), QString("T:\\"));
        QCOMPARE(f.chainCount(), 1);
        QCOMPARE(f.entryText(0), QString("T:\\Alpha"));
    }

    void folderListRefusesWhatItCannotOpen() {
        FolderList f;
        QVERIFY(f.setPath("T:\\Alpha"));
        QSignalSpy changed(&f, &FolderList::changed);
        for (const char* bad :
             {"T:\\missing", "T:\\Alpha\\file.lzh", "M:\\", "m:", "Q:\\", "Alpha", "", "\\\\srv\\x"}) {
            QVERIFY2(!f.setPath(bad), bad);
            QCOMPARE(f.path(), QString("T:\\Alpha"));
        }
        QCOMPARE(changed.count(), 0);
        QCOMPARE(f.entryText(-1), QString("T:\\Alpha"));
    }

    void folderListRemembersEachDrivesFolder() {
        qm::test::TempDrive u('U', "T=" + t->root().string());
        std::filesystem::create_directories(u.root() / "out/deep");
        FolderList f;
        // Never on U yet: the drive alone opens its root.
        QVERIFY(f.setPath("u:"));
        QCOMPARE(f.path(), QString("U:\\"));
        QVERIFY(f.setPath("U:\\out\\deep"));
        QVERIFY(f.setPath("T:\\Alpha\\beta"));
        QVERIFY(f.setPath("u: [label]"));
        QCOMPARE(f.path(), QString("U:\\out\\deep"));
        QVERIFY(f.setPath("t:"));
        QCOMPARE(f.path(), QString("T:\\Alpha\\beta"));
    }

    void folderListOpensTheRootWhenTheRememberedFolderWentAway() {
        qm::test::TempDrive u('U', "T=" + t->root().string());
        std::filesystem::create_directories(u.root() / "out/deep");
        FolderList f;
        QVERIFY(f.setPath("U:\\out\\deep"));
        QVERIFY(f.setPath("T:\\Alpha"));
        std::filesystem::remove_all(u.root() / "out");
        QSignalSpy changed(&f, &FolderList::changed);
        QVERIFY(f.setPath("u:"));
        QCOMPARE(f.path(), QString("U:\\"));
        QCOMPARE(changed.count(), 1);
        // A full path that went away is still refused: only the drive alone falls back.
        QVERIFY(!f.setPath("U:\\out"));
        // A drive that cannot be opened at all is still refused.
        QVERIFY(!f.setPath("m:"));
        QCOMPARE(f.path(), QString("U:\\"));
    }

    void folderListReadsAsATree() {
        FolderList f;
        f.resize(300, 200);
        QVERIFY(f.setPath("T:\\Alpha\\beta"));
        // Rows: T:\ (level 0), Alpha (1), beta (2, the open folder), Gamma (3, a subfolder).
        QCOMPARE(f.count(), 4);
        QCOMPARE(f.item(1)->text(), QString("Alpha"));
        QCOMPARE(f.item(3)->text(), QString("Gamma"));
        for (int row = 0; row < 4; ++row)
            QCOMPARE(f.item(row)->data(kLevelRole).toInt(), row);
        // Icon and text move right one step a level.
        int last = -1;
        for (int row = 0; row < 4; ++row) {
            const int width = f.sizeHintForIndex(f.model()->index(row, 0)).width() -
                              f.fontMetrics().horizontalAdvance(f.item(row)->text());
            QVERIFY2(width > last, qPrintable(QString::number(row)));
            last = width;
        }
        // The open folders are drawn alike, the subfolders otherwise.
        auto picture = [&f](int row) { return f.item(row)->icon().pixmap(16, 16).toImage(); };
        QCOMPARE(picture(1), picture(2));
        QVERIFY(picture(2) != picture(3));
        // The whole path by tooltip.
        QCOMPARE(f.item(3)->toolTip(), QString("T:\\Alpha\\beta\\Gamma"));
    }

    void folderListDoubleClickOpensAndRefreshReadsTheDisk() {
        FolderList f;
        f.resize(200, 300);
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        QVERIFY(f.setPath("T:\\Alpha"));
        QSignalSpy changed(&f, &FolderList::changed);
        // Double-click the parent entry (the root).
        QListWidgetItem* root = f.item(0);
        const QPoint at = f.visualItemRect(root).center();
        // A double-click is a press and release followed by a press that arrives as a double-click.
        QTest::mouseClick(f.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(f.viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(f.path(), QString("T:\\"));
        QCOMPARE(changed.count(), 1);

        t->mkdir("NewFolder");
        QCOMPARE(f.listCount(), 2); // Alpha, Data
        f.setListIndex(1);
        f.refresh();
        QCOMPARE(f.listCount(), 3);
        QCOMPARE(f.entryText(2), QString("T:\\NewFolder"));
        QCOMPARE(f.listIndex(), 1);
        QCOMPARE(changed.count(), 1);
    }

    void folderListKeysAreReportedNotActedOn() {
        FolderList f;
        QVERIFY(f.setPath("T:\\Alpha"));
        QSignalSpy keys(&f, &FolderList::keyPress);
        QTest::keyClick(&f, Qt::Key_Backspace);
        QTest::keyClick(&f, Qt::Key_Enter);
        QCOMPARE(keys.count(), 2);
        QCOMPARE(keys[0][0].toInt(), 8);
        QCOMPARE(keys[1][0].toInt(), 13);
        // The window's handlers decide what the keys do; the list itself stays.
        QCOMPARE(f.path(), QString("T:\\Alpha"));
        QCOMPARE(f.listIndex(), -1);
    }

    void fileListPatterns_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("lzh") << "*.LZH" << QStringList{"A.LZH", "b.lzh"};
        QTest::newRow("lzh and cab") << "*.LZH;*.CAB" << QStringList{"A.LZH", "b.lzh", "c.Cab"};
        QTest::newRow("single character") << "?.cab" << QStringList{"c.Cab"};
        QTest::newRow("everything") << "*.*" << QStringList{"A.LZH", "b.lzh", "c.Cab", "notes.txt"};
        QTest::newRow("nothing matches") << "abcdzyxw.___" << QStringList{};
        QTest::newRow("empty parts") << ";;*.txt;" << QStringList{"notes.txt"};
    }
    void fileListPatterns() {
        QFETCH(QString, pattern);
        QFETCH(QStringList, names);
        FileList f;
        QVERIFY(f.setFolder("t:\\data"));
        QCOMPARE(f.folder(), QString("T:\\Data"));
        f.setPattern(pattern);
        QStringList listed;
        for (int i = 0; i < f.listCount(); ++i)
            listed << f.name(i);
        QCOMPARE(listed, names);
    }

    void fileListSelectionAndRefresh() {
        FileList f;
        QVERIFY(f.setFolder("T:\\Data"));
        f.setPattern("*.lzh;*.cab");
        QCOMPARE(f.selectionMode(), QAbstractItemView::ExtendedSelection);
        f.setSelected(0, true);
        f.setSelected(2, true);
        QVERIFY(f.isSelected(0));
        QVERIFY(!f.isSelected(1));
        QVERIFY(f.isSelected(2));
        QVERIFY(!f.isSelected(7));
        QCOMPARE(f.name(-1), QString());

        t->write("Data/0first.lzh");
        std::filesystem::remove(t->host("Data/b.lzh"));
        f.refresh();
        QStringList listed;
        for (int i = 0; i < f.listCount(); ++i)
            listed << f.name(i);
        QCOMPARE(listed, (QStringList{"0first.lzh", "A.LZH", "c.Cab"}));
        QVERIFY(!f.isSelected(0));
        QVERIFY(f.isSelected(1));
        QVERIFY(f.isSelected(2));

        QVERIFY(!f.setFolder("T:\\missing"));
        QCOMPARE(f.folder(), QString("T:\\Data"));
        QCOMPARE(f.listCount(), 3);
    }

    // A refresh gives back the selection of many scattered files in one change of the selection, not one
    // change (and one walk over the selection's ranges) for each.
    void fileListRefreshReselectsInOneChange() {
        QStringList wanted;
        for (int i = 0; i < 300; ++i) {
            const QString name = QStringLiteral("%1.lzh").arg(i, 3, 10, QLatin1Char('0'));
            t->write("Many/" + name.toStdString());
            if (i % 2) wanted << name;
        }
        FileList f;
        f.setPattern("*.lzh");
        QVERIFY(f.setFolder("T:\\Many"));
        for (int i = 1; i < 300; i += 2)
            f.setSelected(i, true);
        f.setCurrentRow(7, QItemSelectionModel::NoUpdate);
        QSignalSpy changed(f.selectionModel(), &QItemSelectionModel::selectionChanged);
        f.refresh();
        // The listing read again clears the selection once; it comes back in one more change.
        QCOMPARE(changed.count(), 2);
        QStringList selected;
        for (int i = 0; i < f.listCount(); ++i)
            if (f.isSelected(i)) selected << f.name(i);
        QCOMPARE(selected, wanted);
        QCOMPARE(f.currentRow(), 7);
    }

    // Each item joins the folder list whole: no item is changed once made, so the list is never searched
    // for one (Qt looks an item up at each change, through the whole list while it is not yet there).
    // Counted as the list's change notices, at two sizes; the entries keep their paths, levels and tips.
    void folderListFillsWithoutLookingItemsUp() {
        for (int n : {300, 2400}) {
            const std::string dir = "Subs" + std::to_string(n);
            for (int i = 0; i < n; ++i)
                t->mkdir(dir + "/f" + std::to_string(i));
            FolderList f;
            f.show();
            QSignalSpy changes(f.model(), &QAbstractItemModel::dataChanged);
            QSignalSpy inserts(f.model(), &QAbstractItemModel::rowsInserted);
            QVERIFY(f.setPath(QString::fromStdString("T:\\" + dir)));
            f.refresh();
            QCOMPARE(changes.count(), 0);
            QCOMPARE(f.count(), n + 2);
            QCOMPARE(inserts.count(), 2 * (n + 2)); // one per entry, twice
            QListWidgetItem* last = f.item(f.count() - 1);
            const QString path = QString::fromStdString("T:\\" + dir + "\\") + last->text();
            QCOMPARE(last->data(Qt::UserRole).toString(), path);
            QCOMPARE(last->data(kLevelRole).toInt(), 2);
            QCOMPARE(last->toolTip(), path);
            QCOMPARE(f.item(1)->data(kLevelRole).toInt(), 1);
        }
    }

    // "Select all" (Ctrl+A) over a selection of many separate ranges, and a click that replaces it: the
    // same change reported as Qt's own selection model reports it, and Qt's comparisons of the selections
    // stay linear (its own walk is the square of the ranges: 3200 files, every other one selected, would
    // be 1600 * 1600 pairs several times over).
    void selectingAllOverAScatteredSelectionIsOnePass() {
        for (int n : {400, 3200}) {
            const std::string dir = "Files" + std::to_string(n);
            for (int i = 0; i < n; ++i)
                t->write(dir + "/" + std::to_string(100000 + i) + ".lzh");
            FileList f;
            QListWidget reference;
            reference.setSelectionMode(QAbstractItemView::ExtendedSelection);
            f.setPattern("*.lzh");
            QVERIFY(f.setFolder(QString::fromStdString("T:\\" + dir)));
            QCOMPARE(f.listCount(), n);
            for (int i = 0; i < n; ++i)
                reference.addItem(f.name(i));
            std::vector<int> everyOther;
            for (int i = 1; i < n; i += 2)
                everyOther.push_back(i);
            selectRows(&f, everyOther);
            selectRows(&reference, everyOther);
            QVERIFY(comparedRangePairs(&f) >= 0);
            // Ctrl+A, then a click on one row, each a change reported once, as the reference reports it.
            const std::vector<std::function<void(QListWidget*)>> steps = {
                [](QListWidget* l) { QTest::keyClick(l, Qt::Key_A, Qt::ControlModifier); },
                [](QListWidget* l) {
                    l->selectionModel()->select(l->model()->index(5, 0), QItemSelectionModel::ClearAndSelect);
                }};
            for (size_t step = 0; step < steps.size(); ++step) {
                if (step == 1) {
                    // Scattered again for the click.
                    selectRows(&f, everyOther);
                    selectRows(&reference, everyOther);
                }
                QSignalSpy ours(f.selectionModel(), &QItemSelectionModel::selectionChanged);
                QSignalSpy theirs(reference.selectionModel(), &QItemSelectionModel::selectionChanged);
                const qint64 before = comparedRangePairs(&f);
                steps[step](&f);
                steps[step](&reference);
                QCOMPARE(ours.count(), 1);
                QCOMPARE(theirs.count(), 1);
                QCOMPARE(selectionRows(ours[0][0]), selectionRows(theirs[0][0]));
                QCOMPARE(selectionRows(ours[0][1]), selectionRows(theirs[0][1]));
                QCOMPARE(selectedRows(&f), selectedRows(&reference));
                const qint64 pairs = comparedRangePairs(&f) - before;
                QVERIFY2(pairs <= 4 * n,
                         qPrintable(QStringLiteral("%1 files, step %2: %3 range pairs compared")
                                        .arg(n)
                                        .arg(step)
                                        .arg(pairs)));
            }
            QCOMPARE(f.selectedItems().size(), 1);
        }
    }

    // As a run deselects the entries it made, a few at each paint, in a list whose selection falls apart
    // into many ranges: the same changes as Qt's own selection model reports, the same selection at the
    // end, and no comparison of the whole selection with itself at each change (Qt's own merge splits each
    // range against each new one: the square of the ranges at every paint).
    void deselectingRowsByTheBatchIsOnePassEach() {
        for (int n : {400, 3200}) {
            QListWidget ours, reference;
            for (QListWidget* l : {&ours, &reference}) {
                l->setSelectionMode(QAbstractItemView::ExtendedSelection);
                for (int i = 0; i < n; ++i)
                    l->addItem(QString::number(i));
                l->selectAll();
            }
            selectInOnePass(&ours);
            ours.selectAll();
            QSignalSpy mine(ours.selectionModel(), &QItemSelectionModel::selectionChanged);
            QSignalSpy theirs(reference.selectionModel(), &QItemSelectionModel::selectionChanged);
            std::vector<int> made;
            for (int i = 0; i < n; i += 2) {
                made.push_back(i);
                if (made.size() < 20 && i + 2 < n) continue;
                deselectRows(&ours, made);
                deselectRows(&reference, made);
                made.clear();
            }
            QCOMPARE(selectedRows(&ours), selectedRows(&reference));
            QCOMPARE(mine.count(), theirs.count());
            for (qsizetype c = 0; c < mine.count(); ++c) {
                QCOMPARE(mine[c][0].value<QItemSelection>().size(), 0);
                QCOMPARE(selectionRows(mine[c][1]), selectionRows(theirs[c][1]));
            }
            // A few more rows selected again, the same way.
            selectRows(&ours, {0, 2, 4, 10});
            selectRows(&reference, {0, 2, 4, 10});
            QCOMPARE(selectedRows(&ours), selectedRows(&reference));
            QVERIFY2(comparedRangePairs(&ours) <= 4 * n,
                     qPrintable(QStringLiteral("%1 rows: %2 range pairs compared")
                                    .arg(n)
                                    .arg(comparedRangePairs(&ours))));
        }
    }

    void fontSetAppliesToFormAndListedControlsOnly() {
        QWidget form;
        auto* listed = new QLabel("listed", &form);
        auto* other = new QLabel("other", &form);
        QFont own("DejaVu Sans");
        own.setPointSize(7);
        other->setFont(own);
        pinFont(other);
        qm::core::BasQuillmark s;
        s.Font_Name = defaultFontName();
        s.Font_Size = 10;
        s.Font_Bold = true;
        s.Font_Italic = false;
        Font_Set(&form, {listed}, s);
        for (QWidget* w : {static_cast<QWidget*>(&form), static_cast<QWidget*>(listed)}) {
            QCOMPARE(w->font().family(), defaultFontName());
            QCOMPARE(w->font().pointSize(), 10);
            QVERIFY(w->font().bold());
            QVERIFY(!w->font().italic());
        }
        QCOMPARE(other->font().pointSize(), 7);
        QVERIFY(!other->font().bold());
        // "ＭＳ 明朝" is drawn with IPAMincho.
        QCOMPARE(QFontInfo(listed->font()).family(), QString("IPAMincho"));

        // Settings that cannot be made are skipped; the others still are.
        s.Font_Name.clear();
        s.Font_Size = 0;
        s.Font_Bold = false;
        s.Font_Italic = true;
        Font_Set(&form, {listed}, s);
        QCOMPARE(listed->font().family(), defaultFontName());
        QCOMPARE(listed->font().pointSize(), 10);
        QVERIFY(!listed->font().bold());
        QVERIFY(listed->font().italic());
    }

    void fontSetKeepsTheDesignFontForAnUnknownName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("applied");
        QTest::newRow("unknown name") << "No Such Font 12345" << 9 << 9;
        QTest::newRow("typo of the default") << "ＭＳ 明超" << 10 << 10;
        QTest::newRow("size above the range") << "ＭＳ 明朝" << 72 << 10;
        QTest::newRow("size below the range") << "ＭＳ 明朝" << 3 << 8;
    }
    void fontSetKeepsTheDesignFontForAnUnknownName() {
        QFETCH(QString, name);
        QFETCH(int, stored);
        QFETCH(int, applied);
        installFontSubstitutions();
        QWidget form;
        QFont design(defaultFontName());
        design.setPointSizeF(kDesignFontPoints);
        form.setFont(design);
        auto* label = new QLabel("ラベル", &form);
        qm::core::BasQuillmark s;
        s.Font_Name = name;
        s.Font_Size = static_cast<std::int16_t>(stored);
        Font_Set(&form, {label}, s);
        QCOMPARE(label->font().pointSize(), applied);
        // Drawn with the design font, not a sans font put in for an unknown name.
        QCOMPARE(QFontInfo(label->font()).family(), QString("IPAMincho"));
    }

    void fontNamesTheSystemKnows() {
        installFontSubstitutions();
        QVERIFY(knownFontFamily(defaultFontName()));
        QVERIFY(knownFontFamily("IPAMincho"));
        QVERIFY(knownFontFamily("ipamincho"));
        QVERIFY(!knownFontFamily("No Such Font 12345"));
        QVERIFY(!knownFontFamily(""));
    }
};

QTEST_MAIN(WidgetsTest)
#include "widgets_test.moc"
