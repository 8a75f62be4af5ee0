// The options dialog: which archive kinds and extensions are conversion sources, upper-case names and the
// skipping of entries the extractor cannot handle.
#pragma once

#include "form.h"

class QCheckBox;
class QFrame;

namespace qm::ui {

// Boolean to check-box state: True checks the box, anything else unchecks it.
Qt::CheckState Check_Make(bool value);
// Check-box state to Boolean: a checked box is True, any other state (unchecked, grayed) False.
bool Bool_Make(Qt::CheckState state);

class FrmOption : public Form {
    Q_OBJECT
public:
    explicit FrmOption(const DialogContext& ctx, QWidget* parent = nullptr);
    // Destroying a loaded dialog unloads it first (its placement is written).
    ~FrmOption() override;

    bool changed() const { return changed_; }

    void Option_Show();
    void Option_Init();
    void Option_Store();
    void Dll_Enable();

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_QueryUnload() override;

private:
    void checkChanged(QCheckBox* box);
    void setChanged();
    void btnInit_Click();
    void btnOk_Click();
    void btnCancel_Click();

    QFrame* pnlOption_;
    QFrame* pnlLZH_;
    QFrame* pnlCAB_;
    QCheckBox* ckbLZH_;
    QCheckBox* ckbLZH_EXE_;
    QCheckBox* ckbLZH_X_;
    QCheckBox* ckbLZH_LHA_;
    QCheckBox* ckbCAB_;
    QCheckBox* ckbCAB_EXE_;
    QCheckBox* ckbUCase_;
    QCheckBox* ckbNozoku_;
    QPushButton* btnOk_;
    QPushButton* btnCancel_;
    QPushButton* btnInit_;
    bool changed_ = false;
};

} // namespace qm::ui
