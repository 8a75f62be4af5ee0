#include "fontset.h"

#include "settings.h"

#include <QFont>
#include <QWidget>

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

void Font_Set(QWidget* form, const QList<QWidget*>& controls, const core::BasQuillmark& s) {
    installFontSubstitutions();
    auto apply = [&s](QWidget* w) {
        if (!w) return;
        QFont f = w->font();
        if (!s.Font_Name.isEmpty()) f.setFamily(s.Font_Name);
        if (s.Font_Size > 0) f.setPointSize(s.Font_Size);
        f.setBold(s.Font_Bold);
        f.setItalic(s.Font_Italic);
        w->setFont(f);
    };
    apply(form);
    for (QWidget* w : controls)
        apply(w);
}

} // namespace qm::ui
