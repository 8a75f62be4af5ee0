/*
 * Shows help in a single Qt dialog that is made on demand and reused while it is open. WinHelp
 * gets the window first, then finds, reads and parses the file, so even a missing file has a place
 * for its message. Topics are turned into HTML whose links carry topic numbers, and a click
 * handler renewed for each file read swaps the page.
 */
#include "help.h"
#include "quillmark_build_info.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace qm::platform {

namespace {

// The dialog deletes itself on close and also goes with its owner; QPointer then turns null, and
// the next request builds a new one.
QPointer<QDialog> window;

QString topicHtml(const HelpTopic& t) {
    QString html = QStringLiteral("<h2>") + t.title.toHtmlEscaped() + QStringLiteral("</h2>");
    // A line "→ #<number> <title>" is a link to that topic.
    static const QRegularExpression link(QStringLiteral("^→ #(\\d+) (.*)$"));
    for (const QString& para : t.text.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        QStringList lines;
        for (const QString& line : para.trimmed().split(u'\n')) {
            auto m = link.match(line);
            // Both values go in with one arg call, so a "%1" inside a title stays as text. "→ #12
            // Printing" becomes a link to topic:12 labelled Printing.
            lines << (m.hasMatch() ? QStringLiteral("→ <a href=\"topic:%1\">%2</a>")
                                         .arg(m.captured(1), m.captured(2).toHtmlEscaped())
                                   : line.toHtmlEscaped());
        }
        html += QStringLiteral("<p>") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</p>");
    }
    return html;
}

QString contentsHtml(const HelpFile& help) {
    const auto& topics = help.topics;
    QString html;
    // A file without topics leaves contents at -1, which is not in the map, so just an empty list
    // is shown.
    if (topics.contains(help.contents)) html = topicHtml(topics[help.contents]);
    html += QStringLiteral("<ul>");
    for (auto it = topics.begin(); it != topics.end(); ++it)
        html += QStringLiteral("<li><a href=\"topic:%1\">%2</a></li>")
                    .arg(it.key())
                    .arg(it->title.toHtmlEscaped());
    return html + QStringLiteral("</ul>");
}

QTextBrowser* ensureWindow(QWidget* owner) {
    // The owner counts only when the dialog is created; a later call with another owner reuses the
    // window under its first parent.
    if (!window) {
        window = new QDialog(owner);
        window->setObjectName(QStringLiteral("helpWindow"));
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->resize(520, 420);
        auto* layout = new QVBoxLayout(window);
        auto* browser = new QTextBrowser(window);
        browser->setObjectName(QStringLiteral("helpText"));
        // Clicks then only emit anchorClicked; otherwise the browser would try to load the topic:
        // address as a document itself.
        browser->setOpenLinks(false);
        layout->addWidget(browser);
    }
    return window->findChild<QTextBrowser*>(QStringLiteral("helpText"));
}

} // namespace

HelpFile parseHelpFile(const QString& text) {
    HelpFile help;
    static const QRegularExpression head(QStringLiteral("^#(\\d+)\\s*(.*)$"));
    int current = -1;
    QStringList lines = text.split(u'\n');
    // Without this, text ending in a line end would add an empty line to the last topic.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast(); // the final line end
    for (const QString& line : lines) {
        QString l = line.endsWith(u'\r') ? line.chopped(1) : line;
        auto m = head.match(l);
        if (m.hasMatch()) {
            current = m.captured(1).toInt();
            // A number used twice stays one topic: the later title replaces the earlier one, and
            // the text that follows is added to what is there.
            help.topics[current].title = m.captured(2).trimmed();
            if (help.contents < 0) help.contents = current;
        } else if (current >= 0) {
            // Lines before the first heading belong to no topic and are dropped.
            help.topics[current].text += l + u'\n';
        }
    }
    return help;
}

QString findHelpFile(const QString& name) {
    if (name.contains(u'/') || name.contains(u'\\')) return QFileInfo::exists(name) ? name : QString();
    // Beside the executable (the build tree), the installed data folder, the current folder.
    const QString bin =
        QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
    const QString installed = QDir::cleanPath(bin + u'/' + QStringLiteral(QUILLMARK_INSTALLED_DATA_DIR));
    for (const QString& dir : {bin, installed, QDir::currentPath()}) {
        // The file system may spell the name in another letter case.
        QDir d(dir);
        // Listing the folder allows a match in any letter case; the first folder with a match
        // wins.
        for (const QString& entry : d.entryList(QDir::Files))
            if (entry.compare(name, Qt::CaseInsensitive) == 0) return d.filePath(entry);
    }
    return {};
}

bool WinHelp(QWidget* owner, const QString& file, unsigned command, unsigned long data) {
    if (command == HELP_QUIT) {
        if (window) window->close();
        return false;
    }
    QTextBrowser* browser = ensureWindow(owner);
    window->setWindowTitle(QStringLiteral("Quillmark ヘルプ"));
    const QString path = findHelpFile(file);
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        browser->setHtml(
            QStringLiteral("<p>ヘルプファイル %1 が見つかりません。</p>").arg(file.toHtmlEscaped()));
        window->show();
        return false;
    }
    const HelpFile help = parseHelpFile(QString::fromUtf8(f.readAll()));
    const auto& topics = help.topics;
    // The browser outlives a single request, so the handler of the previous file has to go, or a
    // click would run both.
    QObject::disconnect(browser, &QTextBrowser::anchorClicked, nullptr, nullptr);
    // topics is captured by value because help ends with this call while clicks come later. For
    // topic:12 the path of the URL is "12", and a number not in the file leaves the page as it is.
    QObject::connect(browser, &QTextBrowser::anchorClicked, browser, [browser, topics](const QUrl& url) {
        const int n = url.path().toInt();
        if (topics.contains(n)) browser->setHtml(topicHtml(topics[n]));
    });
    bool shown = true;
    if (command == HELP_CONTEXT && topics.contains(int(data))) {
        browser->setHtml(topicHtml(topics[int(data)]));
    } else {
        // Any other command, or a context number the file lacks, shows the contents too, but only
        // HELP_INDEX counts as success.
        shown = command == HELP_INDEX;
        browser->setHtml(contentsHtml(help));
    }
    window->show();
    window->raise();
    return shown;
}

// Null while no help dialog exists; the pointer must not be kept, as closing the dialog deletes
// it.
QWidget* helpWindow() {
    return window;
}

} // namespace qm::platform
