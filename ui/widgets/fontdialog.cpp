/*
 * Lets the user choose a font family, size and style, with a sample label that follows each
 * change. The widgets hold the size and style, but the family has two sources: the name preset by
 * setChoice(), and the combo once the user has picked from it. fontName() decides between them,
 * and both the caller and the sample read the name through it.
 */
#include "fontdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm::ui {

FontDialog::FontDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("フォント"));
    family_ = new QFontComboBox(this);
    family_->setObjectName(QStringLiteral("family"));
    family_->setEditable(false);
    family_->setFontFilters(QFontComboBox::ScalableFonts);
    size_ = new QDoubleSpinBox(this);
    size_->setObjectName(QStringLiteral("size"));
    size_->setDecimals(1);
    size_->setSingleStep(1.0);
    bold_ = new QCheckBox(QStringLiteral("太字(&B)"), this);
    bold_->setObjectName(QStringLiteral("bold"));
    italic_ = new QCheckBox(QStringLiteral("斜体(&I)"), this);
    italic_->setObjectName(QStringLiteral("italic"));
    sample_ = new QLabel(QStringLiteral("Aaあぁアァ亜宇"), this);
    sample_->setObjectName(QStringLiteral("sample"));
    sample_->setMinimumHeight(40);
    sample_->setFrameShape(QFrame::StyledPanel);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("フォント名(&F):"), family_);
    form->addRow(QStringLiteral("サイズ(&S):"), size_);
    form->addRow(bold_);
    form->addRow(italic_);
    form->addRow(QStringLiteral("サンプル:"), sample_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(buttons);

    // A starting range, so that the size is valid even if the caller sets none. It comes before
    // the connections, so the sample is not redrawn here.
    setSizeRange(8, 10);
    // Only a family the user picks replaces the preset name.
    connect(family_, &QComboBox::activated, this, [this] {
        // activated comes only from the user's action, not from setCurrentFont(), so a preset
        // leaves this flag false.
        familyPicked_ = true;
        updateSample();
    });
    connect(size_, &QDoubleSpinBox::valueChanged, this, &FontDialog::updateSample);
    connect(bold_, &QCheckBox::toggled, this, &FontDialog::updateSample);
    connect(italic_, &QCheckBox::toggled, this, &FontDialog::updateSample);
}

void FontDialog::setSizeRange(double minPoints, double maxPoints) {
    size_->setRange(minPoints, maxPoints);
}

// The name and the flag are set first, because changing the widgets below can already run
// updateSample(), which reads them. The size is held to the current range: 12 points under the
// starting 8 to 10 becomes 10, so a wider range must be set before this call.
void FontDialog::setChoice(const QString& name, double points, bool bold, bool italic) {
    presetName_ = name;
    familyPicked_ = false;
    family_->setCurrentFont(QFont(name));
    size_->setValue(points);
    bold_->setChecked(bold);
    italic_->setChecked(italic);
    // Needed when only the name differs: the size and style widgets then send no signal, and the
    // family combo's change is not connected to the sample.
    updateSample();
}

// Empty until setChoice() is called or the user picks a family.
QString FontDialog::fontName() const {
    return familyPicked_ ? family_->currentFont().family() : presetName_;
}
double FontDialog::fontSize() const {
    return size_->value();
}
bool FontDialog::bold() const {
    return bold_->isChecked();
}
bool FontDialog::italic() const {
    return italic_->isChecked();
}

void FontDialog::updateSample() {
    QFont f(fontName());
    f.setPointSizeF(fontSize());
    f.setBold(bold());
    f.setItalic(italic());
    sample_->setFont(f);
}

} // namespace qm::ui
