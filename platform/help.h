// The help engine: the stand-in for WinHelpA. Finds and reads our own help file and hands the topic to
// show to the help window the program installs (ui/help).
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

// What shows help on the screen.
class HelpViewer {
public:
    virtual ~HelpViewer() = default;
    // Shows a topic of the file (topic -1: its contents) as the help window of owner. file is nullptr when
    // the file named could not be found or read.
    virtual void show(QWidget* owner, const QString& name, const HelpFile* file, int topic) = 0;
    // Closes the help window, if open.
    virtual void close() = 0;
};
// The viewer WinHelp hands its topics to (nullptr: none, help shows nothing).
void setHelpViewer(HelpViewer* viewer);

// Shows the contents or a topic in the help window of owner. A file that cannot be found or read is reported
// by the help window itself; the caller is never told. Returns whether a topic was shown.
bool WinHelp(QWidget* owner, const QString& file, unsigned command, unsigned long data);

} // namespace qm::platform
