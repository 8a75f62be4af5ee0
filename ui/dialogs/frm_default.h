// The default folders dialog: the source and output folders the main window opens in at start-up, and
// whether each is in effect.
#pragma once

#include "form.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace qm::ui {

class DriveList;
class FolderList;

// Every control the resize rule moves or the docking sizes, in twips.
struct DefaultLayout {
    TwipsRect pnlLeft, pnlRight, pnlDown;
    TwipsRect cbxDriveIn, lblDriveIn, dlbDriveIn, lblDirIn, dlbDirIn, txbDirInPath;
    TwipsRect cbxDriveOut, lblDriveOut, dlbDriveOut, lblDirOut, dlbDirOut, txbDirOutPath;
    TwipsRect btnOk, btnCancel;
    friend bool operator==(const DefaultLayout&, const DefaultLayout&) = default;
};

// The controls as designed.
DefaultLayout defaultDesign();

// The resize rule over a client area in twips: the bottom strip spans the width along the bottom edge, the
// two halves stand side by side above it with equal widths, the lists 240 narrower than a half, the rows
// stacked 50 apart with the folder lists taking the height left, the two buttons right-aligned 120 apart.
// Each step whose guard fails leaves its controls as they are.
DefaultLayout defaultLayout(const DefaultLayout& current, double clientWidth, double clientHeight);

class FrmDefault : public Form {
    Q_OBJECT
public:
    explicit FrmDefault(const DialogContext& ctx, QWidget* parent = nullptr);
    ~FrmDefault() override;

    bool changed() const { return changed_; }
    QString dirInSel() const { return dirInSel_; }
    QString dirOutSel() const { return dirOutSel_; }
    DefaultLayout layout() const;

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload() override;
    void Form_Resize() override;

private:
    struct Side {
        QFrame* panel;
        QCheckBox* cbxDrive;
        QLabel* lblDrive;
        DriveList* dlbDrive;
        QLabel* lblDir;
        FolderList* dlbDir;
        QLineEdit* txbPath;
        QString* sel;
        bool output;
    };
    Side makeSide(bool output);
    void wire(Side& side);
    bool showFolder(Side& side, const QString& folder);
    void toCurrentFolder(Side& side);
    void enableSide(Side& side, bool on);
    void takeFolder(Side& side);
    void fitDriveLabels();
    bool fitting_ = false;
    void showFreeSpace();
    void setChanged();

    void cbxDrive_Click(Side& side);
    void dlbDrive_Change(Side& side);
    void dlbDrive_KeyPress(Side& side, int keyAscii);
    void dlbDir_Change(Side& side);
    void dlbDir_KeyPress(Side& side, int keyAscii);
    void btnOk_Click();
    void btnCancel_Click();

    QString dirInSel_;
    QString dirOutSel_;
    Side in_;
    Side out_;
    QFrame* pnlDown_;
    QPushButton* btnOk_;
    QPushButton* btnCancel_;
    bool changed_ = false;
};

} // namespace qm::ui
