#include "form.h"

#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QPushButton>
#include <QShowEvent>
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

// The frame's own size: zero until a window manager has decorated the window.
QRect Form::outerPx() const {
    if (testAttribute(Qt::WA_WState_Visible) || !windowHandle()) return frameGeometry();
    return QRect(pos(), size().grownBy(windowHandle()->frameMargins()));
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

void Form::setLeftTwips(float v) {
    ensureCreated();
    const int px = static_cast<int>(std::lround(v * logicalDpiX() / 1440.0));
    move(px, outerPx().y());
    left_ = {v, outerPx().x(), true};
}

void Form::setTopTwips(float v) {
    ensureCreated();
    const int px = static_cast<int>(std::lround(v * logicalDpiY() / 1440.0));
    move(outerPx().x(), px);
    top_ = {v, outerPx().y(), true};
}

void Form::setWidthTwips(float v) {
    ensureCreated();
    const int frame = outerPx().width() - width();
    const int px = std::max(1, static_cast<int>(std::lround(v * logicalDpiX() / 1440.0)) - frame);
    resize(px, height());
    width_ = {v, outerPx().width(), true};
}

void Form::setHeightTwips(float v) {
    ensureCreated();
    const int frame = outerPx().height() - height();
    const int px = std::max(1, static_cast<int>(std::lround(v * logicalDpiY() / 1440.0)) - frame);
    resize(width(), px);
    height_ = {v, outerPx().height(), true};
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
