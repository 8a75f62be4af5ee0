// The help engine: the stand-in for WinHelpA. Opens our own help file in a small help window.
//
// A help file is UTF-8 text: lines "#<number> <title>" start a topic, the lines after it are its text
// (paragraphs separated by blank lines). The first topic is shown for the contents.
#pragma once

#include <QMap>
#include <QString>

class QWidget;

namespace qm::platform {

enum HelpCommand : unsigned {
    HELP_CONTEXT = 1, // data: the topic number
    HELP_QUIT = 2,    // closes the help window
    HELP_INDEX = 3,   // the contents (the same value as HELP_CONTENTS)
};

struct HelpTopic {
    QString title;
    QString text;
};

struct HelpFile {
    QMap<int, HelpTopic> topics;
    int contents = -1; // the first topic of the file
};

// Parses a help file's text into its topics by number.
HelpFile parseHelpFile(const QString& text);

// Where the engine finds a bare file name: beside the executable, then in the current folder. Empty when
// neither has it. A name with a folder is taken as it is.
QString findHelpFile(const QString& name);

// Shows the contents or a topic in the help window of owner. A file that cannot be found or read is reported
// by the help window itself; the caller is never told. Returns whether a topic was shown.
bool WinHelp(QWidget* owner, const QString& file, unsigned command, unsigned long data);

// The help window currently open, for tests (nullptr when none).
QWidget* helpWindow();

} // namespace qm::platform
