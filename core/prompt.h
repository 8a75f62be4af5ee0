// Message boxes and the save-file dialog, the only places where the core asks the user something.
// The windows install a widget-backed prompt; tests install one that answers from a script.
#pragma once

#include <QString>

namespace qm::core {

class Prompt {
public:
    enum class Buttons { Ok, YesNo };
    enum class Answer { Ok, Yes, No };
    virtual ~Prompt() = default;
    // A modal message box titled "Quillmark", no icon.
    virtual Answer message(const QString& text, Buttons buttons) = 0;
    // The save-file dialog: a file name (a Windows path) or the empty text when cancelled.
    // filter is in the form "LogFile(*.LOG)|*.LOG|全てのファイル(*.*)|*.*".
    virtual QString saveFileName(const QString& filter, const QString& defaultExtension) = 0;
};

// The prompt in use; a silent one (Ok / No / cancel, and a line on stderr) until a window installs another.
Prompt& prompt();
void setPrompt(Prompt* p); // nullptr restores the silent one

} // namespace qm::core
