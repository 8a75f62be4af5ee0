// What a Japanese user reads in the window program, on a real desktop (Xvfb with openbox) under ja_JP:
// the free-space figure of the output folder's own file system, Qt's texts in Japanese, names and lines
// whole and readable, focus shown, names for the picture buttons, drops from a file manager.
// Runs under tests/support/desktop-session.
#include "desktop.h"
#include "dialogs.h"
#include "folderlist.h"
#include "frmmain.h"
#include "paintpace.h"
#include "pathutil.h"
#include "prerequisite.h"
#include "program.h"
#include "program_window.h"
#include "prompt.h"
#include "readable.h"
#include "settings.h"
#include "settings_store.h"
#include "temp_drive.h"
#include "texts.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDrag>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <filesystem>
#include <sys/mount.h>

using namespace qm;
using namespace qm::test::desktop;
using qm::test::TempDrive;
namespace fs = std::filesystem;

namespace {

// The program over its own store, with the libraries of the build and drive T: (in\ and out\ in it), and
// the small disks it mounted.
struct Window : ProgramWindow {
    ~Window() {
        if (program && program->window()) program->window()->close();
        program.reset();
        for (const std::string& m : mounts)
            umount2(m.c_str(), MNT_DETACH);
    }

    // A tmpfs of that many bytes over a folder of the drive; false when this process may not mount.
    bool mountSmallDisk(const std::string& rel, std::size_t bytes) {
        const std::string at = t.host(rel).string();
        if (mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) != 0)
            return false;
        mounts.push_back(at);
        return true;
    }
    std::vector<std::string> mounts;
};

// Runs check once a widget of type T is the active modal window (polling, bounded), from inside whatever
// modal loop runs then; the modal window is closed afterwards if the check left it open.
template <class T> void whenModal(std::function<void(T*)> check, bool* ran) {
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, check, ran] {
        if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            *ran = true;
            QPointer<T> still(modal);
            check(modal);
            if (still && still->isVisible()) still->close();
        }
    });
    poll->start();
}

// The texts a widget paints, each with where it starts and how wide it is, recorded from its paint event
// (the widget renders itself into a device whose engine keeps every text item).
struct PaintedText {
    QString text;
    QRectF rect;
};
class TextRecorder : public QPaintEngine {
public:
    TextRecorder() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState& s) override {
        if (s.state() & QPaintEngine::DirtyTransform) transform = s.transform();
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        const QPointF at = transform.map(p);
        texts.push_back({item.text(), QRectF(at.x(), at.y() - item.ascent(), item.width(), item.ascent())});
    }
    Type type() const override { return QPaintEngine::User; }
    QTransform transform;
    std::vector<PaintedText> texts;
};
class RecordingDevice : public QPaintDevice {
public:
    explicit RecordingDevice(QSize size) : size_(size) {}
    QPaintEngine* paintEngine() const override { return &engine; }
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return INT_MAX;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            return QPaintDevice::metric(m);
        }
    }
    mutable TextRecorder engine;

private:
    QSize size_;
};
std::vector<PaintedText> paintedTexts(QWidget* w) {
    RecordingDevice device(w->size());
    w->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
    return device.engine.texts;
}

// Tab from each control of order onto the next that takes the focus (a real key press to the window):
// the next one gets the focus, and its pixels on screen change; the names of those whose pixels stay are
// added to unseen. False when the focus did not move as the order says.
bool focusShown(QWidget* window, const QList<QWidget*>& order, QStringList* unseen) {
    tool("xdotool", {"windowactivate", "--sync", QString::number(window->winId())});
    if (!QTest::qWaitFor([&] { return window->isActiveWindow(); })) return false;
    auto shown = [](QWidget* w) {
        const QRect g(w->mapToGlobal(QPoint(0, 0)), w->size());
        return QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
    };
    auto takes = [](QWidget* w) { return w->isEnabled() && w->focusPolicy() != Qt::NoFocus; };
    for (int i = 1; i < order.size(); ++i) {
        QWidget* w = order[i];
        if (!takes(w)) continue;
        // From the control before it (the nearest that takes the focus), by the Tab key.
        int before = i - 1;
        while (before >= 0 && !takes(order[before]))
            --before;
        if (before < 0) continue;
        order[before]->setFocus(Qt::OtherFocusReason);
        if (!QTest::qWaitFor([&] { return order[before]->hasFocus(); })) return false;
        QImage without;
        // Settled: two grabs alike.
        if (!QTest::qWaitFor([&] {
                const QImage a = shown(w);
                const bool same = a == without;
                without = a;
                return same;
            }))
            return false;
        tool("xdotool", {"key", "Tab"});
        if (!QTest::qWaitFor([&] { return w->hasFocus(); })) {
            qWarning() << "Tab did not reach" << w->objectName();
            return false;
        }
        if (!QTest::qWaitFor([&] { return shown(w) != without; }, 3000))
            *unseen << window->objectName() + "." + w->objectName();
    }
    return true;
}

// A window that starts a drag of files when pressed, as a file manager does.
class DragSource : public QWidget {
public:
    QList<QUrl> urls;
    bool dragging = false;
    Qt::DropAction result = Qt::IgnoreAction;

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setUrls(urls);
        drag->setMimeData(mime);
        dragging = true;
        result = drag->exec(Qt::CopyAction);
        dragging = false;
    }
};

QString freeOf(const fs::path& folder) {
    return core::freeText(fs::space(folder).available);
}

} // namespace

class ReadingDesktopTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ui::installWidgetPrompt(); }

    // The output folder is a small disk of its own under drive T:: the main window's label and the default
    // folders dialog's label give that disk's free space, not the space at T:'s root; choosing the root
    // gives the root's again.
    void freeSpaceIsTheOutputFoldersOwnDisk() {
        Window win;
        if (!win.mountSmallDisk("out", 300 * 1024)) QM_QSKIP("cannot mount a tmpfs here (needs root)");
        const QString small = freeOf(win.t.host("out"));
        // Others write to the root's disk meanwhile: its figure is only known to be another one.
        QVERIFY(small != freeOf(win.t.root()));
        QVERIFY(win.start());
        QCOMPARE(win.w()->outputLabel()->text(), ui::kOutputCaption + small);
        win.w()->outputFolderList()->setPath(win.t.win());
        const QString atRoot = win.w()->outputLabel()->text();
        QVERIFY2(atRoot != ui::kOutputCaption + small && atRoot.endsWith("M Free)"), qPrintable(atRoot));
        win.w()->outputFolderList()->setPath(win.t.win("out"));
        QCOMPARE(win.w()->outputLabel()->text(), ui::kOutputCaption + small);

        win.bas.Dir_Out = win.t.win("out\\");
        bool ran = false;
        whenModal<QDialog>(
            [&](QDialog* dlg) {
                QVERIFY(QTest::qWaitForWindowExposed(dlg));
                auto* label = dlg->findChild<QLabel*>("lblDriveOut");
                QCOMPARE(label->text(), ui::text::kDriveOut + small);
            },
            &ran);
        win.program->dialogs()->show(ui::Dialogs::Kind::Default);
        QVERIFY(ran);
    }

    // Qt's own texts read in Japanese: the Yes and No of a question (the overwrite question, "/U"), and the
    // log's save dialog, whose date column shows whole dates.
    void qtTextsAreJapanese() {
        if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_ja.qm"))
            QM_QSKIP("Qt's Japanese texts are not installed (scripts/setup installs qt6-translations-l10n)");
        Window win;
        win.t.write("out/old.LOG", "x");
        QVERIFY(win.start());
        bool ran = false;
        whenModal<QMessageBox>(
            [&](QMessageBox* box) {
                QVERIFY(QTest::qWaitForWindowExposed(box));
                QCOMPARE(box->button(QMessageBox::Yes)->text(), QString("はい(&Y)"));
                QCOMPARE(box->button(QMessageBox::No)->text(), QString("いいえ(&N)"));
                box->button(QMessageBox::No)->click();
            },
            &ran);
        QCOMPARE(core::prompt().message("上書きしますか？", core::Prompt::Buttons::YesNo),
                 core::Prompt::Answer::No);
        QVERIFY(ran);

        QDir::setCurrent(QString::fromStdString(win.t.host("out").string()));
        ran = false;
        whenModal<QFileDialog>(
            [&](QFileDialog* dlg) {
                QVERIFY(QTest::qWaitForWindowExposed(dlg));
                QCOMPARE(dlg->windowTitle(), QString("名前を付けて保存"));
                QCOMPARE(dlg->findChild<QLabel*>("lookInLabel")->text(), QString("アドレス:"));
                QCOMPARE(dlg->findChild<QLabel*>("fileNameLabel")->text(), QString("ファイル名(&N):"));
                QCOMPARE(dlg->findChild<QLabel*>("fileTypeLabel")->text(), QString("ファイルの種類:"));
                auto* buttons = dlg->findChild<QDialogButtonBox*>("buttonBox");
                QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QString("キャンセル"));
                auto* view = dlg->findChild<QTreeView*>("treeView");
                QVERIFY(QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) > 0; }));
                QCOMPARE(view->model()->headerData(3, Qt::Horizontal).toString(), QString("更新日"));
                // The date of the file there fits its column.
                const QString date = view->model()->index(0, 3, view->rootIndex()).data().toString();
                QVERIFY(date.startsWith(QString::number(QDate::currentDate().year())));
                QVERIFY2(QTest::qWaitFor([&] {
                             return view->header()->sectionSize(3) >
                                    QFontMetrics(view->font()).horizontalAdvance(date);
                         }),
                         qPrintable(date));
                buttons->button(QDialogButtonBox::Cancel)->click();
            },
            &ran);
        win.w()->menuItem("mnuLogSave")->trigger();
        QVERIFY(ran);
    }

    // A screen reader walking the window finds a name for every button; the seven picture buttons are
    // named as their tooltips say, in Japanese.
    void everyButtonHasAName() {
        Window win;
        QVERIFY(win.start());
        QHash<QString, QString> names; // object name -> accessible name
        std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
            if (!node) return;
            if (node->role() == QAccessible::Button && node->object())
                names.insert(node->object()->objectName(), node->text(QAccessible::Name));
            for (int i = 0; i < node->childCount(); ++i)
                walk(node->child(i));
        };
        walk(QAccessible::queryAccessibleInterface(win.w()));
        const QStringList pictures = {"btnOneAdd",  "btnAllAdd",     "btnOneDel",   "btnAllDel",
                                      "btnDirCopy", "btnDirOutCopy", "btnDirInCopy"};
        for (const QString& b :
             pictures + QStringList{"btnTorvik0", "btnTorvik1", "btnTorvik2", "btnCancel"}) {
            QVERIFY2(names.contains(b), qPrintable(b));
            QVERIFY2(!names.value(b).isEmpty(), qPrintable(b));
        }
        for (const QString& b : pictures) {
            const QString tip = win.w()->findChild<QPushButton*>(b)->toolTip();
            QCOMPARE(names.value(b), tip);
            // Japanese: kana or kanji in it.
            QVERIFY2(std::any_of(tip.begin(), tip.end(), [](QChar c) { return c.unicode() >= 0x3040; }),
                     qPrintable(b));
        }
    }

    // During a run the log is locked but readable: drawn in the text colour of an enabled list, not grey,
    // turned by the wheel (up and sideways, to the end of a long line) as the user turns it, and deaf to a
    // click on a line.
    void logIsReadableAndScrollsDuringARun() {
        QM_QCORPUS_FILE(lh5, "lzh/lha255e/lh5.lzh");
        Window win;
        QStringList queued;
        for (int i = 0; i < 12; ++i) {
            const std::string name = "in/an-archive-whose-name-runs-on-past-the-right-edge-of-the-log-" +
                                     std::to_string(10 + i) + ".lzh";
            fs::copy_file(lh5, win.t.host(name));
            queued << win.t.win(name);
        }
        QVERIFY(win.start(queued.join(' ')));
        QListWidget* log = win.w()->runLogList();
        int calls = 0;
        bool checked = false;
        win.program->engine().onLibraryOutput = [&](const QByteArray&) {
            if (++calls != 9) return;
            checked = true;
            // The lines so far on screen, as the run paints them before a long library call.
            ui::PaintPace::flush();
            QVERIFY(
                QTest::qWaitFor([&] { return log->count() > 0 && log->verticalScrollBar()->maximum() > 0; }));
            QVERIFY(log->isEnabled());
            const QColor text = log->palette().color(QPalette::Active, QPalette::Text);
            const QRect global(log->viewport()->mapToGlobal(QPoint(0, 0)), log->viewport()->size());
            QVERIFY(QTest::qWaitFor([&] {
                const QImage shown =
                    QGuiApplication::primaryScreen()
                        ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
                        .toImage();
                int dark = 0;
                for (int y = 0; y < shown.height(); ++y)
                    for (int x = 0; x < shown.width(); ++x) {
                        const QColor c = shown.pixelColor(x, y);
                        dark += std::abs(c.red() - text.red()) + std::abs(c.green() - text.green()) +
                                    std::abs(c.blue() - text.blue()) <
                                60;
                    }
                return dark > 20;
            }));
            // The wheel, as the user turns it over the log.
            const QPoint at = global.center();
            tool("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())});
            QScrollBar* v = log->verticalScrollBar();
            QScrollBar* h = log->horizontalScrollBar();
            QVERIFY(h->maximum() > 0);
            const int top = v->value(), left = h->value();
            tool("xdotool", {"click", "--repeat", "3", "4"});
            QVERIFY(QTest::qWaitFor([&] { return v->value() < top; }));
            tool("xdotool", {"click", "--repeat", "20", "7"});
            QVERIFY(QTest::qWaitFor([&] { return h->value() > left; }));
            // A click on a line selects nothing.
            const int current = log->currentRow();
            QTest::mouseClick(log->viewport(), Qt::LeftButton, {},
                              log->visualItemRect(log->item(0)).center());
            QCOMPARE(log->currentRow(), current);
            QVERIFY(!log->hasFocus());
        };
        win.w()->makeButton(2)->click();
        QVERIFY(checked);
        // After the run the log takes input again.
        QCOMPARE(log->focusPolicy(), Qt::StrongFocus);
    }

    // Tab onto each control that takes the focus shows it on screen: the pixels of the control change. In
    // the main window the target list and the log are empty, the lists of folders and files hold entries;
    // in the default folders and new folder dialogs, each control of their focus chain.
    void focusIsShownOnEveryControl() {
        Window win;
        win.t.mkdir("in/sub");
        win.t.write("in/a.lzh");
        QVERIFY(win.start());
        QStringList unseen;
        QVERIFY(focusShown(win.w(), win.w()->tabOrder(), &unseen));
        for (auto kind : {ui::Dialogs::Kind::Default, ui::Dialogs::Kind::Mkdir}) {
            bool ran = false;
            whenModal<QDialog>(
                [&](QDialog* dlg) {
                    QVERIFY(QTest::qWaitForWindowExposed(dlg));
                    QVERIFY(QTest::qWaitFor([&] { return framed(dlg->winId()); }));
                    QList<QWidget*> chain;
                    for (QWidget* w = dlg->nextInFocusChain(); w && w != dlg; w = w->nextInFocusChain())
                        if (dlg->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisible())
                            chain << w;
                    QVERIFY(chain.size() >= 3);
                    QVERIFY(focusShown(dlg, chain, &unseen));
                },
                &ran);
            win.program->dialogs()->show(kind);
            QVERIFY(ran);
        }
        QVERIFY2(unseen.isEmpty(), qPrintable(unseen.join(", ")));
    }

    // At their default sizes every label of the default folders dialog and of the new folder dialog shows
    // its whole text inside the dialog, in a readable size; the new folder dialog keeps the base folder's
    // last name whole.
    void dialogLabelsAreWholeAtTheirDefaultSizes() {
        Window win;
        const std::string deep = "out/first-folder/second-folder/third-folder/d11/d12";
        win.t.mkdir(deep);
        QVERIFY(win.start());
        QVERIFY(win.w()->outputFolderList()->setPath(win.t.win(deep)));
        win.bas.Dir_Out = win.t.win(deep + "/");
        auto whole = [](QDialog* dlg, QStringList* why) {
            for (QLabel* l : dlg->findChildren<QLabel*>()) {
                if (!l->isVisible()) continue;
                const QFont drawn = ui::captionFont(l);
                // Each line as drawn must fit.
                int textWidth = 0;
                for (const QString& line : ui::captionLines(l))
                    textWidth = std::max(textWidth, QFontMetrics(drawn).horizontalAdvance(line));
                // Readable: the label's own size, condensed at most to 80 %.
                const int stretch = drawn.stretch() == 0 ? 100 : drawn.stretch();
                const QRect inDialog(l->mapTo(dlg, QPoint(0, 0)), l->size());
                // Nothing beside it covers it.
                for (QWidget* other :
                     l->parentWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                    if (other != l && other->isVisible() &&
                        other->geometry().intersected(l->geometry()).width() > 2)
                        *why << QStringLiteral("%1 covered by %2").arg(l->objectName(), other->objectName());
                if (textWidth > l->contentsRect().width() || !dlg->rect().contains(inDialog) ||
                    drawn.pointSizeF() < l->font().pointSizeF() - 1 || stretch < 80)
                    *why << QStringLiteral("%1 \"%2\": drawn %3 px in %4 at %5 (dialog %6), %7 pt stretch %8")
                                .arg(l->objectName(), ui::captionLines(l).join(" | "))
                                .arg(textWidth)
                                .arg(l->contentsRect().width())
                                .arg(inDialog.x())
                                .arg(dlg->width())
                                .arg(drawn.pointSizeF())
                                .arg(stretch);
            }
        };
        for (auto kind : {ui::Dialogs::Kind::Default, ui::Dialogs::Kind::Mkdir}) {
            bool ran = false;
            whenModal<QDialog>(
                [&](QDialog* dlg) {
                    QVERIFY(QTest::qWaitForWindowExposed(dlg));
                    QVERIFY(QTest::qWaitFor([&] { return framed(dlg->winId()); }));
                    QStringList why;
                    whole(dlg, &why);
                    if (kind == ui::Dialogs::Kind::Mkdir)
                        QVERIFY(ui::captionLines(dlg->findChild<QLabel*>("lblMkdirGenDir"))
                                    .first()
                                    .endsWith("\\d12"));
                    QVERIFY2(why.isEmpty(), qPrintable(why.join("; ")));
                },
                &ran);
            win.program->dialogs()->show(kind);
            QVERIFY(ran);
        }
    }

    // Target list at the default size, more entries than it shows (its scroll bar is up): every row it
    // paints ends with the end of its name, inside the part of the list that is visible.
    void targetRowsEndWithTheNamesEnd() {
        Window win;
        QStringList queued;
        for (int i = 0; i < 8; ++i) {
            const std::string name = "in/a-long-folder-name/another-long-folder-name/heavy500/h0" +
                                     std::to_string(i) + "-表示ソフト.lzh";
            win.t.write(name);
            queued << win.t.win(name);
        }
        QVERIFY(win.start(queued.join(' ')));
        QListWidget* list = win.w()->targetList();
        QVERIFY(QTest::qWaitFor([&] { return list->verticalScrollBar()->isVisible(); }));
        QWidget* view = list->viewport();
        const auto texts = paintedTexts(view);
        QVERIFY(!texts.empty());
        QStringList wrong;
        for (int row = 0; row < list->count(); ++row) {
            const QRect r = list->visualItemRect(list->item(row));
            if (!r.intersects(view->rect())) continue;
            const QString name = "-表示ソフト.lzh";
            // The row's text items (one per run of a font), left to right.
            std::vector<PaintedText> items;
            for (const PaintedText& t : texts)
                if (r.contains(t.rect.center().toPoint())) items.push_back(t);
            std::sort(items.begin(), items.end(), [](const PaintedText& a, const PaintedText& b) {
                return a.rect.left() < b.rect.left();
            });
            QString shown;
            qreal right = 0;
            for (const PaintedText& t : items) {
                shown += t.text;
                right = std::max(right, t.rect.right());
            }
            const bool found = !items.empty();
            if (found && (!shown.endsWith(QString("h0%1").arg(row) + name) || right > view->width()))
                wrong << QStringLiteral("row %1: \"%2\" to x %3 in %4")
                             .arg(row)
                             .arg(shown)
                             .arg(right)
                             .arg(view->width());
            if (!found) wrong << QStringLiteral("row %1: nothing painted").arg(row);
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
    }

    // Archives and a folder of archives dropped on the window from a file manager (Qt's own drag events,
    // sent to the real window) are queued, as the command line queues them; the folder gives the archives
    // the file list would show. During a run the drop is refused and nothing is queued.
    void droppedFilesAndFoldersAreQueued() {
        Window win;
        for (const char* n :
             {"in/a.lzh", "in/b.lzh", "drop/c.lzh", "drop/D.LZH", "drop/notes.txt", "drop/inner/e.lzh"})
            win.t.write(n);
        QVERIFY(win.start());
        auto drop = [&](const std::vector<std::string>& rel) {
            QList<QUrl> urls;
            for (const std::string& r : rel)
                urls << QUrl::fromLocalFile(QString::fromStdString(win.t.host(r).string()));
            QMimeData mime;
            mime.setUrls(urls);
            QWidget* target = win.w()->targetList()->viewport();
            const QPoint at = target->rect().center();
            QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
            QApplication::sendEvent(target, &enter);
            QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
            QApplication::sendEvent(target, &dropped);
            return enter.isAccepted() && dropped.isAccepted();
        };
        auto targets = [&] {
            QStringList t;
            for (int i = 0; i < win.w()->targetList()->count(); ++i)
                t << win.w()->targetList()->item(i)->text();
            return t;
        };
        QVERIFY(drop({"in/a.lzh", "in/b.lzh"}));
        QCOMPARE(targets(), (QStringList{win.t.win("in\\a.lzh"), win.t.win("in\\b.lzh")}));
        QVERIFY(win.w()->makeButton(0)->isEnabled());
        QVERIFY(drop({"drop", "in/a.lzh"}));
        QCOMPARE(targets(), (QStringList{win.t.win("in\\a.lzh"), win.t.win("in\\b.lzh"),
                                         win.t.win("drop\\D.LZH"), win.t.win("drop\\c.lzh")}));
        // (In the file list's order; a.lzh was queued already.) During a run:
        bool tried = false;
        win.program->engine().onLibraryOutput = [&](const QByteArray&) {
            if (tried) return;
            tried = true;
            const QStringList before = targets();
            QVERIFY(!drop({"drop/inner/e.lzh"}));
            QCOMPARE(targets(), before);
        };
        win.w()->makeButton(2)->click();
        QVERIFY(tried);
        QVERIFY(!targets().contains(win.t.win("drop\\inner\\e.lzh")));
    }

    // A real drag (XDND through the X server) from another window onto the target list: the files are
    // queued.
    void realDragQueuesTheFiles() {
        Window win;
        win.t.write("far/x.lzh");
        win.t.write("far/y.lzh");
        QVERIFY(win.start());
        DragSource source;
        source.setWindowTitle("drag source");
        for (const char* n : {"far/x.lzh", "far/y.lzh"})
            source.urls << QUrl::fromLocalFile(QString::fromStdString(win.t.host(n).string()));
        source.resize(120, 120);
        source.show();
        QVERIFY(QTest::qWaitForWindowExposed(&source));
        const WindowId sourceId = source.winId();
        QVERIFY(QTest::qWaitFor([&] { return framed(sourceId); }));
        moveFrame(sourceId, {900, 100});
        QVERIFY(QTest::qWaitFor([&] { return frame(sourceId).topLeft() == QPoint(900, 100); }));
        // Qt knows where the window now is.
        QVERIFY(QTest::qWaitFor(
            [&] { return source.mapToGlobal(QPoint(0, 0)) == clientArea(sourceId).rect.topLeft(); }));
        tool("xdotool", {"windowactivate", "--sync", QString::number(sourceId)});
        auto at = [](QWidget* w) {
            const QPoint c = w->mapToGlobal(w->rect().center());
            return QStringList{QString::number(c.x()), QString::number(c.y())};
        };
        QWidget* target = win.w()->targetList()->viewport();
        bool entered = false;
        struct Watch : QObject {
            bool* seen;
            explicit Watch(bool* s) : seen(s) {}
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) *seen = true;
                return false;
            }
        } watch(&entered);
        win.w()->installEventFilter(&watch);
        target->installEventFilter(&watch);
        // The steps of the drag, each once the one before has shown its effect; they run inside the
        // drag's own loop.
        int step = 0, moves = 0;
        QTimer steps;
        steps.setInterval(20);
        QObject::connect(&steps, &QTimer::timeout, [&] {
            if (step == 0 && source.dragging) {
                step = 1;
                tool("xdotool", QStringList{"mousemove", "--sync"} + at(target));
            } else if (step == 1 && !entered && ++moves < 100) {
                // Moved on a little, so the target sees the drag move over it.
                const QStringList p = at(target);
                // (To and fro: a move onto the pointer's own place would never end.)
                tool("xdotool",
                     {"mousemove", "--sync", QString::number(p[0].toInt() + (moves % 2 ? 3 : -3)), p[1]});
            } else if (step == 1) {
                // Over the window (or, where it takes no drops, given up on): the button goes up.
                step = 2;
                tool("xdotool", {"mouseup", "1"});
            }
        });
        steps.start();
        tool("xdotool", QStringList{"mousemove", "--sync"} + at(&source));
        tool("xdotool", {"mousedown", "1"});
        const bool done = QTest::qWaitFor([&] { return step == 2 && !source.dragging; });
        QVERIFY2(done, qPrintable(QStringLiteral("step %1, dragging %2, entered %3")
                                      .arg(step)
                                      .arg(source.dragging)
                                      .arg(entered)));
        steps.stop();
        win.w()->removeEventFilter(&watch);
        target->removeEventFilter(&watch);
        QCOMPARE(source.result, Qt::CopyAction);
        QStringList queued;
        for (int i = 0; i < win.w()->targetList()->count(); ++i)
            queued << win.w()->targetList()->item(i)->text();
        QCOMPARE(queued, (QStringList{win.t.win("far\\x.lzh"), win.t.win("far\\y.lzh")}));
    }
};

int main(int argc, char** argv) {
    // The user's locale: Japanese.
    qputenv("LANG", "ja_JP.UTF-8");
    qputenv("LC_ALL", "ja_JP.UTF-8");
    qputenv("LANGUAGE", "ja");
    QApplication app(argc, argv);
    ReadingDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "reading_desktop_test.moc"
