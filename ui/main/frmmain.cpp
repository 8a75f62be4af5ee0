#include "frmmain.h"

#include "paintpace.h"

#include "cmdline.h"
#include "drivelist.h"
#include "engine.h"
#include "filelist.h"
#include "folderlist.h"
#include "fontdialog.h"
#include "fontset.h"
#include "keys.h"
#include "listselection.h"
#include "paths.h"
#include "pathutil.h"
#include "pictures.h"
#include "prompt.h"
#include "readable.h"
#include "runlog.h"
#include "settings.h"
#include "system.h"
#include "targets.h"
#include "uniformlist.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QWindowStateChangeEvent>
#include <cmath>

namespace qm::ui {

namespace {

// The output label's caption carries the free space after it: the label grows to the right up to 120
// twips from its panel's edge, as the lists end, and its caption is drawn narrower when it needs more.
void fitOutputLabel(QLabel* label, const QWidget* panel) {
    fitCaption(label, panel->width() - label->x() - twipsToPx(120, label->logicalDpiX()));
}

QFrame* makePanel(const QString& name, QWidget* parent) {
    auto* p = new QFrame(parent);
    p->setObjectName(name);
    p->setFrameShape(QFrame::Panel);
    p->setFrameShadow(QFrame::Raised);
    p->setLineWidth(1);
    return p;
}

} // namespace

FrmMain::FrmMain(core::BasQuillmark& bas, core::RunLog& runLog, QWidget* parent)
    : QMainWindow(parent), bas_(bas), runLog_(runLog), layout_(designLayout()) {
    setObjectName(QStringLiteral("frmMain"));
    installFontSubstitutions();
    QFont design(defaultFontName());
    design.setPointSizeF(kDesignFontPoints);
    setFont(design);

    buildControls();
    buildMenus();
    // Archives and folders dropped from a file manager are queued.
    setAcceptDrops(true);
    bindRunLog();
    applyLayout();
    resize(twipsToPx(kDesignClientWidth, logicalDpiX()),
           twipsToPx(kDesignClientHeight, logicalDpiY()) + menuBar()->sizeHint().height());
}

FrmMain::~FrmMain() = default;

void FrmMain::buildControls() {
    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("client"));
    setCentralWidget(client_);
    client_->installEventFilter(this);

    pnlDown_ = makePanel(QStringLiteral("pnlDown"), client_);
    pnlLeft_ = makePanel(QStringLiteral("pnlLeft"), client_);
    pnlRight_ = makePanel(QStringLiteral("pnlRight"), client_);

    auto button = [](const QString& name, const QString& caption, QWidget* parent) {
        auto* b = new QPushButton(caption, parent);
        b->setObjectName(name);
        b->setAutoDefault(false);
        return b;
    };
    const QFont designFont = font();
    // A picture button says what it does by tooltip, and by name to a screen reader.
    auto picture = [&](const QString& name, Picture pic, const TwipsRect& r, QWidget* parent,
                       const QString& what) {
        auto* b = new QPushButton(parent);
        b->setObjectName(name);
        b->setToolTip(what);
        b->setAccessibleName(what);
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::StrongFocus);
        // The picture buttons keep the designed font whatever the stored one is.
        b->setFont(designFont);
        pinFont(b);
        const QSize px(twipsToPx(r.width, logicalDpiX()), twipsToPx(r.height, logicalDpiY()));
        const QSize icon(std::max(8, px.width() - 6), std::max(8, px.height() - 6));
        b->setIcon(pictureIcon(pic, icon, devicePixelRatioF()));
        b->setIconSize(icon);
        return b;
    };
    const MainLayout d = designLayout();

    // Top strip: the make buttons and the stop button.
    btnTorvik_[0] = button(QStringLiteral("btnTorvik0"), QStringLiteral("ＤＯＳ"), pnlDown_);
    btnTorvik_[1] = button(QStringLiteral("btnTorvik1"), QStringLiteral("Ｗｉｎ１６"), pnlDown_);
    btnTorvik_[2] = button(QStringLiteral("btnTorvik2"), QStringLiteral("Ｗｉｎ３２"), pnlDown_);
    btnCancel_ = button(QStringLiteral("btnCancel"), QStringLiteral("作成中断"), pnlDown_);

    // Source side.
    lblDriveIn_ = new QLabel(kSourceCaption, pnlLeft_);
    lblDriveIn_->setObjectName(QStringLiteral("lblDriveIn"));
    btnDirOutCopy_ = picture(QStringLiteral("btnDirOutCopy"), Picture::CopyRight, d.btnDirOutCopy, pnlLeft_,
                             QStringLiteral("このフォルダを格納フォルダにする"));
    dlbDriveIn_ = new DriveList(pnlLeft_);
    dlbDriveIn_->setObjectName(QStringLiteral("dlbDriveIn"));
    dlbDirIn_ = new FolderList(pnlLeft_);
    dlbDirIn_->setObjectName(QStringLiteral("dlbDirIn"));
    flbFileIn_ = new FileList(pnlLeft_);
    flbFileIn_->setObjectName(QStringLiteral("flbFileIn"));
    flbFileIn_->setPattern(QStringLiteral("*.LZH"));
    btnOneAdd_ = picture(QStringLiteral("btnOneAdd"), Picture::AddOne, d.btnOneAdd, pnlLeft_,
                         QStringLiteral("選択したファイルを追加"));
    btnAllAdd_ = picture(QStringLiteral("btnAllAdd"), Picture::AddAll, d.btnAllAdd, pnlLeft_,
                         QStringLiteral("全てのファイルを追加"));
    btnOneDel_ = picture(QStringLiteral("btnOneDel"), Picture::RemoveOne, d.btnOneDel, pnlLeft_,
                         QStringLiteral("選択したファイルを削除"));
    btnAllDel_ = picture(QStringLiteral("btnAllDel"), Picture::RemoveAll, d.btnAllDel, pnlLeft_,
                         QStringLiteral("全てのファイルを削除"));
    btnDirCopy_ = picture(QStringLiteral("btnDirCopy"), Picture::EntryFolder, d.btnDirCopy, pnlLeft_,
                          QStringLiteral("選択したファイルのフォルダへ移動"));
    ltbKaitouIn_ = new QListWidget(pnlLeft_);
    ltbKaitouIn_->setObjectName(QStringLiteral("ltbKaitouIn"));
    ltbKaitouIn_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ltbKaitouIn_->setSortingEnabled(false);
    ltbKaitouIn_->setUniformItemSizes(true);
    selectInOnePass(ltbKaitouIn_);
    showReadably(ltbKaitouIn_, Qt::ElideMiddle);
    targetKeys_ = new TargetKeys(ltbKaitouIn_);

    // Output side.
    btnDirInCopy_ = picture(QStringLiteral("btnDirInCopy"), Picture::CopyLeft, d.btnDirInCopy, pnlRight_,
                            QStringLiteral("このフォルダを圧縮ファイルのフォルダにする"));
    lblDriveOut_ = new QLabel(kOutputCaption, pnlRight_);
    lblDriveOut_->setObjectName(QStringLiteral("lblDriveOut"));
    dlbDriveOut_ = new DriveList(pnlRight_);
    dlbDriveOut_->setObjectName(QStringLiteral("dlbDriveOut"));
    dlbDirOut_ = new FolderList(pnlRight_);
    dlbDirOut_->setObjectName(QStringLiteral("dlbDirOut"));
    txbDirOutPath_ = new QLineEdit(pnlRight_);
    txbDirOutPath_->setObjectName(QStringLiteral("txbDirOutPath"));
    txbDirOutPath_->setReadOnly(true);
    // The log grows line by line and shows each line at once: its rows are placed by arithmetic, so that a
    // line costs the same at any length of the log.
    lstExec_ = new UniformList(pnlRight_);
    lstExec_->setObjectName(QStringLiteral("lstExec"));
    lstExec_->setSelectionMode(QAbstractItemView::SingleSelection);
    // No line of the log is cut: it scrolls sideways.
    showReadably(lstExec_, Qt::ElideNone);

    const QList<QWidget*> order = tabOrder();
    for (int i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);

    connect(btnOneAdd_, &QPushButton::clicked, this, &FrmMain::btnOneAdd_Click);
    connect(btnAllAdd_, &QPushButton::clicked, this, &FrmMain::btnAllAdd_Click);
    connect(btnOneDel_, &QPushButton::clicked, this, &FrmMain::btnOneDel_Click);
    connect(btnAllDel_, &QPushButton::clicked, this, &FrmMain::btnAllDel_Click);
    connect(btnDirCopy_, &QPushButton::clicked, this, &FrmMain::btnDirCopy_Click);
    connect(btnDirInCopy_, &QPushButton::clicked, this, &FrmMain::btnDirInCopy_Click);
    connect(btnDirOutCopy_, &QPushButton::clicked, this, &FrmMain::btnDirOutCopy_Click);
    connect(dlbDriveIn_, &DriveList::changed, this, &FrmMain::dlbDriveIn_Change);
    connect(dlbDriveIn_, &DriveList::keyPress, this, &FrmMain::dlbDriveIn_KeyPress);
    connect(dlbDirIn_, &FolderList::changed, this, &FrmMain::dlbDirIn_Change);
    connect(dlbDirIn_, &FolderList::keyPress, this, &FrmMain::dlbDirIn_KeyPress);
    connect(dlbDriveOut_, &DriveList::changed, this, &FrmMain::dlbDriveOut_Change);
    connect(dlbDriveOut_, &DriveList::keyPress, this, &FrmMain::dlbDriveOut_KeyPress);
    connect(dlbDirOut_, &FolderList::changed, this, &FrmMain::dlbDirOut_Change);
    connect(dlbDirOut_, &FolderList::keyPress, this, &FrmMain::dlbDirOut_KeyPress);
}

QList<QWidget*> FrmMain::tabOrder() const {
    return {dlbDriveIn_,    dlbDirIn_,      flbFileIn_,    btnOneAdd_,    btnAllAdd_,
            btnOneDel_,     btnAllDel_,     ltbKaitouIn_,  dlbDriveOut_,  dlbDirOut_,
            txbDirOutPath_, lstExec_,       btnTorvik_[0], btnTorvik_[1], btnTorvik_[2],
            btnCancel_,     btnDirOutCopy_, btnDirInCopy_, btnDirCopy_};
}

void FrmMain::buildMenus() {
    QMenuBar* bar = menuBar();
    // The menu bar keeps a system font of its own (a proportional Gothic, as the Japanese desktop's menus
    // use), not the stored font, and tight item padding so that the ten items fit the default width.
    QFont menuFont(QStringLiteral("IPAPGothic"));
    menuFont.setPointSize(9);
    menuFont.setResolveMask(QFont::AllPropertiesResolved);
    bar->setFont(menuFont);
    // With the items styled, the highlight of the item under the mouse or the keyboard is styled too.
    bar->setStyleSheet(
        QStringLiteral("QMenuBar::item { padding: 2px 4px; background: transparent; }"
                       "QMenuBar::item:selected, QMenuBar::item:pressed {"
                       " background: palette(highlight); color: palette(highlighted-text); }"));
    auto item = [bar](const QString& name, const QString& caption) {
        QAction* a = bar->addAction(caption);
        a->setObjectName(name);
        return a;
    };
    item(QStringLiteral("mnuExit"), QStringLiteral("E(&x)it"));
    QAction* font = item(QStringLiteral("mnuFont"), QStringLiteral("Fon(&t)"));
    QMenu* log = bar->addMenu(QStringLiteral("(&L)og"));
    log->setObjectName(QStringLiteral("mnuLogMenu"));
    log->menuAction()->setObjectName(QStringLiteral("mnuLog"));
    log->addAction(QStringLiteral("Log(&C)opy"))->setObjectName(QStringLiteral("mnuLogCopy"));
    log->addAction(QStringLiteral("Log(&S)ave"))->setObjectName(QStringLiteral("mnuLogSave"));
    item(QStringLiteral("mnuDefault"), QStringLiteral("(&D)efault"));
    item(QStringLiteral("mnuOption"), QStringLiteral("(&O)ption"));
    item(QStringLiteral("mnuMkdir"), QStringLiteral("M(&k)dir"));
    item(QStringLiteral("mnuHelp"), QStringLiteral("(&H)elp"));
    item(QStringLiteral("mnuAbout"), QStringLiteral("(&A)bout"));
    connect(font, &QAction::triggered, this, &FrmMain::mnuFont_Click);
}

QAction* FrmMain::menuItem(const QString& name) const {
    return menuBar()->findChild<QAction*>(name);
}

void FrmMain::bindRunLog() {
    // The log list mirrors the run log; while it follows the log its own selection signal is ignored.
    // During a run whose painting is paced the lines wait, and go into the list with its next paint: adding
    // them one by one would have the list lay itself out again at every yield of the run.
    lstExec_->addItems(runLog_.lines());
    if (runLog_.selected() >= 0) lstExec_->setCurrentRow(runLog_.selected());
    connect(&runLog_, &core::RunLog::lineAppended, lstExec_, [this](const QString& line) {
        pendingLog_ << line;
        if (!PaintPace::active()) syncLogList();
    });
    connect(&runLog_, &core::RunLog::lineRemovedFront, lstExec_, [this] {
        ++pendingLogRemovals_;
        if (!PaintPace::active()) syncLogList();
    });
    connect(&runLog_, &core::RunLog::cleared, lstExec_, [this] {
        pendingLog_.clear();
        pendingLogRemovals_ = 0;
        syncingLog_ = true;
        lstExec_->clear();
        syncingLog_ = false;
    });
    connect(&runLog_, &core::RunLog::selectionChanged, lstExec_, [this] {
        // The list follows the log when it is next painted, which is at once outside a run.
        PaintPace::whenShown(lstExec_, [this] { syncLogList(); });
        // Shown at once: a run keeps the window from processing events between its lines.
        PaintPace::showNow(lstExec_);
    });
    // A line the user selects is the log's selected line too.
    connect(lstExec_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!syncingLog_) runLog_.setSelected(static_cast<std::int16_t>(row));
    });
}

void FrmMain::syncLogList() {
    syncingLog_ = true;
    // Lines that left the log's front: first from the list, then from those still waiting.
    const int fromList = std::min(pendingLogRemovals_, lstExec_->count());
    if (fromList > 0) lstExec_->model()->removeRows(0, fromList);
    pendingLog_.remove(0, std::min<qsizetype>(pendingLogRemovals_ - fromList, pendingLog_.size()));
    pendingLogRemovals_ = 0;
    if (!pendingLog_.isEmpty()) lstExec_->addItems(pendingLog_);
    pendingLog_.clear();
    const int position = runLog_.selected();
    if (position >= 0 && position < lstExec_->count()) {
        lstExec_->setCurrentRow(position);
        lstExec_->scrollTo(lstExec_->model()->index(position, 0));
    } else {
        lstExec_->setCurrentRow(-1);
    }
    syncingLog_ = false;
}

// --- Layout and font ------------------------------------------------------------------------------------

bool FrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == client_ && event->type() == QEvent::Resize && !isMinimized()) Form_Resize();
    return QMainWindow::eventFilter(watched, event);
}

void FrmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    if (isMinimized()) {
        // A minimized window has a client area of no size.
        layout_ = qm::ui::Form_Resize(0, 0, layout_);
        applyLayout();
    } else {
        Form_Resize();
    }
}

void FrmMain::Form_Resize() {
    const double w = pxToTwips(client_->width(), logicalDpiX());
    const double h = pxToTwips(client_->height(), logicalDpiY());
    layout_ = qm::ui::Form_Resize(w, h, layout_);
    applyLayout();
}

void FrmMain::applyLayout() {
    const MainLayout& l = layout_;
    placeTwips(pnlDown_, l.pnlDown);
    placeTwips(pnlLeft_, l.pnlLeft);
    placeTwips(pnlRight_, l.pnlRight);
    for (size_t i = 0; i < btnTorvik_.size(); ++i)
        placeTwips(btnTorvik_[i], l.btnTorvik[i]);
    placeTwips(btnCancel_, l.btnCancel);
    placeTwips(lblDriveIn_, l.lblDriveIn);
    placeTwips(btnDirOutCopy_, l.btnDirOutCopy);
    placeTwips(dlbDriveIn_, l.dlbDriveIn);
    placeTwips(dlbDirIn_, l.dlbDirIn);
    placeTwips(flbFileIn_, l.flbFileIn);
    placeTwips(btnOneAdd_, l.btnOneAdd);
    placeTwips(btnAllAdd_, l.btnAllAdd);
    placeTwips(btnOneDel_, l.btnOneDel);
    placeTwips(btnAllDel_, l.btnAllDel);
    placeTwips(btnDirCopy_, l.btnDirCopy);
    placeTwips(ltbKaitouIn_, l.ltbKaitouIn);
    placeTwips(btnDirInCopy_, l.btnDirInCopy);
    placeTwips(lblDriveOut_, l.lblDriveOut);
    fitOutputLabel(lblDriveOut_, pnlRight_);
    placeTwips(dlbDriveOut_, l.dlbDriveOut);
    placeTwips(dlbDirOut_, l.dlbDirOut);
    placeTwips(txbDirOutPath_, l.txbDirOutPath);
    placeTwips(lstExec_, l.lstExec);
}

void FrmMain::Font_Set() {
    hide();
    ui::Font_Set(this,
                 {pnlDown_, btnTorvik_[0], btnTorvik_[1], btnTorvik_[2], btnCancel_, pnlLeft_, lblDriveIn_,
                  dlbDriveIn_, dlbDirIn_, flbFileIn_, ltbKaitouIn_, pnlRight_, lblDriveOut_, dlbDriveOut_,
                  dlbDirOut_, txbDirOutPath_, lstExec_},
                 bas_);
    fitHeightsToFont();
    Form_Resize();
    show();
}

void FrmMain::fitHeightsToFont() {
    // A control whose text the stored font would clip grows to the height it needs; the layout rule reads
    // the heights it is given, so the lists share what is left of the panels.
    auto grow = [this](TwipsRect& r, const QWidget* w) {
        const int need = static_cast<int>(std::ceil(pxToTwips(w->sizeHint().height(), logicalDpiY())));
        if (need > r.height) r.height = need;
    };
    grow(layout_.lblDriveIn, lblDriveIn_);
    grow(layout_.lblDriveOut, lblDriveOut_);
    grow(layout_.dlbDriveIn, dlbDriveIn_);
    grow(layout_.dlbDriveOut, dlbDriveOut_);
    grow(layout_.txbDirOutPath, txbDirOutPath_);
    for (size_t i = 0; i < btnTorvik_.size(); ++i)
        grow(layout_.btnTorvik[i], btnTorvik_[i]);
    grow(layout_.btnCancel, btnCancel_);
}

void FrmMain::mnuFont_Click() {
    FontDialog dialog(this);
    dialog.setObjectName(QStringLiteral("cdlFont"));
    dialog.setSizeRange(8, 10);
    dialog.setChoice(bas_.Font_Name, bas_.Font_Size, bas_.Font_Bold, bas_.Font_Italic);
    // A cancelled dialog is an unchanged font.
    if (dialog.exec() != QDialog::Accepted) return;
    const QString name = dialog.fontName();
    const double size = dialog.fontSize();
    const bool bold = dialog.bold(), italic = dialog.italic();
    const bool changed = size != static_cast<double>(bas_.Font_Size) || name != bas_.Font_Name ||
                         bold != bas_.Font_Bold || italic != bas_.Font_Italic;
    if (!changed) return;
    bas_.Font_Name = name;
    bas_.Font_Size = static_cast<std::int16_t>(roundHalfEven(size));
    bas_.Font_Bold = bold;
    bas_.Font_Italic = italic;
    // The dialogs get the new font when they are next created; this window at the next start.
    unloadDialogs();
    core::prompt().message(kFontMessage, core::Prompt::Buttons::Ok);
}

// --- Dialogs --------------------------------------------------------------------------------------------

void FrmMain::unloadDialogs() {
    if (unloadDialogs_) unloadDialogs_();
}

// --- Source side ----------------------------------------------------------------------------------------

void FrmMain::Pattern_Make() {
    const bool lzh = bas_.lzh.handled && bas_.lzh.dllExist;
    const bool cab = bas_.cab.handled && bas_.cab.dllExist;
    QString pattern;
    if (lzh) pattern = QStringLiteral("*.LZH");
    if (cab) pattern += pattern.isEmpty() ? QStringLiteral("*.CAB") : QStringLiteral(";*.CAB");
    if ((lzh && bas_.lzh.exe) || (cab && bas_.cab.exe)) pattern += QStringLiteral(";*.EXE");
    if (lzh) {
        if (bas_.lzh.x) pattern += QStringLiteral(";*.X");
        if (bas_.lzh.lha) pattern += QStringLiteral(";*.LHA");
    }
    flbFileIn_->setPattern(pattern.isEmpty() ? kNoArchivePattern : pattern);
}

void FrmMain::Make_Enable() {
    const bool any = ltbKaitouIn_->count() > 0;
    for (QPushButton* b : btnTorvik_)
        b->setEnabled(any);
}

void FrmMain::Target_Add(const QString& path) {
    const QString key = core::Upper_Make(path);
    if (targetKeys_->contains(key)) return;
    ltbKaitouIn_->addItem(new TargetItem(path, &targetReads_));
}

void FrmMain::Target_Keep(const std::function<bool(int row)>& keep) {
    keepEntries(ltbKaitouIn_, keep, &targetReads_);
}

namespace {

// A name read from the disk that holds a backslash: joined into a Windows path it would be split into
// folders. (A Shift-JIS trail byte 0x5C is kept escaped in such a text, so it is no backslash here.)
bool holdsBackslash(const QString& name) {
    return name.contains(u'\\');
}

// Says once which files were not queued for a backslash in their names.
void refuseBackslashNames(const QStringList& names) {
    if (names.isEmpty()) return;
    QStringList shown;
    for (const QString& n : names)
        shown << platform::readableText(n);
    core::prompt().message(kBackslashMessage + QStringLiteral("\n\n") + shown.join(u'\n'),
                           core::Prompt::Buttons::Ok);
}

} // namespace

void FrmMain::queueFiles(bool selectedOnly) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const QString folder = core::withBackslash(dlbDirIn_->path());
    const int count = flbFileIn_->listCount();
    const std::vector<bool> selected = selectedRows(flbFileIn_);
    QStringList refused;
    for (int i = 0; i < count; ++i) {
        if (selectedOnly && !selected[static_cast<size_t>(i)]) continue;
        if (holdsBackslash(flbFileIn_->name(i))) {
            refused << flbFileIn_->name(i);
            continue;
        }
        // The file may have gone since it was listed, or be hidden now: only an ordinary file is queued.
        auto found =
            paths::findFirst(platform::toHost(folder + flbFileIn_->name(i)), paths::Filter::NormalFiles);
        if (!found) continue;
        const QString full = core::Exist_Check(folder + platform::fromHost(found->name));
        if (full.isEmpty()) continue;
        // The limit comes before the duplicate test: a full list refuses even a file already queued.
        if (ltbKaitouIn_->count() > kMaxTargets - 1) {
            core::prompt().message(kLimitMessage, core::Prompt::Buttons::Ok);
            break;
        }
        Target_Add(full);
    }
    // Every file deselected, in one change of the selection.
    flbFileIn_->clearSelection();
    Make_Enable();
    QGuiApplication::restoreOverrideCursor();
    refuseBackslashNames(refused);
}

namespace {

// The local files a drag carries, as host paths; empty when it carries none.
QStringList localFiles(const QMimeData* mime) {
    QStringList files;
    if (!mime || !mime->hasUrls()) return files;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    return files;
}

} // namespace

void FrmMain::dragEnterEvent(QDragEnterEvent* event) {
    // Refused while the source side is locked, as the add buttons are.
    if (pnlLeft_->isEnabled() && !localFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void FrmMain::dragMoveEvent(QDragMoveEvent* event) {
    if (pnlLeft_->isEnabled() && !localFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void FrmMain::dropEvent(QDropEvent* event) {
    if (!pnlLeft_->isEnabled()) return;
    const QStringList files = localFiles(event->mimeData());
    if (files.isEmpty()) return;
    event->acceptProposedAction();
    queueDropped(files);
}

void FrmMain::queueDropped(const QStringList& hostPaths) {
    if (!pnlLeft_->isEnabled()) return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QStringList names, refused;
    for (const QString& host : hostPaths) {
        if (holdsBackslash(host)) {
            refused << host;
            continue;
        }
        const QString win = platform::fromHost(paths::toWindowsPath(platform::toHost(host)));
        const QString full = core::Exist_Check(win);
        if (full.isEmpty()) continue;
        if (QFileInfo(host).isDir()) {
            // A folder: its archives, as the file list would show them there.
            std::vector<std::string> patterns;
            for (const QString& p : flbFileIn_->pattern().split(u';', Qt::SkipEmptyParts))
                patterns.push_back(platform::toHost(p));
            for (const auto& f :
                 paths::findAll(platform::toHost(full), patterns, paths::Filter::NormalFiles)) {
                const QString name = platform::fromHost(f.name);
                if (holdsBackslash(name))
                    refused << QDir(host).filePath(name);
                else
                    names << core::Exist_Check(core::withBackslash(full) + name);
            }
        } else if (core::Open_Check(full)) {
            names << full;
        }
    }
    for (const QString& full : names) {
        if (full.isEmpty()) continue;
        if (ltbKaitouIn_->count() > kMaxTargets - 1) {
            core::prompt().message(kLimitMessage, core::Prompt::Buttons::Ok);
            break;
        }
        Target_Add(full);
    }
    Make_Enable();
    QGuiApplication::restoreOverrideCursor();
    refuseBackslashNames(refused);
}

void FrmMain::btnOneAdd_Click() {
    queueFiles(true);
}
void FrmMain::btnAllAdd_Click() {
    queueFiles(false);
}

void FrmMain::btnOneDel_Click() {
    const std::vector<bool> selected = selectedRows(ltbKaitouIn_);
    Target_Keep([&](int row) { return !selected[static_cast<size_t>(row)]; });
    Make_Enable();
}

void FrmMain::btnAllDel_Click() {
    ltbKaitouIn_->clear();
    Make_Enable();
}

void FrmMain::Clear_Cbx() {
    flbFileIn_->clearSelection();
    ltbKaitouIn_->clear();
    runLog_.clear();
    Make_Enable();
}

void FrmMain::dlbDriveIn_Change() {
    // A drive that cannot be opened: back to the drive of the folder still shown, silently. That change
    // runs this handler again, which opens that drive's current folder.
    if (!dlbDirIn_->setPath(dlbDriveIn_->drive())) dlbDriveIn_->setDrive(dlbDirIn_->path());
}

void FrmMain::dlbDriveIn_KeyPress(int keyAscii) {
    if (keyAscii == kKeyEnter) dlbDirIn_->setFocus();
}

void FrmMain::dlbDirIn_Change() {
    flbFileIn_->setFolder(dlbDirIn_->path());
    Make_Enable();
}

void FrmMain::dlbDirIn_KeyPress(int keyAscii) {
    if (keyAscii == kKeyEnter)
        dlbDirIn_->setPath(dlbDirIn_->entryText(dlbDirIn_->listIndex()));
    else if (keyAscii == kKeyBackspace)
        dlbDirIn_->setPath(dlbDirIn_->entryText(dlbDirIn_->listIndex() - 1));
}

// --- Output side ----------------------------------------------------------------------------------------

void FrmMain::dlbDriveOut_Change() {
    const bool opened = dlbDirOut_->setPath(dlbDriveOut_->drive());
    Free_Show();
    if (!opened) {
        dlbDriveOut_->setDrive(dlbDirOut_->path());
        Free_Show();
    }
}

void FrmMain::dlbDriveOut_KeyPress(int keyAscii) {
    if (keyAscii == kKeyEnter) dlbDirOut_->setFocus();
}

void FrmMain::dlbDirOut_Change() {
    outDir_ = core::withBackslash(core::Exist_Check(dlbDirOut_->path()));
    txbDirOutPath_->setText(core::Path_Short(outDir_));
    // Another folder may lie on another file system.
    Free_Show();
}

void FrmMain::dlbDirOut_KeyPress(int keyAscii) {
    if (keyAscii == kKeyEnter)
        dlbDirOut_->setPath(dlbDirOut_->entryText(dlbDirOut_->listIndex()));
    else if (keyAscii == kKeyBackspace)
        dlbDirOut_->setPath(dlbDirOut_->entryText(dlbDirOut_->listIndex() - 1));
}

void FrmMain::Free_Show() {
    PaintPace::whenShown(lblDriveOut_, [this] {
        // The file system that holds the output folder: a folder under a drive may be a mount of its own.
        lblDriveOut_->setText(kOutputCaption + core::Free_Make_At(dlbDirOut_->path()));
        fitOutputLabel(lblDriveOut_, pnlRight_);
    });
    // Shown at once: a run keeps the window from processing events.
    PaintPace::showNow(lblDriveOut_);
}

void FrmMain::Path_Check() {
    dlbDirIn_->refresh();
    dlbDirOut_->refresh();
    flbFileIn_->refresh();
}

void FrmMain::AddExec(const QString& line) {
    runLog_.AddExec(line);
}

// Each copy step that fails is skipped silently; the next one still runs.
void FrmMain::btnDirOutCopy_Click() {
    dlbDriveOut_->setDrive(dlbDriveIn_->drive());
    dlbDirOut_->setPath(dlbDirIn_->path());
}

void FrmMain::btnDirInCopy_Click() {
    dlbDriveIn_->setDrive(dlbDriveOut_->drive());
    dlbDirIn_->setPath(dlbDirOut_->path());
}

void FrmMain::btnDirCopy_Click() {
    if (ltbKaitouIn_->count() == 0) return;
    const QListWidgetItem* highlighted = ltbKaitouIn_->currentItem();
    const QString folder = core::Dir_Get(highlighted ? highlighted->text() : QString());
    dlbDriveIn_->setDrive(folder);
    dlbDirIn_->setPath(folder);
}

} // namespace qm::ui
