#include "readable.h"

#include "paintpace.h"
#include "system.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

namespace qm::ui {

namespace {

class ReadableDelegate : public QStyledItemDelegate {
public:
    ReadableDelegate(QListWidget* list, Qt::TextElideMode elide) : QStyledItemDelegate(list), elide_(elide) {}

    QString displayText(const QVariant& value, const QLocale&) const override {
        return platform::readableText(value.toString());
    }

    int indent(const QModelIndex& index, const QStyleOptionViewItem& option) const {
        return index.data(kLevelRole).toInt() * std::max(8, option.fontMetrics.height() * 2 / 3);
    }

    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = elide_;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem o(option);
        o.rect.setLeft(o.rect.left() + indent(index, option));
        QStyledItemDelegate::paint(painter, o, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.rwidth() += indent(index, option);
        return s;
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() == QEvent::ToolTip && index.isValid()) {
            QToolTip::showText(event->globalPos(), displayText(index.data(), {}), view);
            return true;
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

private:
    Qt::TextElideMode elide_;
};

// Keeps a list as wide as its widest entry: the list's grid follows the entries' widths (only ever wider,
// until the list is emptied), so no entry is cut and the list scrolls sideways.
class WholeLines : public QObject {
public:
    explicit WholeLines(QListWidget* list) : QObject(list), list_(list) {
        QAbstractItemModel* m = list->model();
        connect(m, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int first, int last) { measure(first, last); });
        connect(m, &QAbstractItemModel::modelReset, this, [this] { reset(); });
        connect(m, &QAbstractItemModel::rowsRemoved, this, [this] {
            if (list_->count() == 0) reset();
        });
        connect(m, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& a, const QModelIndex& b) { measure(a.row(), b.row()); });
    }
    // Also called while the list is being destroyed (its model resets then), when the list must not be
    // touched: the grid goes back to the entries' own sizes at the next measure, or once events run.
    void reset() {
        widest_ = 0;
        if (resetPending_) return;
        resetPending_ = true;
        QTimer::singleShot(0, this, [this] { applyReset(); });
    }
    void applyReset() {
        if (!resetPending_) return;
        resetPending_ = false;
        list_->setGridSize(QSize());
    }
    void measure(int first, int last) {
        applyReset();
        int widest = widest_, height = list_->gridSize().height();
        for (int row = first; row <= last; ++row) {
            const QSize s = list_->sizeHintForIndex(list_->model()->index(row, 0));
            widest = std::max(widest, s.width());
            height = std::max(height, s.height());
        }
        if (widest == widest_ && height == list_->gridSize().height()) return;
        widest_ = widest;
        // In steps, so that a log growing line by line is laid out again only now and then.
        const int step = 32;
        list_->setGridSize(QSize((widest + step) / step * step, height));
    }

private:
    QListWidget* list_;
    int widest_ = 0;
    bool resetPending_ = false;
};

// Draws a label's caption narrower when it does not fit the label: its font condensed (down to 80 %), then
// smaller (down to 6 points). The label's font and caption stay as they are set; only the drawing changes.
class CaptionFitter : public QObject {
public:
    explicit CaptionFitter(QLabel* label) : QObject(label), label_(label) { label->installEventFilter(this); }

    // The font the caption is drawn in at the label's width.
    QFont fitted() const {
        QFont f = label_->font();
        const QString text = label_->text();
        const int room = label_->contentsRect().width() - 2 * label_->margin();
        auto fits = [&](const QFont& font) { return QFontMetrics(font).horizontalAdvance(text) <= room; };
        for (int stretch = 95; stretch >= 80 && !fits(f); stretch -= 5)
            f.setStretch(stretch);
        for (double p = f.pointSizeF(); p > 6 && !fits(f); p -= 0.5)
            f.setPointSizeF(p - 0.5);
        return f;
    }

    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::Paint) return false;
        const QFont f = fitted();
        if (f == label_->font()) return false; // it fits: the label draws itself
        QPainter p(label_);
        p.setFont(f);
        p.setPen(label_->palette().color(label_->isEnabled() ? QPalette::Active : QPalette::Disabled,
                                         label_->foregroundRole()));
        const QRect r = label_->contentsRect().adjusted(label_->margin(), 0, -label_->margin(), 0);
        p.drawText(r, static_cast<int>(label_->alignment()) | Qt::TextSingleLine, label_->text());
        return true;
    }

private:
    QLabel* label_;
};

// Swallows what would select, edit or focus a view; lets the wheel through.
class InputLock : public QObject {
public:
    InputLock(QAbstractItemView* view) : QObject(view), view_(view), policy_(view->focusPolicy()) {
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
        view->setFocusPolicy(Qt::NoFocus);
        if (view->hasFocus()) view->clearFocus();
        // A scroll the user makes is shown at once, also while a run paces the painting.
        for (QScrollBar* bar : {view->verticalScrollBar(), view->horizontalScrollBar()}) {
            connect(bar, &QAbstractSlider::actionTriggered, this, [this] { userScrolled_ = true; });
            connect(bar, &QAbstractSlider::valueChanged, this, [this] {
                if (!userScrolled_) return;
                userScrolled_ = false;
                PaintPace::paintNow(view_);
            });
        }
    }
    ~InputLock() override {
        view_->removeEventFilter(this);
        view_->viewport()->removeEventFilter(this);
        view_->setFocusPolicy(policy_);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
        }
    }

private:
    QAbstractItemView* view_;
    Qt::FocusPolicy policy_;
    bool userScrolled_ = false;
};

} // namespace

void lockReadable(QAbstractItemView* view, bool locked) {
    // Found by name: the lock has no meta-object of its own to find it by type.
    const QString name = QStringLiteral("qm_inputLock");
    QObject* lock = view->findChild<QObject*>(name, Qt::FindDirectChildrenOnly);
    if (locked && !lock) (new InputLock(view))->setObjectName(name);
    if (!locked) delete lock;
}

void showReadably(QListWidget* list, Qt::TextElideMode elide) {
    list->setItemDelegate(new ReadableDelegate(list, elide));
    list->setTextElideMode(elide);
    if (elide == Qt::ElideNone) {
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        new WholeLines(list);
    }
}

void fitCaption(QLabel* label, int availableWidth) {
    if (!label->findChild<CaptionFitter*>(QString(), Qt::FindDirectChildrenOnly)) new CaptionFitter(label);
    // As wide as the caption wants, up to the width it may take.
    const int wanted = std::min(availableWidth, label->sizeHint().width());
    if (wanted > label->width()) label->resize(wanted, label->height());
    label->update();
}

QFont captionFont(const QLabel* label) {
    auto* fitter = label->findChild<CaptionFitter*>(QString(), Qt::FindDirectChildrenOnly);
    return fitter ? fitter->fitted() : label->font();
}

} // namespace qm::ui
