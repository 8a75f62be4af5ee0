// The about box: the program's title and version and the version of each archiver library found.
#pragma once

#include "form.h"

#include <array>
#include <cstdint>

class QLabel;

namespace qm::ui {

// A library version number (version × 100) as text with two decimals: 123 gives "1.23", 5 gives "0.05".
QString VerMake(std::int16_t version);

class FrmAbout : public Form {
    Q_OBJECT
public:
    explicit FrmAbout(const DialogContext& ctx, QWidget* parent = nullptr);
    // Destroying a loaded dialog unloads it first (its placement is written).
    ~FrmAbout() override;

protected:
    void Form_Load() override;
    void Form_QueryUnload() override;

private:
    QFrame* pnlAbout_;
    QLabel* lblAboutProgName_;
    QLabel* lblAboutVersion_;
    QLabel* lblAboutTitle_;
    QLabel* lblAboutName_;
    std::array<QLabel*, 2> lblVer_{};
    QPushButton* btnOK_;
    QLabel* imgAbout_;
};

} // namespace qm::ui
