#include "frm_about.h"

#include "settings.h"
#include "settings_store.h"
#include "texts.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace qm::ui {

namespace {

// The program's mark, drawn while the program has no window icon of its own: a quill-blue tile with a "Q".
QPixmap drawnIcon(int side) {
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2b, 0x57, 0x97));
    p.drawRoundedRect(QRectF(1, 1, side - 2, side - 2), side / 6.0, side / 6.0);
    QFont f(QStringLiteral("Serif"));
    f.setBold(true);
    f.setPixelSize(side * 3 / 4);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, side, side), Qt::AlignCenter, QStringLiteral("Q"));
    return pm;
}

} // namespace

QString VerMake(std::int16_t version) {
    // Divided in single precision, as the number is shown; "0.00" keeps one digit before the point.
    const float v = static_cast<float>(version) / 100.0f;
    return QString::number(static_cast<double>(v), 'f', 2);
}

FrmAbout::FrmAbout(const DialogContext& ctx, QWidget* parent) : Form(ctx, 12000, parent) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(text::kAboutCaption);
    setClientTwips(3375, 2430, true);

    pnlAbout_ = makePanel(this, "pnlAbout", {0, 0, 3375, 2415}, -1);
    auto label = [this](const char* name, const QString& caption, const TwipsRect& r) {
        auto* l = make<QLabel>(pnlAbout_, name, r);
        l->setText(caption);
        return l;
    };
    lblAboutProgName_ = label("lblAboutProgName", QStringLiteral("lblAboutProgName"), {120, 120, 3255, 255});
    lblAboutVersion_ = label("lblAboutVersion", QStringLiteral("lblAboutVersion"), {120, 360, 3135, 255});
    lblAboutTitle_ = label("lblAboutTitle", text::kAboutTitle, {120, 600, 3135, 255});
    lblAboutName_ = label("lblAboutName", text::kAboutName, {960, 840, 2295, 255});
    lblVer_[0] = label("lblVer0", QStringLiteral("lblVer"), {120, 1320, 3135, 255});
    lblVer_[1] = label("lblVer1", QStringLiteral("lblVer"), {120, 1560, 3135, 255});
    btnOK_ = makeButton(pnlAbout_, "btnOK", text::kOk, {120, 1920, 3135, 375}, 0);

    // The program's icon, in the free corner left of the credit line.
    imgAbout_ = make<QLabel>(pnlAbout_, "imgAbout", {120, 840, 480, 480});
    const int side = twipsToPx(480, logicalDpiX());
    const QIcon icon = QApplication::windowIcon();
    imgAbout_->setPixmap(icon.isNull() ? drawnIcon(side) : icon.pixmap(side, side));

    connect(btnOK_, &QPushButton::clicked, this, &QWidget::hide);
}

FrmAbout::~FrmAbout() {
    unload();
}

void FrmAbout::Form_Load() {
    Font_Set(this,
             {pnlAbout_, btnOK_, lblAboutTitle_, lblAboutName_, lblAboutVersion_, lblVer_[0], lblVer_[1],
              lblAboutProgName_},
             ctx_.bas);
    setLeftTwips(core::readPlacement(ctx_.store, QStringLiteral("About_Left"), 100));
    setTopTwips(core::readPlacement(ctx_.store, QStringLiteral("About_Top"), 100));
    lblAboutVersion_->setText(text::kVersionPrefix + text::kVersion);
    lblAboutProgName_->setText(text::kProgName);

    // The libraries found fill the lines from the top, UNLHA32.DLL first.
    std::size_t next = 0;
    // A library found but not loadable has no version to show: its line says so instead.
    auto line = [](const QString& prefix, const core::ArcKind& k) {
        return k.loadError.isEmpty() ? prefix + VerMake(k.ver) : prefix.chopped(4) + text::kNotLoadable;
    };
    if (ctx_.bas.lzh.dllExist) lblVer_[next++]->setText(line(text::kLzhLine, ctx_.bas.lzh));
    if (ctx_.bas.cab.dllExist) lblVer_[next++]->setText(line(text::kCabLine, ctx_.bas.cab));
    for (; next < lblVer_.size(); ++next)
        lblVer_[next]->setText(QString());
}

void FrmAbout::Form_QueryUnload() {
    core::writePlacement(ctx_.store, QStringLiteral("About_Left"), leftTwips());
    core::writePlacement(ctx_.store, QStringLiteral("About_Top"), topTwips());
}

} // namespace qm::ui
