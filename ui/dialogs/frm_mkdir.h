// The new folder dialog: creates a folder in the output folder and makes it the output folder.
#pragma once

#include "form.h"

class QLabel;
class QLineEdit;

namespace qm::ui {

// The controls the resize rule moves, in twips.
struct MkdirLayout {
    TwipsRect tbxMkdir;
    TwipsRect btnOk;
    TwipsRect btnCancel;
    friend bool operator==(const MkdirLayout&, const MkdirLayout&) = default;
};

// The resize rule: the name box stretches to 120 twips from the right edge (its left stays), the buttons
// align right, 120 twips from the edge and 120 apart. A step whose result is not positive is skipped.
// clientWidth is the client area's width; genDirLeft the left of the base-folder label.
MkdirLayout mkdirLayout(const MkdirLayout& current, int clientWidth, int genDirLeft);

class FrmMkdir : public Form {
    Q_OBJECT
public:
    explicit FrmMkdir(const DialogContext& ctx, QWidget* parent = nullptr);
    // Destroying a loaded dialog unloads it first (its placement is written).
    ~FrmMkdir() override;

    // The base folder taken at the last showing.
    QString genDir() const { return genDir_; }
    int loadHeight() const { return loadHeight_; }

    // Whether the name may be used; shows the refusal itself. Besides the backslash rule, a name that holds
    // '/' or "..", or that would name anything but a new folder directly inside the base folder, is refused
    // with the same message.
    bool Name_Check(const QString& name);

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload() override;
    void Form_Resize() override;

private:
    void tbxMkdir_Change();
    void btnOK_Click();
    void btnCancel_Click();
    bool staysInside(const QString& fullPath) const;
    void showBaseFolder();

    QFrame* pnlMkdirUp_;
    QFrame* pnlMkdirDown_;
    QLabel* lblMkdirGen_;
    QLabel* lblMkdirGenDir_;
    QLabel* lblMkdirName_;
    QLineEdit* tbxMkdir_;
    QPushButton* btnCancel_;
    QPushButton* btnOk_;
    QString genDir_;
    int loadHeight_ = 0;
};

} // namespace qm::ui
