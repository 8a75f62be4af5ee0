#include "readable.h"

#include "paintpace.h"
#include "system.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

namespace qm::ui {

namespace {

class ReadableDelegate : public QStyledItemDelegate {
public:
    ReadableDelegate(QListWidget* list, Qt::TextElideMode elide)
        : QStyledItemDelegate(list), list_(list), elide_(elide) {}

    QString displayText(const QVariant& value, const QLocale&) const override {
        return platform::readableText(value.toString());
    }

    int indent(const QModelIndex& index, const QStyleOptionViewItem& option) const {
        return index.data(kLevelRole).toInt() * std::max(8, option.fontMetrics.height() * 2 / 3);
    }

    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = elide_;
        // A path too long for its row gives up folders in its middle first, keeping its name whole; what
        // still does not fit is shortened in the middle by the style.
        if (elide_ == Qt::ElideMiddle && option->text.contains(u'\\')) {
            const QWidget* w = option->widget;
            const QStyle* style = w ? w->style() : QApplication::style();
            const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, w) + 1;
            option->text = pathToFit(option->text, option->fontMetrics, option->rect.width() - 2 * margin);
        }
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem o(option);
        o.rect.setLeft(o.rect.left() + indent(index, option));
        // A shortened text is shortened to the width that is really visible (with the vertical scroll bar
        // shown or not), so that every row ends with its text's end.
        if (elide_ != Qt::ElideNone)
            o.rect.setRight(std::min(o.rect.right(), list_->viewport()->width() - 1));
        QStyledItemDelegate::paint(painter, o, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.rwidth() += indent(index, option);
        // A list that shortens its texts never scrolls sideways.
        if (elide_ != Qt::ElideNone) s.setWidth(std::min(s.width(), list_->viewport()->width()));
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
    QListWidget* list_;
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
// smaller (down to 6 points). A label that wraps its words and is two lines high shows a caption holding a
// blank before "(" in two lines, broken there. The label's font and caption stay as they are set; only the
// drawing changes.
class CaptionFitter : public QObject {
public:
    explicit CaptionFitter(QLabel* label) : QObject(label), label_(label) { label->installEventFilter(this); }
    void setPath(bool path) { path_ = path; }

    // The caption's lines as drawn.
    QStringList lines() const {
        const QString text = label_->text();
        if (path_) {
            // A path that does not fit even drawn a little narrower loses more of its middle folders.
            const int room = label_->contentsRect().width() - 2 * label_->margin();
            QFont narrowest = label_->font();
            narrowest.setStretch(80);
            narrowest.setPointSizeF(std::max(6.0, narrowest.pointSizeF() - 1));
            if (QFontMetrics(narrowest).horizontalAdvance(text) <= room) return {text};
            return {pathToFit(text, label_->fontMetrics(), room)};
        }
        const qsizetype cut = text.lastIndexOf(QStringLiteral(" ("));
        const bool two = label_->wordWrap() && cut > 0 &&
                         label_->contentsRect().height() >= 2 * label_->fontMetrics().height();
        if (!two) return {text};
        return {text.left(cut), text.mid(cut + 1)};
    }

    // The font the caption is drawn in at the label's width.
    QFont fitted() const {
        QFont f = label_->font();
        const QStringList parts = lines();
        const int room = label_->contentsRect().width() - 2 * label_->margin();
        auto fits = [&](const QFont& font) {
            const QFontMetrics fm(font);
            for (const QString& line : parts)
                if (fm.horizontalAdvance(line) > room) return false;
            return true;
        };
        for (int stretch = 95; stretch >= 80 && !fits(f); stretch -= 5)
            f.setStretch(stretch);
        for (double p = f.pointSizeF(); p > 6 && !fits(f); p -= 0.5)
            f.setPointSizeF(p - 0.5);
        return f;
    }

    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::Paint) return false;
        const QFont f = fitted();
        const QStringList parts = lines();
        // It fits: the label draws itself.
        if (f == label_->font() && parts.size() == 1 && parts.first() == label_->text()) return false;
        QPainter p(label_);
        p.setFont(f);
        p.setPen(label_->palette().color(label_->isEnabled() ? QPalette::Active : QPalette::Disabled,
                                         label_->foregroundRole()));
        QRect r = label_->contentsRect().adjusted(label_->margin(), 0, -label_->margin(), 0);
        const int lineHeight = QFontMetrics(f).height();
        if (parts.size() > 1) r.setHeight(lineHeight);
        for (const QString& line : parts) {
            p.drawText(r, static_cast<int>(label_->alignment()) | Qt::TextSingleLine, line);
            r.translate(0, lineHeight);
        }
        return true;
    }

private:
    QLabel* label_;
    bool path_ = false;
};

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

// Shows a list's keyboard focus when no entry can: an empty list, or one without a current entry, gets the
// style's focus frame around its viewport while it has the focus. A transparent child on top of the
// viewport draws it, so the list paints as it always does.
class EmptyFocusFrame : public QWidget {
public:
    explicit EmptyFocusFrame(QAbstractItemView* view) : QWidget(view->viewport()), view_(view) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
        setGeometry(view->viewport()->rect());
        hide();
        // Shown and hidden only when that changes: the list paints no more than it did for its entries.
        auto sync = [this] { this->sync(); };
        connect(view->model(), &QAbstractItemModel::rowsInserted, this, sync);
        connect(view->model(), &QAbstractItemModel::rowsRemoved, this, sync);
        connect(view->model(), &QAbstractItemModel::modelReset, this, sync);
        connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, sync);
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == view_->viewport() && e->type() == QEvent::Resize)
            setGeometry(view_->viewport()->rect());
        else if (watched == view_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut))
            sync();
        return false;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QStyleOptionFocusRect o;
        o.initFrom(view_);
        o.rect = rect().adjusted(1, 1, -1, -1);
        o.backgroundColor = view_->palette().color(QPalette::Base);
        view_->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, &p, view_);
    }

private:
    void sync() {
        const bool wanted = view_->hasFocus() && !view_->currentIndex().isValid();
        if (wanted == isHidden()) setVisible(wanted);
    }

    QAbstractItemView* view_;
};

} // namespace

QString pathToFit(const QString& path, const QFontMetrics& fm, int room) {
    if (fm.horizontalAdvance(path) <= room) return path;
    // Pieces that end with their backslash, the last one without (empty for a trailing backslash).
    QStringList pieces;
    qsizetype from = 0;
    for (qsizetype p; (p = path.indexOf(u'\\', from)) >= 0; from = p + 1)
        pieces << path.mid(from, p - from + 1);
    pieces << path.mid(from);
    const QString dots = QStringLiteral("...\\");
    // The last name, with its folder's backslash when the path ends with one.
    qsizetype keep = pieces.last().isEmpty() && pieces.size() >= 2 ? 2 : 1;
    const QString head = pieces.first();
    QString candidate;
    for (qsizetype start = 2; start + keep <= pieces.size(); ++start) {
        QString rest;
        for (qsizetype i = start; i < pieces.size(); ++i)
            if (pieces[i] != dots) rest += pieces[i];
        candidate = head + dots + rest;
        if (fm.horizontalAdvance(candidate) <= room) return candidate;
    }
    QString last;
    for (qsizetype i = pieces.size() - keep; i < pieces.size(); ++i)
        last += pieces[i];
    return pieces.size() > keep ? dots + last : last;
}

void lockReadable(QAbstractItemView* view, bool locked) {
    // Found by name: the lock has no meta-object of its own to find it by type.
    const QString name = QStringLiteral("qm_inputLock");
    QObject* lock = view->findChild<QObject*>(name, Qt::FindDirectChildrenOnly);
    if (locked && !lock) (new InputLock(view))->setObjectName(name);
    if (!locked) delete lock;
}

void showReadably(QListWidget* list, Qt::TextElideMode elide) {
    list->setItemDelegate(new ReadableDelegate(list, elide));
    new EmptyFocusFrame(list);
    list->setTextElideMode(elide);
    if (elide != Qt::ElideNone) list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (elide == Qt::ElideNone) {
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        new WholeLines(list);
    }
}

namespace {

CaptionFitter* fitterOf(const QLabel* label) {
    // Found by name: the fitter has no meta-object of its own to find it by type.
    return static_cast<CaptionFitter*>(
        label->findChild<QObject*>(QStringLiteral("qm_captionFitter"), Qt::FindDirectChildrenOnly));
}

CaptionFitter* fitter(QLabel* label) {
    CaptionFitter* f = fitterOf(label);
    if (!f) {
        f = new CaptionFitter(label);
        f->setObjectName(QStringLiteral("qm_captionFitter"));
    }
    return f;
}

} // namespace

void fitCaption(QLabel* label, int availableWidth) {
    fitter(label);
    // As wide as the caption wants, up to the width it may take.
    const int wanted = std::min(availableWidth, label->sizeHint().width());
    if (wanted > label->width()) label->resize(wanted, label->height());
    label->update();
}

void fitPathCaption(QLabel* label, int availableWidth) {
    fitter(label)->setPath(true);
    fitCaption(label, availableWidth);
}

QStringList captionLines(const QLabel* label) {
    const CaptionFitter* f = fitterOf(label);
    return f ? f->lines() : QStringList{label->text()};
}

QFont captionFont(const QLabel* label) {
    const CaptionFitter* f = fitterOf(label);
    return f ? f->fitted() : label->font();
}

} // namespace qm::ui
