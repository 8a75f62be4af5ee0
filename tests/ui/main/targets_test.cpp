// The target list's duplicate test and reshaping: the cost of an add does not grow with the list (the
// entries are not walked), entries leave the list in one pass, and the keys follow every change of the
// list however it is made.
#include "drivelist.h"
#include "filelist.h"
#include "folderlist.h"
#include "frmmain.h"
#include "listselection.h"
#include "runlog.h"
#include "scripted_prompt.h"
#include "settings.h"
#include "targets.h"
#include "temp_drive.h"

#include <QItemSelectionModel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace qm::ui;

namespace {

QStringList texts(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

QString entry(int i) {
    return QStringLiteral("T:\\queue\\archive %1.lzh").arg(i, 4, 10, QLatin1Char('0'));
}

} // namespace

class TargetsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<qm::test::TempDrive> t;
    std::unique_ptr<qm::core::BasQuillmark> bas;
    std::unique_ptr<qm::core::RunLog> log;
    std::unique_ptr<qm::test::ScriptedPrompt> prompt;
    std::unique_ptr<FrmMain> win;

    QListWidget* list() const { return win->targetList(); }

private slots:
    void init() {
        t = std::make_unique<qm::test::TempDrive>('T');
        bas = std::make_unique<qm::core::BasQuillmark>();
        log = std::make_unique<qm::core::RunLog>();
        prompt = std::make_unique<qm::test::ScriptedPrompt>();
        win = std::make_unique<FrmMain>(*bas, *log);
    }
    void cleanup() {
        win.reset();
        prompt.reset();
        t.reset();
    }

    // Each add reads a bounded number of entries, whatever the list holds: a walk over the list per add
    // reads n²/2 entries for n adds (500,000 for the thousand the add buttons allow).
    void addsDoNotWalkTheList_data() {
        QTest::addColumn<int>("n");
        QTest::newRow("250") << 250;
        QTest::newRow("1000") << 1000;
        QTest::newRow("4000") << 4000; // the command line has no limit
    }
    void addsDoNotWalkTheList() {
        QFETCH(int, n);
        const qint64 before = win->targetReads();
        for (int i = 0; i < n; ++i)
            win->Target_Add(entry(i));
        QCOMPARE(list()->count(), n);
        const qint64 distinct = win->targetReads() - before;
        // Every entry again, in other letter cases: all refused, still without a walk.
        for (int i = 0; i < n; ++i)
            win->Target_Add(entry(i).toUpper());
        QCOMPARE(list()->count(), n);
        const qint64 all = win->targetReads() - before;
        qInfo("%d adds and %d duplicates: %lld and %lld entry reads", n, n, distinct, all);
        QVERIFY2(distinct <= 2 * qint64(n), qPrintable(QString::number(distinct)));
        QVERIFY2(all <= 2 * qint64(n), qPrintable(QString::number(all)));
    }

    // The keys follow the list whichever way it changes: entries added as plain texts (the command line),
    // taken out, cleared, renamed, and twins the command line may queue.
    void keysFollowEveryChange() {
        auto add = [&](const QString& p) {
            const int was = list()->count();
            win->Target_Add(p);
            return list()->count() > was;
        };
        list()->addItem(QStringLiteral("t:\\A\\ｘ.lzh")); // as the command line adds: not through Target_Add
        QVERIFY(!add(QStringLiteral("T:\\a\\ｘ.LZH")));   // ASCII case folds
        QVERIFY(add(QStringLiteral("T:\\a\\Ｘ.lzh")));    // full-width case does not
        delete list()->takeItem(0);
        QVERIFY(add(QStringLiteral("T:\\a\\ｘ.lzh")));

        list()->clear();
        QVERIFY(add(QStringLiteral("T:\\a\\Ｘ.lzh")));

        // Twins: both must go before the name is free.
        list()->clear();
        list()->addItems({QStringLiteral("T:\\b.lzh"), QStringLiteral("t:\\B.LZH")});
        delete list()->takeItem(0);
        QVERIFY(!add(QStringLiteral("T:\\b.lzh")));
        delete list()->takeItem(0);
        QVERIFY(add(QStringLiteral("T:\\b.lzh")));

        // A new text frees the old name and takes the new one.
        list()->item(0)->setText(QStringLiteral("T:\\c.lzh"));
        QVERIFY(!add(QStringLiteral("T:\\C.LZH")));
        QVERIFY(add(QStringLiteral("T:\\b.lzh")));
        QCOMPARE(texts(list()), (QStringList{"T:\\c.lzh", "T:\\b.lzh"}));

        // Entries taken out by the remove button are free again; the others are not.
        list()->item(0)->setSelected(true);
        win->findChild<QPushButton*>("btnOneDel")->click();
        QCOMPARE(texts(list()), QStringList{"T:\\b.lzh"});
        QVERIFY(add(QStringLiteral("T:\\c.lzh")));
        QVERIFY(!add(QStringLiteral("T:\\B.lzh")));
    }

    // Taking every other entry out of a long list is one reset of the list, not one removal each (each
    // removal moves the rest of the list and every range of the selection after it).
    void selectedEntriesLeaveInOnePass() {
        const int n = 1000;
        for (int i = 0; i < n; ++i)
            win->Target_Add(entry(i));
        QStringList kept;
        for (int i = 0; i < n; ++i) {
            if (i % 2)
                list()->item(i)->setSelected(true);
            else
                kept << entry(i);
        }
        QSignalSpy removed(list()->model(), &QAbstractItemModel::rowsAboutToBeRemoved);
        QSignalSpy reset(list()->model(), &QAbstractItemModel::modelReset);
        const qint64 before = win->targetReads();
        win->findChild<QPushButton*>("btnOneDel")->click();
        QCOMPARE(texts(list()), kept);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(reset.count(), 1);
        QVERIFY(list()->selectedItems().isEmpty());
        const qint64 reads = win->targetReads() - before;
        QVERIFY2(reads <= 4 * qint64(n), qPrintable(QString::number(reads)));
        // What left is free again; what stayed is still there.
        win->Target_Add(entry(1));
        win->Target_Add(entry(0));
        QCOMPARE(list()->count(), n / 2 + 1);
        // Nothing selected: the list is not touched at all.
        QSignalSpy again(list()->model(), &QAbstractItemModel::modelReset);
        list()->clearSelection();
        win->findChild<QPushButton*>("btnOneDel")->click();
        QCOMPARE(again.count(), 0);
        QCOMPARE(list()->count(), n / 2 + 1);
    }

    // Taking entries out keeps the view where it was: the entry at its top and the current entry stay, or
    // the next kept one takes their place.
    void removalKeepsTheViewInPlace() {
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        for (int i = 0; i < 1000; ++i)
            win->Target_Add(entry(i));
        list()->setCurrentRow(650, QItemSelectionModel::NoUpdate);
        list()->scrollToItem(list()->item(600), QAbstractItemView::PositionAtTop);
        QCOMPARE(list()->indexAt(QPoint(1, 1)).row(), 600);
        for (int i : {10, 11, 12, 500, 650, 651, 900})
            list()->item(i)->setSelected(true);
        win->findChild<QPushButton*>("btnOneDel")->click();
        QCOMPARE(list()->count(), 993);
        QCOMPARE(list()->item(list()->indexAt(QPoint(1, 1)).row())->text(), entry(600));
        QCOMPARE(list()->currentItem()->text(), entry(652));
        QVERIFY(list()->selectedItems().isEmpty());
    }

    // Queuing the selected files of a long list reads the selection once and clears it in one change,
    // however the selected files lie (every other one here: a range each).
    void selectedFilesAreQueuedInOnePass() {
        t->mkdir("src");
        QStringList wanted;
        for (int i = 0; i < 200; ++i) {
            const std::string name = QStringLiteral("%1.lzh").arg(i, 3, 10, QLatin1Char('0')).toStdString();
            t->write("src/" + name);
            if (i % 2) wanted << t->win("src\\" + name);
        }
        bas->lzh.handled = bas->lzh.dllExist = true;
        win->Pattern_Make();
        QVERIFY(win->sourceDriveList()->setDrive("T:"));
        QVERIFY(win->sourceFolderList()->setPath("T:\\src"));
        FileList* files = win->fileList();
        QCOMPARE(files->listCount(), 200);
        for (int i = 1; i < 200; i += 2)
            files->setSelected(i, true);
        QSignalSpy changed(files->selectionModel(), &QItemSelectionModel::selectionChanged);
        win->findChild<QPushButton*>("btnOneAdd")->click();
        QCOMPARE(texts(list()), wanted);
        QCOMPARE(changed.count(), 1);
        QVERIFY(files->selectedItems().isEmpty());
    }

    // Rows deselected together are one change of the selection, with contiguous rows as one range.
    void rowsAreDeselectedInOneChange() {
        for (int i = 0; i < 100; ++i)
            win->Target_Add(entry(i));
        list()->selectAll();
        std::vector<int> rows;
        for (int i = 0; i < 100; ++i)
            if (i % 3 != 0 || i >= 90) rows.push_back(i);
        QSignalSpy changed(list()->selectionModel(), &QItemSelectionModel::selectionChanged);
        deselectRows(list(), rows);
        QCOMPARE(changed.count(), 1);
        const std::vector<bool> selected = selectedRows(list());
        for (int i = 0; i < 100; ++i)
            QCOMPARE(bool(selected[size_t(i)]), i % 3 == 0 && i < 90);
        deselectRows(list(), {});
        QCOMPARE(changed.count(), 1);
    }
};

QTEST_MAIN(TargetsTest)
#include "targets_test.moc"
