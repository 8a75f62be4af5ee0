// What the dialogs ask of the main window. The main window implements it; tests use a recorder.
#pragma once

#include <QString>

namespace qm::ui {

class MainWindowHooks {
public:
    virtual ~MainWindowHooks() = default;
    // Rebuilds the source file list's pattern from the settings.
    virtual void Pattern_Make() = 0;
    // Deselects every source file, empties the target list and the run log, updates the make buttons.
    virtual void Clear_Cbx() = 0;
    // The output folder list's current path (a Windows path).
    virtual QString outputFolder() const = 0;
    // Sets the output folder list to a path; the main window's own change handler then updates its display.
    virtual void setOutputFolder(const QString& path) = 0;
    // Re-reads the main window's folder and file lists from disk.
    virtual void Path_Check() = 0;
};

} // namespace qm::ui
