#include "form.h"

#include "placement.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHideEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>

namespace qm::ui {

Form::Form(const DialogContext& ctx, int helpNumber, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      ctx_(ctx) {
    setProperty("helpNumber", helpNumber);
    setModal(true);
}

void Form::load() {
    if (loaded_) return;
    loaded_ = true;
    // The platform window first, so that placements read at load know the frame.
    ensureCreated();
    Form_Load();
}

void Form::unload() {
    if (!loaded_) return;
    Form_QueryUnload();
    loaded_ = false;
    hide();
    emit unloaded();
}

QFrame* Form::makePanel(QWidget* parent, const char* name, const TwipsRect& r, int tab) {
    auto* p = make<QFrame>(parent, name, r, tab);
    p->setFrameStyle(QFrame::Panel | QFrame::Raised);
    p->setLineWidth(1);
    return p;
}

QPushButton* Form::makeButton(QWidget* parent, const char* name, const QString& caption, const TwipsRect& r,
                              int tab) {
    auto* b = make<QPushButton>(parent, name, r, tab);
    b->setText(caption);
    // Enter is handled by the form itself (keyPressEvent), never by Qt's auto-default buttons.
    b->setAutoDefault(false);
    return b;
}

void Form::place(QWidget* control, const TwipsRect& r) {
    twips_.insert(control, r);
    placeTwips(control, r);
}

void Form::applyTabOrder() {
    QList<QWidget*> chain;
    for (QWidget* w : findChildren<QWidget*>())
        if (w->property("tabIndex").isValid() && w->focusPolicy() != Qt::NoFocus) chain << w;
    std::stable_sort(chain.begin(), chain.end(), [](QWidget* a, QWidget* b) {
        return a->property("tabIndex").toInt() < b->property("tabIndex").toInt();
    });
    for (qsizetype i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

void Form::setClientTwips(int width, int height, bool fixed) {
    const QSize s(twipsToPx(width, logicalDpiX()), twipsToPx(height, logicalDpiY()));
    if (fixed)
        setFixedSize(s);
    else
        resize(s);
}

QRect Form::outerPx() const {
    return outerGeometry(this);
}

float Form::readBack(const Remembered& r, int px) const {
    if (r.set && r.px == px) return r.value;
    return static_cast<float>(pxToTwips(px, logicalDpiX()));
}

float Form::leftTwips() const {
    return readBack(left_, outerPx().x());
}
float Form::topTwips() const {
    return readBack(top_, outerPx().y());
}
float Form::widthTwips() const {
    return readBack(width_, outerPx().width());
}
float Form::heightTwips() const {
    return readBack(height_, outerPx().height());
}

void Form::ensureCreated() {
    if (!testAttribute(Qt::WA_WState_Created)) create();
}

// The smallest outer size a stored placement opens a dialog at: its title bar and close box stay usable.
constexpr int kMinOuterTwips = 1500;

void Form::setLeftTwips(float v) {
    ensureCreated();
    left_ = {v, positionPx(v, logicalDpiX()), true};
    setOuterPosition(this, QPoint(left_.px, outerPx().y()));
}

void Form::setTopTwips(float v) {
    ensureCreated();
    top_ = {v, positionPx(v, logicalDpiY()), true};
    setOuterPosition(this, QPoint(outerPx().x(), top_.px));
}

void Form::setWidthTwips(float v) {
    ensureCreated();
    width_ = {v, sizePx(v, logicalDpiX(), twipsToPx(kMinOuterTwips, logicalDpiX())), true};
    setOuterSize(this, QSize(width_.px, outerPx().height()));
}

void Form::setHeightTwips(float v) {
    ensureCreated();
    height_ = {v, sizePx(v, logicalDpiY(), twipsToPx(kMinOuterTwips, logicalDpiY())), true};
    setOuterSize(this, QSize(outerPx().width(), height_.px));
}

// Once the window manager has framed the dialog, its outer frame is put where it was asked to be (the
// placement read at load, or where it was when last hidden): the window system places a window before its
// frame is known.
void Form::settlePlacement() {
    if (!isVisible() || !waitUntilFramed(this)) return;
    QRect wanted = wantedOuter_;
    if (!wanted.isValid()) {
        const QRect now = outerPx();
        wanted = QRect(left_.set ? left_.px : now.x(), top_.set ? top_.px : now.y(),
                       width_.set ? width_.px : now.width(), height_.set ? height_.px : now.height());
    }
    if (outerPx().topLeft() != wanted.topLeft()) setOuterPosition(this, wanted.topLeft());
    if ((width_.set || height_.set) && outerPx().size() != wanted.size()) setOuterSize(this, wanted.size());
}

void Form::hideEvent(QHideEvent* event) {
    // Where a hidden dialog comes back at its next showing.
    if (!event->spontaneous() && testAttribute(Qt::WA_WState_Created)) wantedOuter_ = outerPx();
    QDialog::hideEvent(event);
}

double Form::clientWidthTwips() const {
    return pxToTwips(width(), logicalDpiX());
}
double Form::clientHeightTwips() const {
    return pxToTwips(height(), logicalDpiY());
}

void Form::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window restored from the task bar is not a new showing.
    if (event->spontaneous()) return;
    load();
    Form_Activate();
    // Right after the window system has the window (the nested loop of a modal showing runs this).
    QTimer::singleShot(0, this, &Form::settlePlacement);
}

void Form::closeEvent(QCloseEvent* event) {
    // The close box unloads the dialog; the unload is never refused.
    event->accept();
    unload();
}

void Form::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    Form_Resize();
}

void Form::keyPressEvent(QKeyEvent* event) {
    auto press = [](QPushButton* b) {
        if (b && b->isVisible() && b->isEnabled()) b->click();
    };
    switch (event->key()) {
    case Qt::Key_Escape:
        press(cancelButton_);
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto* b = qobject_cast<QPushButton*>(focusWidget()))
            press(b);
        else
            press(defaultButton_);
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

// Qt's own ways of rejecting a dialog (Escape, the window system) go through the cancel button, if any.
void Form::reject() {
    if (cancelButton_ && cancelButton_->isEnabled()) cancelButton_->click();
}

} // namespace qm::ui
