/*
 * Lets the user pick a source and an output folder and switch each on or off. Both halves of the
 * window are Side records handled by the same methods; only the output half also shows free space.
 * Each activation fills the lists from the shared state, the lists' change signals carry the
 * chosen folder into the selection strings, and the set button copies those back to the state,
 * while cancel only hides. Resizing reads the rectangles last placed, passes them through a
 * function that touches no widget, places the results and then fits the drive labels to their
 * text.
 */
#include "frm_default.h"

#include "readable.h"

#include "drivelist.h"
#include "folderlist.h"
#include "keys.h"
#include "paths.h"
#include "pathutil.h"
#include "settings.h"
#include "settings_store.h"
#include "system.h"
#include "texts.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>

namespace qm::ui {

namespace {

QString currentFolder() {
    return platform::fromHost(paths::currentFolder());
}

} // namespace

// Places are relative to the parent, so the rows of the right half start at 120 like those of the
// left, although their panel starts at 3030. The strip's 3540 + 615 gives the client height of
// 4155 set in the constructor.
DefaultLayout defaultDesign() {
    DefaultLayout d;
    d.pnlLeft = {0, 0, 3030, 3540};
    d.cbxDriveIn = {120, 120, 255, 210};
    d.lblDriveIn = {360, 120, 2025, 195};
    d.dlbDriveIn = {120, 480, 2775, 315};
    d.lblDirIn = {120, 960, 2130, 195};
    d.dlbDirIn = {120, 1320, 2775, 1605};
    d.txbDirInPath = {120, 3000, 2775, 375};
    d.pnlRight = {3030, 0, 3030, 3540};
    d.cbxDriveOut = {120, 120, 255, 210};
    d.lblDriveOut = {360, 120, 2415, 195};
    d.dlbDriveOut = {120, 480, 2775, 315};
    d.lblDirOut = {120, 960, 2310, 195};
    d.dlbDirOut = {120, 1320, 2775, 1605};
    d.txbDirOutPath = {120, 3000, 2775, 375};
    d.pnlDown = {0, 3540, 6045, 615};
    d.btnOk = {4800, 120, 1095, 375};
    d.btnCancel = {3600, 120, 1095, 375};
    return d;
}

// Works on a copy of the current places, so whatever a failed guard skips keeps its last value
// rather than its designed one. The examples below use a client area of 6000 by 4155.
DefaultLayout defaultLayout(const DefaultLayout& current, double clientWidth, double clientHeight) {
    DefaultLayout l = current;
    const int cw = roundHalfEven(clientWidth);
    const int ch = roundHalfEven(clientHeight);

    // Docking: the strip along the bottom at the full width, the halves above it at the full height left.
    l.pnlDown.left = 0;
    l.pnlDown.width = cw;
    l.pnlDown.top = ch - l.pnlDown.height;
    // The panels may shrink to nothing but never get a negative height when the window is lower
    // than the strip.
    const int above = std::max(0, ch - l.pnlDown.height);
    l.pnlLeft.top = l.pnlRight.top = 0;
    l.pnlLeft.height = l.pnlRight.height = above;

    // The height the rows are stacked in: 4155 - 615 = 3540. With a client height of 500 it would
    // be -115, and the panel height from before this call is used instead, so the rows are not
    // stacked into a negative space.
    int h = roundHalfEven(clientHeight - current.pnlDown.height);
    if (h < 1) h = current.pnlLeft.height;

    // One rounded half serves both panels, which keeps them equally wide: 6000 gives 3000 each,
    // with the right one starting at 3000.
    const int half = roundHalfEven(clientWidth / 2);
    if (half > 0) l.pnlLeft.width = l.pnlRight.width = half;
    l.pnlLeft.left = 0;
    l.pnlRight.left = l.pnlLeft.width;

    // Leaves 120 on either side of a list: 3000 - 240 = 2760. At a half of 240 or less the widths
    // stay as they were.
    const int w = half - 240;
    if (w > 0) {
        for (TwipsRect* r :
             {&l.dlbDriveIn, &l.dlbDriveOut, &l.dlbDirIn, &l.dlbDirOut, &l.txbDirInPath, &l.txbDirOutPath})
            r->width = w;
        // The label starts at 360 and gets 2760 - 360 = 2400, so it ends at 2760, 120 short of the
        // lists' right edge at 2880. fitDriveLabels widens it to that edge afterwards.
        const int lw = w - l.lblDriveIn.left;
        if (lw > 0) l.lblDriveIn.width = l.lblDriveOut.width = lw;
    }

    // Row heights are read from the input side and applied to both, which relies on fitDriveLabels
    // giving the two drive labels the same height.
    const int a = l.lblDriveIn.height;
    const int d = l.dlbDriveIn.height;
    const int b = l.lblDirIn.height;
    const int t = l.txbDirInPath.height;
    // The 300 is six gaps of 50: above, between and below the five rows. With the designed heights
    // the folder list gets 3540 - 300 - 195 - 315 - 195 - 375 = 2160.
    const int rest = (h - 300) - a - d - b - t;
    if (rest > 0) {
        for (TwipsRect* r : {&l.cbxDriveIn, &l.cbxDriveOut, &l.lblDriveIn, &l.lblDriveOut})
            r->top = 50;
        // Each top is the sum of the rows and gaps above it. With a = 195 the drive list lands at
        // 295, the folder caption at 660, the folder list at 905 and the path box at 3115, which
        // ends at 3490, 50 above the strip.
        l.dlbDriveIn.top = l.dlbDriveOut.top = a + 100;
        l.lblDirIn.top = l.lblDirOut.top = a + 150 + d;
        l.dlbDirIn.top = l.dlbDirOut.top = a + 200 + d + b;
        l.dlbDirIn.height = l.dlbDirOut.height = rest;
        l.txbDirInPath.top = l.txbDirOutPath.top = a + 250 + d + b + rest;
    }

    // The buttons are placed from the right: 6000 - 120 - 1095 = 4785 for the set button, then
    // 4785 - 120 - 1095 = 3570 for cancel. The second step reads the first one's result, so their
    // order matters.
    const int x = l.pnlDown.width - 120 - l.btnOk.width;
    if (x > 0) l.btnOk.left = x;
    const int y = l.btnOk.left - 120 - l.btnCancel.width;
    if (y > 0) l.btnCancel.left = y;
    return l;
}

// Builds one half and returns its record. The sel pointer refers to a member of this dialog, so it
// stays valid when the record is copied into in_ or out_. The tab numbers of both halves and the
// bottom strip form one sequence from 0 to 16 without duplicates.
FrmDefault::Side FrmDefault::makeSide(bool output) {
    const DefaultLayout d = defaultDesign();
    Side s{};
    s.output = output;
    s.sel = output ? &dirOutSel_ : &dirInSel_;
    if (!output) {
        s.panel = makePanel(this, "pnlLeft", d.pnlLeft, 10);
        s.cbxDrive = make<QCheckBox>(s.panel, "cbxDriveIn", d.cbxDriveIn, 0);
        s.lblDrive = make<QLabel>(s.panel, "lblDriveIn", d.lblDriveIn, 15);
        s.lblDrive->setText(text::kDriveIn);
        s.dlbDrive = make<DriveList>(s.panel, "dlbDriveIn", d.dlbDriveIn, 1);
        s.lblDir = make<QLabel>(s.panel, "lblDirIn", d.lblDirIn, 2);
        s.lblDir->setText(text::kDirInDesign);
        s.dlbDir = make<FolderList>(s.panel, "dlbDirIn", d.dlbDirIn, 3);
        s.txbPath = make<QLineEdit>(s.panel, "txbDirInPath", d.txbDirInPath, 13);
    } else {
        s.panel = makePanel(this, "pnlRight", d.pnlRight, 11);
        s.cbxDrive = make<QCheckBox>(s.panel, "cbxDriveOut", d.cbxDriveOut, 4);
        s.lblDrive = make<QLabel>(s.panel, "lblDriveOut", d.lblDriveOut, 16);
        s.lblDrive->setText(text::kDriveOut);
        s.dlbDrive = make<DriveList>(s.panel, "dlbDriveOut", d.dlbDriveOut, 5);
        s.lblDir = make<QLabel>(s.panel, "lblDirOut", d.lblDirOut, 6);
        s.lblDir->setText(text::kDirOut);
        s.dlbDir = make<FolderList>(s.panel, "dlbDirOut", d.dlbDirOut, 7);
        s.txbPath = make<QLineEdit>(s.panel, "txbDirOutPath", d.txbDirOutPath, 14);
    }
    // A display: written by the dialog, never read.
    s.txbPath->setReadOnly(true);
    // As a new drive list and folder list start: on the current folder.
    const QString here = currentFolder();
    // No handler is connected yet, so these two calls cannot mark the dialog as changed.
    s.dlbDrive->setDrive(here);
    s.dlbDir->setPath(here);
    return s;
}

// The lambdas keep a reference to the record, so it must be in_ or out_ itself, which live as long
// as the dialog; a local copy would leave them dangling.
void FrmDefault::wire(Side& s) {
    connect(s.cbxDrive, &QCheckBox::stateChanged, this, [this, &s] { cbxDrive_Click(s); });
    connect(s.dlbDrive, &DriveList::changed, this, [this, &s] { dlbDrive_Change(s); });
    connect(s.dlbDrive, &DriveList::keyPress, this, [this, &s](int k) { dlbDrive_KeyPress(s, k); });
    connect(s.dlbDir, &FolderList::changed, this, [this, &s] { dlbDir_Change(s); });
    connect(s.dlbDir, &FolderList::keyPress, this, [this, &s](int k) { dlbDir_KeyPress(s, k); });
}

FrmDefault::FrmDefault(const DialogContext& ctx, QWidget* parent) : Form(ctx, 9000, parent) {
    setObjectName(QStringLiteral("frmDefault"));
    setWindowTitle(text::kDefaultCaption);
    setClientTwips(6045, 4155, false);
    in_ = makeSide(false);
    out_ = makeSide(true);
    const DefaultLayout d = defaultDesign();
    pnlDown_ = makePanel(this, "pnlDown", d.pnlDown, 12);
    btnOk_ = makeButton(pnlDown_, "btnOk", text::kSet, d.btnOk, 8);
    btnCancel_ = makeButton(pnlDown_, "btnCancel", text::kCancel, d.btnCancel, 9);
    // "設定" is not the default button; Escape presses "ｷｬﾝｾﾙ".
    setCancelButton(btnCancel_);
    // Has to follow the creation of all controls, since it chains them by the tab numbers given
    // there.
    applyTabOrder();

    wire(in_);
    wire(out_);
    connect(btnOk_, &QPushButton::clicked, this, &FrmDefault::btnOk_Click);
    connect(btnCancel_, &QPushButton::clicked, this, &FrmDefault::btnCancel_Click);
}

// The call belongs in this destructor: by the time the base class's destructor runs, the override
// of Form_QueryUnload and the members it may use are gone.
FrmDefault::~FrmDefault() {
    unload();
}

// Gathers the twips as last placed, not values converted back from pixels, so repeated resizing
// does not pile up rounding errors.
DefaultLayout FrmDefault::layout() const {
    DefaultLayout l;
    l.pnlLeft = twips(in_.panel);
    l.cbxDriveIn = twips(in_.cbxDrive);
    l.lblDriveIn = twips(in_.lblDrive);
    l.dlbDriveIn = twips(in_.dlbDrive);
    l.lblDirIn = twips(in_.lblDir);
    l.dlbDirIn = twips(in_.dlbDir);
    l.txbDirInPath = twips(in_.txbPath);
    l.pnlRight = twips(out_.panel);
    l.cbxDriveOut = twips(out_.cbxDrive);
    l.lblDriveOut = twips(out_.lblDrive);
    l.dlbDriveOut = twips(out_.dlbDrive);
    l.lblDirOut = twips(out_.lblDir);
    l.dlbDirOut = twips(out_.dlbDir);
    l.txbDirOutPath = twips(out_.txbPath);
    l.pnlDown = twips(pnlDown_);
    l.btnOk = twips(btnOk_);
    l.btnCancel = twips(btnCancel_);
    return l;
}

void FrmDefault::Form_Load() {
    // Comes before showFreeSpace, whose label fitting measures text in the font then in force.
    Font_Set(this,
             {in_.panel, in_.lblDrive, in_.dlbDrive, in_.lblDir, in_.dlbDir, in_.txbPath, out_.panel,
              out_.lblDrive, out_.lblDir, out_.dlbDrive, out_.dlbDir, out_.txbPath, pnlDown_, btnOk_,
              btnCancel_},
             ctx_.bas);
    setLeftTwips(core::readPlacement(ctx_.store, QStringLiteral("Default_Left"), 100));
    setTopTwips(core::readPlacement(ctx_.store, QStringLiteral("Default_Top"), 100));
    setWidthTwips(core::readPlacement(ctx_.store, QStringLiteral("Default_Width"), 5000));
    setHeightTwips(core::readPlacement(ctx_.store, QStringLiteral("Default_Height"), 5000));
    dirInSel_ = dirOutSel_ = currentFolder();
    in_.lblDir->setText(text::kDirIn);
    out_.lblDir->setText(text::kDirOut);
    showFreeSpace();
}

// Moves both lists together, so that drive and folder do not disagree after a fallback.
void FrmDefault::toCurrentFolder(Side& s) {
    const QString here = currentFolder();
    s.dlbDrive->setDrive(here);
    s.dlbDir->setPath(here);
}

// Drive, then folder; a step that fails sends both lists to the current folder, and the next is still tried.
bool FrmDefault::showFolder(Side& s, const QString& folder) {
    // Stays true once either step has failed, even if the other succeeds; Form_Activate uses it to
    // enable the set button without any user action.
    bool fellBack = false;
    if (!s.dlbDrive->setDrive(folder) || core::Exist_Check(s.dlbDrive->drive() + u'\\').isEmpty()) {
        toCurrentFolder(s);
        fellBack = true;
    }
    if (!s.dlbDir->setPath(folder)) {
        toCurrentFolder(s);
        fellBack = true;
    }
    return fellBack;
}

void FrmDefault::Form_Activate() {
    const auto& bas = ctx_.bas;
    bool fellBack = showFolder(in_, bas.Dir_In);
    // The call stands left of the || so that the output side is filled even when the input side
    // has already fallen back.
    fellBack = showFolder(out_, bas.Dir_Out) || fellBack;
    // Taken directly, so the selection strings and path boxes are right even if filling the lists
    // raised no change signal.
    takeFolder(in_);
    takeFolder(out_);
    in_.cbxDrive->setCheckState(bas.Dir_In_Yuko ? Qt::Checked : Qt::Unchecked);
    // Called explicitly because a check box whose state does not change emits no stateChanged, and
    // its handler would then not run.
    enableSide(in_, bas.Dir_In_Yuko);
    out_.cbxDrive->setCheckState(bas.Dir_Out_Yuko ? Qt::Checked : Qt::Unchecked);
    enableSide(out_, bas.Dir_Out_Yuko);
    // Last, so that the handlers the steps above set off never decide it: a fallback can be accepted at once.
    changed_ = fellBack;
    btnOk_->setEnabled(fellBack);
}

// The keys must match those Form_Load reads, or the window would not come back where it was left.
void FrmDefault::Form_QueryUnload() {
    core::writePlacement(ctx_.store, QStringLiteral("Default_Left"), leftTwips());
    core::writePlacement(ctx_.store, QStringLiteral("Default_Top"), topTwips());
    core::writePlacement(ctx_.store, QStringLiteral("Default_Width"), widthTwips());
    core::writePlacement(ctx_.store, QStringLiteral("Default_Height"), heightTwips());
}

// Computes all places first and applies them afterwards, so no rule sees a half-updated layout.
// The labels are fitted last, because that step measures the panel widths just set.
void FrmDefault::Form_Resize() {
    const DefaultLayout l = defaultLayout(layout(), clientWidthTwips(), clientHeightTwips());
    place(in_.panel, l.pnlLeft);
    place(in_.cbxDrive, l.cbxDriveIn);
    place(in_.lblDrive, l.lblDriveIn);
    place(in_.dlbDrive, l.dlbDriveIn);
    place(in_.lblDir, l.lblDirIn);
    place(in_.dlbDir, l.dlbDirIn);
    place(in_.txbPath, l.txbDirInPath);
    place(out_.panel, l.pnlRight);
    place(out_.cbxDrive, l.cbxDriveOut);
    place(out_.lblDrive, l.lblDriveOut);
    place(out_.dlbDrive, l.dlbDriveOut);
    place(out_.lblDir, l.lblDirOut);
    place(out_.dlbDir, l.dlbDirOut);
    place(out_.txbPath, l.txbDirOutPath);
    place(pnlDown_, l.pnlDown);
    place(btnOk_, l.btnOk);
    place(btnCancel_, l.btnCancel);
    fitDriveLabels();
}

// The check box is left out on purpose of the list: it must stay usable to switch the side on
// again.
void FrmDefault::enableSide(Side& s, bool on) {
    for (QWidget* w :
         {static_cast<QWidget*>(s.lblDrive), static_cast<QWidget*>(s.dlbDrive),
          static_cast<QWidget*>(s.lblDir), static_cast<QWidget*>(s.dlbDir), static_cast<QWidget*>(s.txbPath)})
        w->setEnabled(on);
}

// The chosen folder as the disk spells it, ending in a backslash (a lone one when it cannot be resolved).
void FrmDefault::takeFolder(Side& s) {
    *s.sel = core::withBackslash(core::Exist_Check(s.dlbDir->path()));
    s.txbPath->setText(core::Path_Short(*s.sel));
}

// Both drive labels reach as far as the lists, 120 twips from their panel's right edge. When the output
// label's caption and free space do not fit in one line, both labels become two lines high (the rows
// below them move down alike) and the output label shows the free space in its second line; a line that
// still needs more is drawn narrower.
void FrmDefault::fitDriveLabels() {
    const int lineHeight = out_.lblDrive->fontMetrics().height();
    bool twoLines = false;
    for (Side* s : {&in_, &out_}) {
        QLabel* l = s->lblDrive;
        // The pixels from the label's left edge to 120 twips before the panel's right edge. The
        // label is only widened here; narrowing is left to defaultLayout.
        const int room = s->panel->width() - l->x() - twipsToPx(120, l->logicalDpiX());
        if (room > l->width()) {
            TwipsRect r = twips(l);
            r.width = roundHalfEven(pxToTwips(room, l->logicalDpiX()));
            place(l, r);
        }
        // Measures the text as a single line whatever the present wrapping, so a label that has
        // become wide enough returns to one line.
        if (s->output) twoLines = l->fontMetrics().horizontalAdvance(l->text()) > l->contentsRect().width();
    }
    const int design = defaultDesign().lblDriveIn.height;
    // Never below the designed 195. At 96 dpi a pixel is 15 twips, so a 13-pixel line gives 195
    // for one line and (2 * 13 + 1) * 15 = 405 for two.
    const int height = std::max(
        design, int(std::ceil(pxToTwips(twoLines ? 2 * lineHeight + 1 : lineHeight, logicalDpiY()))));
    bool moved = false;
    for (Side* s : {&in_, &out_}) {
        QLabel* l = s->lblDrive;
        l->setWordWrap(twoLines);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        TwipsRect r = twips(l);
        if (r.height != height) {
            r.height = height;
            place(l, r);
            moved = true;
        }
        fitCaption(l, l->width());
    }
    // The rows below follow the labels' new height.
    if (moved && !fitting_) {
        // Form_Resize ends by calling this method again. The flag lets that inner call widen the
        // labels anew but stops it from starting another layout, which could otherwise recurse
        // without end.
        fitting_ = true;
        Form_Resize();
        fitting_ = false;
    }
}

void FrmDefault::showFreeSpace() {
    // The file system that holds the chosen output folder, which need not be the drive root's.
    out_.lblDrive->setText(text::kDriveOut + core::Free_Make_At(out_.dlbDir->path()));
    // The label is narrower than its text unless the dialog is wide: in two lines, and whole by tooltip too.
    fitDriveLabels();
    out_.lblDrive->setToolTip(out_.lblDrive->text());
}

void FrmDefault::setChanged() {
    changed_ = true;
    btnOk_->setEnabled(true);
}

// Also runs when Form_Activate sets the check state, which is why that method settles changed_ and
// the button only at its end.
void FrmDefault::cbxDrive_Click(Side& s) {
    setChanged();
    enableSide(s, s.cbxDrive->checkState() == Qt::Checked);
}

void FrmDefault::dlbDrive_Change(Side& s) {
    setChanged();
    // A drive that cannot be read: back to the drive of the folder still shown, without a message.
    if (!s.dlbDir->setPath(s.dlbDrive->drive())) s.dlbDrive->setDrive(s.dlbDir->path());
    // After the folder list has followed the drive, since the free space is looked up from the
    // folder list's path.
    if (s.output) showFreeSpace();
}

void FrmDefault::dlbDrive_KeyPress(Side& s, int keyAscii) {
    if (keyAscii == kKeyEnter) s.dlbDir->setFocus();
}

void FrmDefault::dlbDir_Change(Side& s) {
    setChanged();
    takeFolder(s);
    if (s.output) showFreeSpace();
}

// Enter opens the entry at the list's index, Backspace the one just before it: at index 4 that is
// entry 3. A refused path is ignored here, and the selection is updated through the list's change
// signal rather than in this method.
void FrmDefault::dlbDir_KeyPress(Side& s, int keyAscii) {
    if (keyAscii == kKeyEnter)
        s.dlbDir->setPath(s.dlbDir->entryText(s.dlbDir->listIndex()));
    else if (keyAscii == kKeyBackspace)
        s.dlbDir->setPath(s.dlbDir->entryText(s.dlbDir->listIndex() - 1));
}

// Without a change the state is left untouched. The flag is not cleared here; the next
// Form_Activate sets it afresh.
void FrmDefault::btnOk_Click() {
    if (changed_) {
        // The folders are stored whether or not their side is in effect.
        auto& bas = ctx_.bas;
        bas.Dir_In = dirInSel_;
        bas.Dir_Out = dirOutSel_;
        bas.Dir_In_Yuko = in_.cbxDrive->checkState() == Qt::Checked;
        bas.Dir_Out_Yuko = out_.cbxDrive->checkState() == Qt::Checked;
    }
    hide();
}

// Nothing needs undoing: the choices live only in the dialog, and the next activation refills it
// from the shared state.
void FrmDefault::btnCancel_Click() {
    hide();
}

} // namespace qm::ui
