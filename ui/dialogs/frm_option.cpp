/*
 * Lets the user edit the archive options in check boxes, apart from the shared settings in
 * ctx_.bas. Activation fills the boxes from the settings and clears the change mark; after that a
 * change to a box, by the user or by code, arrives in checkChanged and enables the set button.
 * btnOk_Click writes the boxes back and has the main window follow. Both closing buttons only hide
 * the dialog, so the next activation must refill the boxes.
 */
#include "frm_option.h"

#include "hooks.h"
#include "settings.h"
#include "settings_store.h"
#include "texts.h"

#include <QCheckBox>
#include <QFrame>
#include <QPushButton>

namespace qm::ui {

Qt::CheckState Check_Make(bool value) {
    return value ? Qt::Checked : Qt::Unchecked;
}

bool Bool_Make(Qt::CheckState state) {
    return state == Qt::Checked;
}

FrmOption::FrmOption(const DialogContext& ctx, QWidget* parent) : Form(ctx, 10000, parent) {
    setObjectName(QStringLiteral("frmOption"));
    setWindowTitle(text::kOptionCaption);
    setClientTwips(3915, 3150, true);

    pnlOption_ = makePanel(this, "pnlOption", {0, 0, 3915, 3135}, 11);
    // Connected at creation, so a setCheckState call that alters a box reports a change just as a
    // click does.
    auto box = [this](QWidget* parent, const char* name, const QString& caption, const TwipsRect& r,
                      int tab) {
        auto* b = make<QCheckBox>(parent, name, r, tab);
        b->setText(caption);
        connect(b, &QCheckBox::stateChanged, this, [this, b] { checkChanged(b); });
        return b;
    };
    ckbLZH_ = box(pnlOption_, "ckbLZH", text::kLzh, {120, 120, 3735, 240}, 0);
    pnlLZH_ = makePanel(pnlOption_, "pnlLZH", {120, 360, 3735, 495}, 10);
    ckbLZH_EXE_ = box(pnlLZH_, "ckbLZH_EXE", text::kExe, {120, 120, 1095, 240}, 1);
    ckbLZH_X_ = box(pnlLZH_, "ckbLZH_X", text::kX, {1320, 120, 1095, 255}, 2);
    ckbLZH_LHA_ = box(pnlLZH_, "ckbLZH_LHA", text::kLha, {2520, 120, 1095, 255}, 3);
    ckbCAB_ = box(pnlOption_, "ckbCAB", text::kCab, {120, 960, 3735, 240}, 4);
    pnlCAB_ = makePanel(pnlOption_, "pnlCAB", {120, 1320, 3735, 495}, 12);
    ckbCAB_EXE_ = box(pnlCAB_, "ckbCAB_EXE", text::kExe, {120, 120, 1095, 240}, 5);
    ckbUCase_ = box(pnlOption_, "ckbUCase", text::kUCase, {120, 1920, 3615, 240}, 6);
    ckbNozoku_ = box(pnlOption_, "ckbNozoku", text::kNozoku, {120, 2280, 3615, 240}, 13);
    btnOk_ = makeButton(pnlOption_, "btnOk", text::kSet, {2760, 2640, 1095, 360}, 7);
    btnCancel_ = makeButton(pnlOption_, "btnCancel", text::kCancel, {1560, 2640, 1095, 360}, 8);
    btnInit_ = makeButton(pnlOption_, "btnInit", text::kInit, {120, 2640, 1095, 375}, 9);

    // As designed: the LZH kind checked (so its extension boxes start visible), the CAB extension box hidden
    // for good. No default and no cancel button: Enter on a check box and Escape press nothing.
    {
        // Without the block, checkChanged would mark the dialog changed during construction. It
        // ends with this scope, so later changes get through.
        const QSignalBlocker block(ckbLZH_);
        ckbLZH_->setCheckState(Qt::Checked);
    }
    ckbCAB_EXE_->hide();
    applyTabOrder();

    connect(btnInit_, &QPushButton::clicked, this, &FrmOption::btnInit_Click);
    connect(btnOk_, &QPushButton::clicked, this, &FrmOption::btnOk_Click);
    connect(btnCancel_, &QPushButton::clicked, this, &FrmOption::btnCancel_Click);
}

// Unloads here because in the base destructor a virtual call would no longer reach this class's
// Form_QueryUnload.
FrmOption::~FrmOption() {
    unload();
}

void FrmOption::Form_Load() {
    Font_Set(this,
             {ckbLZH_, ckbLZH_X_, ckbLZH_EXE_, ckbLZH_LHA_, ckbCAB_, ckbCAB_EXE_, ckbUCase_, ckbNozoku_,
              btnCancel_, btnInit_, btnOk_},
             ctx_.bas);
    // The two keys must match those in Form_QueryUnload, or the position is not found again.
    setLeftTwips(core::readPlacement(ctx_.store, QStringLiteral("Option_Left"), 100));
    setTopTwips(core::readPlacement(ctx_.store, QStringLiteral("Option_Top"), 100));
}

void FrmOption::Form_Activate() {
    Option_Show();
    // After the boxes are set, so that their own changes never count as the user's.
    changed_ = false;
    btnOk_->setEnabled(false);
}

void FrmOption::Form_QueryUnload() {
    core::writePlacement(ctx_.store, QStringLiteral("Option_Left"), leftTwips());
    core::writePlacement(ctx_.store, QStringLiteral("Option_Top"), topTwips());
}

// Signals stay on, as the LZH box's change is what shows or hides its extension boxes. With
// lzh.handled false at the first showing, the box goes from checked to unchecked and the three
// boxes hide; with true nothing fires, and they are already visible.
void FrmOption::Option_Show() {
    const auto& s = ctx_.bas;
    ckbLZH_->setCheckState(Check_Make(s.lzh.handled));
    ckbCAB_->setCheckState(Check_Make(s.cab.handled));
    ckbLZH_EXE_->setCheckState(Check_Make(s.lzh.exe));
    ckbLZH_X_->setCheckState(Check_Make(s.lzh.x));
    ckbLZH_LHA_->setCheckState(Check_Make(s.lzh.lha));
    ckbCAB_EXE_->setCheckState(Check_Make(s.cab.exe));
    ckbUCase_->setCheckState(Check_Make(s.UCase));
    ckbNozoku_->setCheckState(Check_Make(s.Nozoku));
    Dll_Enable();
}

// Sets the boxes only; the settings keep their values until btnOk_Click stores them.
void FrmOption::Option_Init() {
    ckbLZH_->setCheckState(Qt::Checked);
    ckbCAB_->setCheckState(Qt::Unchecked);
    ckbLZH_EXE_->setCheckState(Qt::Unchecked);
    ckbLZH_X_->setCheckState(Qt::Unchecked);
    ckbLZH_LHA_->setCheckState(Qt::Unchecked);
    ckbCAB_EXE_->setCheckState(Qt::Unchecked);
    ckbUCase_->setCheckState(Qt::Checked);
    // Unlike the store's default for this setting.
    ckbNozoku_->setCheckState(Qt::Checked);
    Dll_Enable();
}

void FrmOption::Option_Store() {
    auto& s = ctx_.bas;
    s.lzh.handled = Bool_Make(ckbLZH_->checkState());
    s.cab.handled = Bool_Make(ckbCAB_->checkState());
    s.lzh.exe = Bool_Make(ckbLZH_EXE_->checkState());
    s.cab.exe = Bool_Make(ckbCAB_EXE_->checkState());
    s.lzh.x = Bool_Make(ckbLZH_X_->checkState());
    s.lzh.lha = Bool_Make(ckbLZH_LHA_->checkState());
    s.UCase = Bool_Make(ckbUCase_->checkState());
    s.Nozoku = Bool_Make(ckbNozoku_->checkState());
}

// Disabling a box leaves its check state alone. ckbCAB_EXE_ is left out because it stays hidden.
void FrmOption::Dll_Enable() {
    const bool lzh = ctx_.bas.lzh.dllExist;
    for (QCheckBox* b : {ckbLZH_, ckbLZH_LHA_, ckbLZH_EXE_, ckbLZH_X_})
        b->setEnabled(lzh);
    ckbCAB_->setEnabled(ctx_.bas.cab.dllExist);
}

// Checking a box and unchecking it again still counts as a change; the mark is cleared at the next
// activation.
void FrmOption::setChanged() {
    changed_ = true;
    btnOk_->setEnabled(true);
}

void FrmOption::checkChanged(QCheckBox* box) {
    setChanged();
    if (box == ckbLZH_) {
        // The extension boxes keep their values while hidden.
        const bool show = ckbLZH_->checkState() == Qt::Checked;
        for (QCheckBox* b : {ckbLZH_EXE_, ckbLZH_X_, ckbLZH_LHA_})
            b->setVisible(show);
    }
}

// Marked explicitly, since boxes that already hold the initial values send no signal.
void FrmOption::btnInit_Click() {
    setChanged();
    Option_Init();
}

void FrmOption::btnOk_Click() {
    if (changed_) {
        // Stored first, because Pattern_Make builds the pattern from these settings. With no
        // change, all of this is skipped and the main window keeps its selection.
        Option_Store();
        if (ctx_.hooks) {
            ctx_.hooks->Pattern_Make();
            ctx_.hooks->Clear_Cbx();
        }
    }
    hide();
}

void FrmOption::btnCancel_Click() {
    hide();
}

} // namespace qm::ui
