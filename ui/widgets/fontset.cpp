#include "fontset.h"

#include "settings.h"

#include <QFont>
#include <QFontDatabase>
#include <QWidget>
#include <algorithm>

namespace qm::ui {

QString defaultFontName() {
    return QStringLiteral("ＭＳ 明朝");
}

void installFontSubstitutions() {
    for (const QString& name : {defaultFontName(), QStringLiteral("MS Mincho")})
        if (!QFont::substitutes(name).contains(QStringLiteral("IPAMincho")))
            QFont::insertSubstitution(name, QStringLiteral("IPAMincho"));
}

void pinFont(QWidget* control) {
    QFont f = control->font();
    f.setResolveMask(QFont::AllPropertiesResolved);
    control->setFont(f);
}

bool knownFontFamily(const QString& name) {
    if (name.isEmpty()) return false;
    const QStringList families = QFontDatabase::families();
    auto known = [&families](const QString& n) { return families.contains(n, Qt::CaseInsensitive); };
    if (known(name)) return true;
    for (const QString& sub : QFont::substitutes(name))
        if (known(sub)) return true;
    return false;
}

int fontPointsToApply(int stored) {
    return std::clamp(stored, kFontDialogMinPoints, kFontDialogMaxPoints);
}

void Font_Set(QWidget* form, const QList<QWidget*>& controls, const core::BasQuillmark& s) {
    installFontSubstitutions();
    // A name the system does not know is a setting that fails: the font keeps its family (the design's),
    // rather than whatever the font system would put in for it.
    const bool nameKnown = knownFontFamily(s.Font_Name);
    auto apply = [&s, nameKnown](QWidget* w) {
        if (!w) return;
        QFont f = w->font();
        if (nameKnown) f.setFamily(s.Font_Name);
        // Sizes outside the font dialog's range (a stored file edited by hand) are applied at its nearest
        // end, the range the windows are laid out for.
        if (s.Font_Size > 0) f.setPointSize(fontPointsToApply(s.Font_Size));
        f.setBold(s.Font_Bold);
        f.setItalic(s.Font_Italic);
        w->setFont(f);
    };
    apply(form);
    for (QWidget* w : controls)
        apply(w);
}

} // namespace qm::ui
