#include "layout.h"

namespace qm::ui {

MainLayout designLayout() {
    MainLayout l;
    l.pnlDown = {0, 0, 6240, 630};
    l.pnlLeft = {0, 630, 3135, 4335};
    l.pnlRight = {3135, 630, 3075, 4335};

    l.btnTorvik = {TwipsRect{120, 120, 1200, 375}, TwipsRect{1320, 120, 1200, 375},
                   TwipsRect{2520, 120, 1200, 375}};
    l.btnCancel = {4920, 120, 1200, 375};

    l.lblDriveIn = {120, 40, 1365, 195};
    l.btnDirOutCopy = {2520, 10, 375, 250};
    l.dlbDriveIn = {120, 280, 2775, 315};
    l.dlbDirIn = {120, 720, 2775, 930};
    l.flbFileIn = {120, 1800, 2775, 675};
    l.btnOneAdd = {120, 2880, 495, 375};
    l.btnAllAdd = {720, 2880, 495, 375};
    l.btnOneDel = {1320, 2880, 495, 375};
    l.btnAllDel = {1920, 2880, 495, 375};
    l.btnDirCopy = {2640, 2880, 375, 255};
    l.ltbKaitouIn = {120, 3360, 2775, 840};

    l.btnDirInCopy = {120, 10, 375, 250};
    l.lblDriveOut = {600, 45, 2310, 195};
    l.dlbDriveOut = {120, 280, 2775, 315};
    l.dlbDirOut = {120, 720, 2775, 930};
    l.txbDirOutPath = {120, 1800, 2775, 375};
    l.lstExec = {120, 2280, 2775, 1815};
    return l;
}

MainLayout Form_Resize(double width, double height, const MainLayout& current) {
    MainLayout l = current;

    // The strip is docked along the top, the side panels to the left and right edges below it.
    const int clientW = roundHalfEven(width);
    l.pnlDown.left = 0;
    l.pnlDown.top = 0;
    l.pnlDown.width = clientW;
    const int below = roundHalfEven(height - l.pnlDown.height);
    if (below > 0) {
        l.pnlLeft.top = l.pnlRight.top = l.pnlDown.height;
        l.pnlLeft.height = l.pnlRight.height = below;
    }

    // 1. Panel height; a minimized or too low window keeps the side panels' last height.
    int P = roundHalfEven(height - l.pnlDown.height);
    if (P <= 0) P = current.pnlLeft.height;

    // 2. Both halves get the same rounded half width.
    const int w = roundHalfEven(width / 2.0);
    l.pnlLeft.left = 0;
    l.pnlLeft.width = w;
    l.pnlRight.width = w;
    l.pnlRight.left = clientW - w;

    // 3. List widths, 120 twips free on either side; the small copy buttons right-aligned.
    const int a = w - 240;
    if (a > 0) {
        for (TwipsRect* r : {&l.dlbDriveIn, &l.dlbDirIn, &l.flbFileIn, &l.ltbKaitouIn, &l.dlbDriveOut,
                             &l.dlbDirOut, &l.txbDirOutPath, &l.lstExec})
            r->width = a;
        const int x = (w - 120) - l.btnDirOutCopy.width;
        if (x > 0) l.btnDirOutCopy.left = l.btnDirCopy.left = x;
    }

    // 4. Source side: three lists of equal height, 50 twips between items.
    const int LH = l.lblDriveIn.height, DH = l.dlbDriveIn.height, BH = l.btnAllDel.height;
    const int n = roundHalfEven((P - 350 - LH - DH - BH) / 3.0);
    if (n > 0) {
        l.lblDriveIn.top = 50;
        l.dlbDriveIn.top = LH + 100;
        l.dlbDirIn.top = LH + 150 + DH;
        l.dlbDirIn.height = n;
        l.flbFileIn.top = LH + 200 + DH + n;
        l.flbFileIn.height = n;
        const int row = LH + 250 + DH + 2 * n;
        for (TwipsRect* r : {&l.btnOneAdd, &l.btnAllAdd, &l.btnOneDel, &l.btnAllDel, &l.btnDirCopy})
            r->top = row;
        l.ltbKaitouIn.top = LH + 300 + DH + 2 * n + BH;
        l.ltbKaitouIn.height = n;
    }

    // 5. Output side: two lists of equal height.
    const int LH2 = l.lblDriveOut.height, DH2 = l.dlbDriveOut.height, TH = l.txbDirOutPath.height;
    const int m = roundHalfEven((P - 300 - LH2 - DH2 - TH) / 2.0);
    if (m > 0) {
        l.lblDriveOut.top = 50;
        l.dlbDriveOut.top = LH2 + 100;
        l.dlbDirOut.top = LH2 + 150 + DH2;
        l.dlbDirOut.height = m;
        l.txbDirOutPath.top = LH2 + 200 + DH2 + m;
        l.lstExec.top = LH2 + 250 + DH2 + m + TH;
        l.lstExec.height = m;
    }

    // 6. The stop button, right-aligned in the strip.
    const int x = roundHalfEven(l.pnlDown.width - 120.0 - l.btnCancel.width);
    if (x > 0) l.btnCancel.left = x;
    return l;
}

} // namespace qm::ui
