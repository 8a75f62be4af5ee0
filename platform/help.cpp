/*
 * Turns a help request into a parsed help file and a topic number, and leaves the display to the
 * installed viewer. WinHelp finds the file, reads and parses it again on every request that shows
 * something, and passes the result on. The viewer is the only state kept between calls, and
 * without one WinHelp does nothing.
 */
#include "help.h"
#include "quillmark_build_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace qm::platform {

namespace {

// Not owned: nothing here deletes it, so it must outlive its use or be replaced through
// setHelpViewer.
HelpViewer* viewer = nullptr;

} // namespace

HelpFile parseHelpFile(const QString& text) {
    HelpFile help;
    static const QRegularExpression head(QStringLiteral("^#(\\d+)\\s*(.*)$"));
    int current = -1;
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast(); // the final line end
    for (const QString& line : lines) {
        QString l = line.endsWith(u'\r') ? line.chopped(1) : line;
        auto m = head.match(l);
        if (m.hasMatch()) {
            current = m.captured(1).toInt();
            help.topics[current].title = m.captured(2).trimmed();
            if (help.contents < 0) help.contents = current;
        } else if (current >= 0) {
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
        for (const QString& entry : d.entryList(QDir::Files))
            if (entry.compare(name, Qt::CaseInsensitive) == 0) return d.filePath(entry);
    }
    return {};
}

void setHelpViewer(HelpViewer* v) {
    viewer = v;
}

bool WinHelp(QWidget* owner, const QString& file, unsigned command, unsigned long data) {
    if (!viewer) return false;
    if (command == HELP_QUIT) {
        viewer->close();
        return false;
    }
    const QString path = findHelpFile(file);
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        viewer->show(owner, file, nullptr, -1);
        return false;
    }
    // This lives only until WinHelp returns, so a viewer that needs the topics after show has to
    // copy them.
    const HelpFile help = parseHelpFile(QString::fromUtf8(f.readAll()));
    if (command == HELP_CONTEXT && help.topics.contains(int(data))) {
        viewer->show(owner, file, &help, int(data));
        return true;
    }
    viewer->show(owner, file, &help, -1);
    // A context request for an unknown topic also shows the contents, but returns false.
    return command == HELP_INDEX;
}

} // namespace qm::platform
