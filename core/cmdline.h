// File names from the program's command line.
#pragma once

#include <QString>
#include <QStringList>

namespace qm::core {

// True when the file opens for reading (not a folder, not missing, readable); never leaves an error behind.
bool Open_Check(const QString& path);

// Adds to list every existing, readable file the text names: names separated by blanks, or enclosed in
// double quotes (which may hold blanks). An opening quote without a closing one empties the list and gives
// false. No duplicate test and no limit.
bool CmdLine_Add(const QString& text, QStringList& list);

// True when the command-line text is the "/U" switch (either letter case, nothing around it).
bool isUninstallSwitch(const QString& text);

} // namespace qm::core
