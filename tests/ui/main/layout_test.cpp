// The main window's resize rule as a pure function over twips.
#include "layout.h"

#include <gtest/gtest.h>

using namespace qm::ui;

namespace {

const MainLayout kDesign = designLayout();

TEST(FormResize, DesignSizeSharesTheFreeHeight) {
    // Client 6240 × 4965: panels 4335 high, the source lists n = 1033, the output lists m = 1575.
    const MainLayout l = Form_Resize(6240, 4965, kDesign);
    EXPECT_EQ(l.pnlDown, (TwipsRect{0, 0, 6240, 630}));
    EXPECT_EQ(l.pnlLeft, (TwipsRect{0, 630, 3120, 4335}));
    EXPECT_EQ(l.pnlRight, (TwipsRect{3120, 630, 3120, 4335}));

    EXPECT_EQ(l.lblDriveIn, (TwipsRect{120, 50, 1365, 195}));
    EXPECT_EQ(l.dlbDriveIn, (TwipsRect{120, 295, 2880, 315}));
    EXPECT_EQ(l.dlbDirIn, (TwipsRect{120, 660, 2880, 1033}));
    EXPECT_EQ(l.flbFileIn, (TwipsRect{120, 1743, 2880, 1033}));
    for (const TwipsRect& b : {l.btnOneAdd, l.btnAllAdd, l.btnOneDel, l.btnAllDel, l.btnDirCopy})
        EXPECT_EQ(b.top, 2826);
    EXPECT_EQ(l.btnOneAdd.left, 120);
    EXPECT_EQ(l.btnAllDel.left, 1920);
    EXPECT_EQ(l.ltbKaitouIn, (TwipsRect{120, 3251, 2880, 1033}));
    // 50 twips stay free below the last list.
    EXPECT_EQ(l.ltbKaitouIn.top + l.ltbKaitouIn.height + 50 + 1, l.pnlLeft.height);

    EXPECT_EQ(l.lblDriveOut, (TwipsRect{600, 50, 2310, 195}));
    EXPECT_EQ(l.dlbDriveOut, (TwipsRect{120, 295, 2880, 315}));
    EXPECT_EQ(l.dlbDirOut, (TwipsRect{120, 660, 2880, 1575}));
    EXPECT_EQ(l.txbDirOutPath, (TwipsRect{120, 2285, 2880, 375}));
    EXPECT_EQ(l.lstExec, (TwipsRect{120, 2710, 2880, 1575}));
    EXPECT_EQ(l.lstExec.top + l.lstExec.height + 50, l.pnlRight.height);

    // The small copy buttons right-aligned 120 twips from the panel's edge, the stop button in the strip.
    EXPECT_EQ(l.btnDirOutCopy.left, 3120 - 120 - 375);
    EXPECT_EQ(l.btnDirCopy.left, 3120 - 120 - 375);
    EXPECT_EQ(l.btnCancel, (TwipsRect{6240 - 120 - 1200, 120, 1200, 375}));
    // Nothing else moves.
    EXPECT_EQ(l.btnTorvik, kDesign.btnTorvik);
    EXPECT_EQ(l.btnDirInCopy, kDesign.btnDirInCopy);
}

TEST(FormResize, MinimizedKeepsListsAndVerticalLayout) {
    const MainLayout before = Form_Resize(9000, 7000, kDesign);
    const MainLayout l = Form_Resize(0, 0, before);
    EXPECT_EQ(l.pnlLeft.width, 0);
    EXPECT_EQ(l.pnlRight.width, 0);
    // Everything inside the panels is where it was: widths stay (a ≤ 0), the vertical steps ran with the
    // panels' last height, the stop button keeps its left.
    MainLayout expect = before;
    expect.pnlDown.width = 0;
    expect.pnlLeft.width = expect.pnlRight.width = 0;
    expect.pnlRight.left = 0;
    EXPECT_EQ(l, expect);
    // Restoring lays everything out again.
    EXPECT_EQ(Form_Resize(9000, 7000, l), before);
}

TEST(FormResize, VeryLowWindowUsesThePanelsCurrentHeight) {
    const MainLayout before = Form_Resize(6240, 6000, kDesign);
    for (double h : {630.0, 400.0, 0.0}) {
        const MainLayout l = Form_Resize(6240, h, before);
        EXPECT_EQ(l.pnlLeft.height, before.pnlLeft.height) << h;
        EXPECT_EQ(l.dlbDirIn, before.dlbDirIn) << h;
        EXPECT_EQ(l.ltbKaitouIn, before.ltbKaitouIn) << h;
        EXPECT_EQ(l.lstExec, before.lstExec) << h;
    }
    // Just above the strip, the panels are 1 twip high: the steps' sizes are not positive and are skipped.
    const MainLayout low = Form_Resize(6240, 631, before);
    EXPECT_EQ(low.pnlLeft.height, 1);
    EXPECT_EQ(low.dlbDirIn, before.dlbDirIn);
    EXPECT_EQ(low.lstExec, before.lstExec);
}

TEST(FormResize, SmallestHeightsThatStillLayOut) {
    // With the design heights n = round((P - 1235) / 3) and m = round((P - 1185) / 2), halves to even.
    struct Row {
        int panelHeight;
        int n; // 0: source side skipped
        int m; // 0: output side skipped
    };
    for (const Row& r : {Row{1186, 0, 0}, Row{1187, 0, 1}, Row{1188, 0, 2}, Row{1190, 0, 2}, Row{1192, 0, 4},
                         Row{1236, 0, 26}, Row{1237, 1, 26}, Row{1240, 2, 28}}) {
        const MainLayout l = Form_Resize(6240, 630 + r.panelHeight, kDesign);
        EXPECT_EQ(l.dlbDirIn.height, r.n ? r.n : kDesign.dlbDirIn.height) << r.panelHeight;
        EXPECT_EQ(l.lstExec.height, r.m ? r.m : kDesign.lstExec.height) << r.panelHeight;
    }
}

TEST(FormResize, NarrowWindowKeepsListWidths) {
    const MainLayout before = Form_Resize(6240, 4965, kDesign);
    // Half width 240: no list width above 0.
    const MainLayout l = Form_Resize(480, 4965, before);
    EXPECT_EQ(l.pnlLeft.width, 240);
    EXPECT_EQ(l.dlbDirIn.width, before.dlbDirIn.width);
    EXPECT_EQ(l.lstExec.width, before.lstExec.width);
    EXPECT_EQ(l.btnDirOutCopy.left, before.btnDirOutCopy.left);
    EXPECT_EQ(l.btnCancel.left, before.btnCancel.left);
    // Half width 241: lists 1 twip wide; the copy buttons do not fit (241 - 120 - 375 < 0) and stay.
    const MainLayout l2 = Form_Resize(482, 4965, before);
    EXPECT_EQ(l2.dlbDirIn.width, 1);
    EXPECT_EQ(l2.btnDirOutCopy.left, before.btnDirOutCopy.left);
    EXPECT_EQ(l2.btnDirCopy.left, before.btnDirCopy.left);
}

TEST(FormResize, OddWidthsRoundHalvesToEven) {
    struct Row {
        double width;
        int half;
    };
    for (const Row& r :
         {Row{6241, 3120}, Row{6243, 3122}, Row{6242, 3121}, Row{6241.4, 3121}, Row{1, 0}, Row{3, 2}}) {
        const MainLayout l = Form_Resize(r.width, 4965, kDesign);
        EXPECT_EQ(l.pnlLeft.width, r.half) << r.width;
        EXPECT_EQ(l.pnlRight.width, r.half) << r.width;
    }
    // Both halves get the same width, docked left and right: together one twip narrower than 6241.
    const MainLayout l = Form_Resize(6241, 4965, kDesign);
    EXPECT_EQ(l.pnlRight.left, 6241 - 3120);
    EXPECT_EQ(l.pnlLeft.width + l.pnlRight.width, 6240);
}

TEST(FormResize, StopButtonStaysRightAlignedWhileItFits) {
    const MainLayout wide = Form_Resize(9000, 4965, kDesign);
    EXPECT_EQ(wide.btnCancel.left, 9000 - 120 - 1200);
    EXPECT_EQ(Form_Resize(1321, 4965, wide).btnCancel.left, 1);
    // 1320 twips or less: the button keeps its last left.
    EXPECT_EQ(Form_Resize(1320, 4965, wide).btnCancel.left, wide.btnCancel.left);
    EXPECT_EQ(Form_Resize(700, 4965, wide).btnCancel.left, wide.btnCancel.left);
}

TEST(FormResize, WiderThanSixteenBitsStillLaysOut) {
    const MainLayout l = Form_Resize(70000, 40000, kDesign);
    EXPECT_EQ(l.pnlLeft.width, 35000);
    EXPECT_EQ(l.dlbDirIn.width, 34760);
    EXPECT_EQ(l.btnCancel.left, 70000 - 1320);
}

} // namespace
