// The help window: shows the topics the help engine (platform/help.h) hands over, with a way back after
// following a link and a way to the contents.
//
// Opened from a modal dialog, it belongs to that dialog, so that it can be read, scrolled and closed while
// the dialog is open; it opens beside the window it was asked from, not over it, and is painted before
// the call returns (a run does not process events again until its next entry).
#pragma once

#include <QString>

class QWidget;

namespace qm::ui {

// Makes this window the help engine's viewer.
void installHelpWindow();

// The help window currently open, for tests (nullptr when none).
QWidget* helpWindow();

// A caption as a topic title shows it: access-key marks taken out ("(&O)ption" is "Option", "&&" is "&").
QString withoutAccessKeys(const QString& caption);

} // namespace qm::ui
