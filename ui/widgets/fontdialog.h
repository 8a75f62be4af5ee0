// The font choice dialog: existing scalable (TrueType/OpenType) fonts only, a size within a range.
#pragma once

#include <QDialog>

class QCheckBox;
class QDoubleSpinBox;
class QFontComboBox;
class QLabel;

namespace qm::ui {

class FontDialog : public QDialog {
    Q_OBJECT
public:
    explicit FontDialog(QWidget* parent = nullptr);

    // The sizes the user may choose, in points.
    void setSizeRange(double minPoints, double maxPoints);
    // Presets the choice. A name that no installed font carries (one that is only substituted, say) is
    // read back unchanged until the user picks another family.
    void setChoice(const QString& name, double points, bool bold, bool italic);

    QString fontName() const;
    double fontSize() const;
    bool bold() const;
    bool italic() const;

private:
    void updateSample();

    QFontComboBox* family_;
    QDoubleSpinBox* size_;
    QCheckBox* bold_;
    QCheckBox* italic_;
    QLabel* sample_;
    QString presetName_;
    bool familyPicked_ = false;
};

} // namespace qm::ui
