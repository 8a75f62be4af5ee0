// The pictures of the main window's picture buttons, drawn here rather than kept as files.
#pragma once

#include <QIcon>
#include <QSize>

namespace qm::ui {

enum class Picture {
    AddOne,      // queue the selected files: one arrow down into a list
    AddAll,      // queue every file: a double arrow down
    RemoveOne,   // remove the selected entries: one cross
    RemoveAll,   // empty the list: a cross over stacked lines
    EntryFolder, // go to the folder of the highlighted entry: a folder with an arrow up
    CopyRight,   // copy the source folder across to the output side
    CopyLeft,    // copy the output folder across to the source side
};

// The picture at a pixel size (device-independent pixels; drawn sharp on high-dpi screens too).
QIcon pictureIcon(Picture picture, QSize size, qreal devicePixelRatio = 1.0);

} // namespace qm::ui
