#include "frm_mkdir.h"

#include "hooks.h"
#include "paths.h"
#include "pathutil.h"
#include "prompt.h"
#include "readable.h"
#include "settings.h"
#include "settings_store.h"
#include "system.h"
#include "texts.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cmath>

namespace qm::ui {

namespace {
constexpr int kGenDirDesignWidth = 1020;
}

// A guard that fails keeps the current value. With a client width of 4575 and a label left of
// 2640, the name box gets 4575 - 2640 - 120 = 1815, OK goes to 4575 - 120 - 1095 = 3360 and
// Cancel, counted from that new left, to 2145.
MkdirLayout mkdirLayout(const MkdirLayout& current, int clientWidth, int genDirLeft) {
    MkdirLayout l = current;
    const int w = clientWidth;
    if (genDirLeft + 120 < w) l.tbxMkdir.width = w - genDirLeft - 120;
    if (w - 120 - l.btnOk.width > 0) l.btnOk.left = w - 120 - l.btnOk.width;
    if (l.btnOk.left - 120 - l.btnCancel.width > 0) l.btnCancel.left = l.btnOk.left - 120 - l.btnCancel.width;
    return l;
}

FrmMkdir::FrmMkdir(const DialogContext& ctx, QWidget* parent) : Form(ctx, 11000, parent) {
    setObjectName(QStringLiteral("frmMkdir"));
    setWindowTitle(text::kMkdirCaption);
    setClientTwips(4575, 1575, false);

    pnlMkdirUp_ = makePanel(this, "pnlMkdirUp", {0, 0, 4575, 975}, -1);
    auto label = [this](const char* name, const QString& caption, const TwipsRect& r) {
        auto* l = make<QLabel>(pnlMkdirUp_, name, r);
        l->setText(caption);
        return l;
    };
    lblMkdirGen_ = label("lblMkdirGen", text::kMkdirGenDesign, {120, 120, 2250, 180});
    lblMkdirGenDir_ =
        label("lblMkdirGenDir", QStringLiteral("lblMkdirGenDir"), {2640, 120, kGenDirDesignWidth, 180});
    lblMkdirName_ = label("lblMkdirName", text::kMkdirNameDesign, {120, 480, 1350, 180});
    tbxMkdir_ = make<QLineEdit>(pnlMkdirUp_, "tbxMkdir", {2640, 480, 1815, 270}, 1);
    pnlMkdirDown_ = makePanel(this, "pnlMkdirDown", {0, 960, 4575, 615}, -1);
    btnCancel_ = makeButton(pnlMkdirDown_, "btnCancel", text::kCancel, {2160, 120, 1095, 375}, 2);
    btnOk_ = makeButton(pnlMkdirDown_, "btnOk", text::kExecute, {3360, 120, 1095, 375}, 3);
    setDefaultButton(btnOk_);
    setCancelButton(btnCancel_);
    applyTabOrder();

    connect(tbxMkdir_, &QLineEdit::textChanged, this, &FrmMkdir::tbxMkdir_Change);
    connect(btnOk_, &QPushButton::clicked, this, &FrmMkdir::btnOK_Click);
    connect(btnCancel_, &QPushButton::clicked, this, &FrmMkdir::btnCancel_Click);
}

FrmMkdir::~FrmMkdir() {
    unload();
}

void FrmMkdir::Form_Load() {
    Font_Set(this,
             {pnlMkdirUp_, tbxMkdir_, lblMkdirGenDir_, lblMkdirName_, lblMkdirGen_, pnlMkdirDown_, btnOk_,
              btnCancel_},
             ctx_.bas);
    // The outer height, frame included, taken after the fonts are set and before a placement is
    // applied. It is not stored with the placement.
    loadHeight_ = static_cast<int>(std::lround(heightTwips()));
    setLeftTwips(core::readPlacement(ctx_.store, QStringLiteral("Mkdir_Left"), 100));
    setTopTwips(core::readPlacement(ctx_.store, QStringLiteral("Mkdir_Top"), 100));
    setWidthTwips(core::readPlacement(ctx_.store, QStringLiteral("Mkdir_Width"), 4000));
    // Only the width can be changed by the user.
    const int h = height();
    setMinimumHeight(h);
    setMaximumHeight(h);
    lblMkdirGen_->setText(text::kMkdirGen);
    lblMkdirName_->setText(text::kMkdirName);
}

void FrmMkdir::Form_Activate() {
    genDir_ = core::Exist_Check(ctx_.hooks ? ctx_.hooks->outputFolder() : QString());
    showBaseFolder();
    lblMkdirGenDir_->setToolTip(genDir_);
    tbxMkdir_->clear();
    tbxMkdir_->setFocus();
    btnOk_->setEnabled(false);
}

// The base folder is the one thing the user must read here: the label widens to its text (never narrower
// than designed) as far as 120 twips from the dialog's right edge, and a text that needs more loses more
// of its middle folders, never its last one.
void FrmMkdir::showBaseFolder() {
    TwipsRect r = twips(lblMkdirGenDir_);
    const int room = width() - lblMkdirGenDir_->x() - twipsToPx(120, logicalDpiX());
    lblMkdirGenDir_->setText(core::Path_Short(genDir_));
    const int need = roundHalfEven(pxToTwips(lblMkdirGenDir_->sizeHint().width(), logicalDpiX()));
    const int roomTwips = roundHalfEven(pxToTwips(room, logicalDpiX()));
    r.width = std::max(kGenDirDesignWidth, std::min(need, roomTwips));
    place(lblMkdirGenDir_, r);
    fitPathCaption(lblMkdirGenDir_, room);
}

void FrmMkdir::Form_QueryUnload() {
    core::writePlacement(ctx_.store, QStringLiteral("Mkdir_Left"), leftTwips());
    core::writePlacement(ctx_.store, QStringLiteral("Mkdir_Top"), topTwips());
    core::writePlacement(ctx_.store, QStringLiteral("Mkdir_Width"), widthTwips());
}

void FrmMkdir::Form_Resize() {
    if (!isLoaded() || loadHeight_ <= 0) return;
    if (static_cast<int>(std::lround(heightTwips())) != loadHeight_)
        setHeightTwips(static_cast<float>(loadHeight_));
    const MkdirLayout now{twips(tbxMkdir_), twips(btnOk_), twips(btnCancel_)};
    const MkdirLayout next = mkdirLayout(now, roundHalfEven(clientWidthTwips()), twips(lblMkdirGenDir_).left);
    place(tbxMkdir_, next.tbxMkdir);
    place(btnOk_, next.btnOk);
    place(btnCancel_, next.btnCancel);
    if (isVisible()) showBaseFolder();
    // The panels follow the width, as if docked; their heights stay.
    for (QFrame* p : {pnlMkdirUp_, pnlMkdirDown_}) {
        TwipsRect r = twips(p);
        r.width = roundHalfEven(clientWidthTwips());
        place(p, r);
    }
}

void FrmMkdir::tbxMkdir_Change() {
    btnOk_->setEnabled(!tbxMkdir_->text().isEmpty());
}

// Compares name by name: with the base C:\work\out, C:\work\out\new passes with one name more,
// while C:\work\new differs in its second name and is refused.
bool FrmMkdir::staysInside(const QString& fullPath) const {
    const auto base = paths::parse(platform::toHost(genDir_));
    const auto full = paths::parse(platform::toHost(fullPath));
    // The base folder itself (a name of a lone backslash) is not outside; creating it fails as existing.
    if (!base.drive || base.drive != full.drive || full.names.size() < base.names.size() ||
        full.names.size() > base.names.size() + 1)
        return false;
    for (std::size_t i = 0; i < base.names.size(); ++i)
        if (base.names[i] != full.names[i]) return false;
    // Testing the counts first also keeps back() off an empty list when neither path has names.
    return full.names.size() == base.names.size() || full.names.back() != ".";
}

bool FrmMkdir::Name_Check(const QString& name) {
    // One backslash at the very end is allowed: "new\" has it at index 3 of 4 characters and
    // passes, "a\b" has it at 1 of 3 and is refused.
    const qsizetype firstBackslash = name.indexOf(u'\\');
    QString refusal;
    if (firstBackslash >= 0 && firstBackslash != name.size() - 1) {
        refusal = text::kNoYen;
    } else if (name.contains(u'/')) {
        // On this platform '/' separates folders too.
        refusal = text::kNoSlash;
    } else {
        // "." and ".." (with or without the trailing backslash) are the base folder and its parent; a name
        // that merely holds dots, such as "a..b", is an ordinary name.
        const QString bare = name.endsWith(u'\\') ? name.chopped(1) : name;
        if (bare == QStringLiteral(".") || bare == QStringLiteral("..")) refusal = text::dotNameMessage(bare);
    }
    if (refusal.isEmpty() && !genDir_.isEmpty()) {
        QString full = core::withBackslash(genDir_) + name;
        if (full.endsWith(u'\\')) full.chop(1);
        // The checks above leave one name in the base folder; this holds whatever the base folder's path is.
        if (!staysInside(full)) refusal = text::kNoYen;
    }
    if (!refusal.isEmpty()) core::prompt().message(refusal, core::Prompt::Buttons::Ok);
    return refusal.isEmpty();
}

void FrmMkdir::btnOK_Click() {
    const QString name = tbxMkdir_->text();
    if (!Name_Check(name)) {
        tbxMkdir_->setFocus();
        return;
    }
    // Must be built exactly as in Name_Check, or the path created would not be the path checked.
    QString full = core::withBackslash(genDir_) + name;
    if (full.endsWith(u'\\')) full.chop(1);
    // Without a base folder there is nowhere safe to create it.
    const bool made = !genDir_.isEmpty() && paths::makeFolder(platform::toHost(full));
    if (!made) {
        core::prompt().message(text::kNotMade, core::Prompt::Buttons::Ok);
    } else if (ctx_.hooks) {
        ctx_.hooks->setOutputFolder(full);
        ctx_.hooks->Path_Check();
    }
    // Reached after a failed creation too: once its message is answered, the dialog closes.
    hide();
}

void FrmMkdir::btnCancel_Click() {
    hide();
}

} // namespace qm::ui
