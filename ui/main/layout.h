// The main window's layout in twips, and the rule by which it follows the client area's size.
#pragma once

#include "twips.h"

#include <array>

namespace qm::ui {

// Every placed control of the main window. Each rectangle is relative to its panel; the panels' own
// rectangles are relative to the client area.
struct MainLayout {
    TwipsRect pnlDown, pnlLeft, pnlRight;
    // Top strip.
    std::array<TwipsRect, 3> btnTorvik;
    TwipsRect btnCancel;
    // Source side.
    TwipsRect lblDriveIn, btnDirOutCopy, dlbDriveIn, dlbDirIn, flbFileIn;
    TwipsRect btnOneAdd, btnAllAdd, btnOneDel, btnAllDel, btnDirCopy, ltbKaitouIn;
    // Output side.
    TwipsRect btnDirInCopy, lblDriveOut, dlbDriveOut, dlbDirOut, txbDirOutPath, lstExec;

    friend bool operator==(const MainLayout&, const MainLayout&) = default;
};

// The form's design: a client area of 6240 × 4965 twips.
MainLayout designLayout();
constexpr int kDesignClientWidth = 6240;
constexpr int kDesignClientHeight = 4965;

// The layout for a client area of width × height twips (as read from the window, possibly fractional),
// computed from the current layout: the strip spans the top, the two side panels share the width below it,
// the source side's three lists share its free height equally and the output side's two lists share theirs.
// Every step whose computed size is not positive is skipped, leaving its controls where they were, so a
// minimized (0 × 0), very low or very narrow window keeps its last good layout. Arithmetic is integral,
// each division rounded to the nearest with halves to even; it is done in 32 bits, so client areas beyond
// 16-bit twips get the same rule instead of an overflow.
MainLayout Form_Resize(double width, double height, const MainLayout& current);

} // namespace qm::ui
