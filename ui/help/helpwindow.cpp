#include "helpwindow.h"

#include "help.h"
#include "placement.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <vector>

namespace qm::ui {

namespace {

constexpr int kGap = 4; // pixels between the help window and the window it was asked from

QString topicHtml(const platform::HelpTopic& t) {
    QString html =
        QStringLiteral("<h2>") + withoutAccessKeys(t.title).toHtmlEscaped() + QStringLiteral("</h2>");
    // A line "→ #<number> <title>" is a link to that topic.
    static const QRegularExpression link(QStringLiteral("^→ #(\\d+) (.*)$"));
    for (const QString& para : t.text.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        QStringList lines;
        for (const QString& line : para.trimmed().split(u'\n')) {
            auto m = link.match(line);
            lines << (m.hasMatch() ? QStringLiteral("→ <a href=\"topic:%1\">%2</a>")
                                         .arg(m.captured(1), withoutAccessKeys(m.captured(2)).toHtmlEscaped())
                                   : line.toHtmlEscaped());
        }
        html += QStringLiteral("<p>") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</p>");
    }
    return html;
}

class HelpWindow : public QDialog {
public:
    explicit HelpWindow(QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("helpWindow"));
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(QStringLiteral("Quillmark ヘルプ"));
        resize(520, 420);
        auto* layout = new QVBoxLayout(this);
        auto* buttons = new QHBoxLayout;
        back_ = new QPushButton(QStringLiteral("戻る"), this);
        back_->setObjectName(QStringLiteral("helpBack"));
        back_->setAutoDefault(false);
        contents_ = new QPushButton(QStringLiteral("目次"), this);
        contents_->setObjectName(QStringLiteral("helpContents"));
        contents_->setAutoDefault(false);
        buttons->addWidget(back_);
        buttons->addWidget(contents_);
        buttons->addStretch();
        layout->addLayout(buttons);
        text_ = new QTextBrowser(this);
        text_->setObjectName(QStringLiteral("helpText"));
        text_->setOpenLinks(false);
        layout->addWidget(text_);
        // The keys scroll the text from the start.
        setFocusProxy(text_);
        text_->setFocus();
        connect(text_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
            const int n = url.path().toInt();
            if (file_.topics.contains(n)) go(n, true);
        });
        connect(back_, &QPushButton::clicked, this, &HelpWindow::goBack);
        connect(contents_, &QPushButton::clicked, this, [this] { go(-1, true); });
        for (const QKeySequence& k : {QKeySequence(Qt::ALT | Qt::Key_Left), QKeySequence(Qt::Key_Backspace)})
            connect(new QShortcut(k, this), &QShortcut::activated, this, &HelpWindow::goBack);
    }

    void open(const QString& name, const platform::HelpFile* file, int topic) {
        history_.clear();
        if (!file) {
            file_ = {};
            current_ = -1;
            text_->setHtml(
                QStringLiteral("<p>ヘルプファイル %1 が見つかりません。</p>").arg(name.toHtmlEscaped()));
            back_->setEnabled(false);
            return;
        }
        file_ = *file;
        go(topic, false);
    }

private:
    void go(int topic, bool remember) {
        if (remember) history_.push_back(current_);
        current_ = topic;
        text_->setHtml(topic >= 0 ? topicHtml(file_.topics.value(topic)) : contentsHtml());
        back_->setEnabled(!history_.empty());
    }
    void goBack() {
        if (history_.empty()) return;
        const int previous = history_.back();
        history_.pop_back();
        go(previous, false);
    }
    QString contentsHtml() const {
        QString html;
        if (file_.topics.contains(file_.contents)) html = topicHtml(file_.topics[file_.contents]);
        html += QStringLiteral("<ul>");
        for (auto it = file_.topics.begin(); it != file_.topics.end(); ++it)
            html += QStringLiteral("<li><a href=\"topic:%1\">%2</a></li>")
                        .arg(it.key())
                        .arg(withoutAccessKeys(it->title).toHtmlEscaped());
        return html + QStringLiteral("</ul>");
    }

    QTextBrowser* text_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* contents_ = nullptr;
    platform::HelpFile file_;
    int current_ = -1;         // the topic shown, -1 the contents
    std::vector<int> history_; // the topics shown before, the last one on top
};

QPointer<HelpWindow> window;

// Beside the window the help was asked from: to its right, else to its left, below or above, whichever
// fits the screen first; over it only when none does.
QPoint besides(const QRect& from, QSize size, const QRect& screen) {
    const QPoint candidates[] = {
        {from.right() + 1 + kGap, from.top()},
        {from.left() - kGap - size.width(), from.top()},
        {from.left(), from.bottom() + 1 + kGap},
        {from.left(), from.top() - kGap - size.height()},
    };
    for (QPoint p : candidates) {
        QRect r(p, size);
        // Slid along the other axis to stay on the screen.
        if (r.top() < screen.top() || r.bottom() > screen.bottom())
            r.moveTop(
                std::clamp(r.top(), screen.top(), std::max(screen.top(), screen.bottom() - size.height())));
        if (r.left() < screen.left() || r.right() > screen.right())
            r.moveLeft(
                std::clamp(r.left(), screen.left(), std::max(screen.left(), screen.right() - size.width())));
        if (screen.contains(r) && !r.intersects(from)) return r.topLeft();
    }
    return candidates[0];
}

class Viewer : public platform::HelpViewer {
public:
    void show(QWidget* owner, const QString& name, const platform::HelpFile* file, int topic) override {
        // A modal dialog blocks every window but its own: the help window asked from it belongs to it.
        QWidget* from = QApplication::activeModalWidget();
        if (!from) from = owner ? owner->window() : QApplication::activeWindow();
        // Asked from the help window itself: it stays where it belongs.
        if (window && from && (from == window || window->isAncestorOf(from))) from = window->parentWidget();
        if (window && window->parentWidget() != from) {
            window->close(); // deleted on close; a new one belongs to the new window
            delete window;
        }
        const bool opening = !window || !window->isVisible();
        if (!window) window = new HelpWindow(from);
        window->open(name, file, topic);
        if (opening && from) {
            // Placed with the frame last seen, then again with its own, once it is framed.
            const QScreen* screen = from->screen();
            const QRect area = screen ? screen->availableGeometry() : QRect();
            const QRect at = outerGeometry(from);
            setOuterPosition(window, besides(at, outerGeometry(window).size(), area));
            window->show();
            if (waitUntilFramed(window))
                setOuterPosition(window, besides(at, outerGeometry(window).size(), area));
        } else {
            window->show();
        }
        window->raise();
        window->activateWindow();
        // Painted now: the caller may keep the program from processing events for a while (a run).
        waitUntilFramed(window);
        window->repaint();
    }
    void close() override {
        if (window) window->close();
    }
};

} // namespace

void installHelpWindow() {
    static Viewer viewer;
    platform::setHelpViewer(&viewer);
}

QWidget* helpWindow() {
    return window;
}

QString withoutAccessKeys(const QString& caption) {
    static const QRegularExpression marked(QStringLiteral("\\(&([^&])\\)"));
    QString s = caption;
    s.replace(marked, QStringLiteral("\\1"));
    QString out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'&' && i + 1 < s.size()) ++i; // "&x" shows x, "&&" shows &
        out += s[i];
    }
    return out;
}

} // namespace qm::ui
