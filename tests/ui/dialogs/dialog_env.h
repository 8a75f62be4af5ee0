// What every dialog test needs: a settings store in a temporary folder, shared state loaded from it as at
// start-up, and a main window stand-in that records what the dialogs ask of it.
#pragma once

#include "form.h"
#include "hooks.h"
#include "settings.h"
#include "settings_store.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

namespace qm::test {

class RecordingHooks : public ui::MainWindowHooks {
public:
    QStringList calls;
    QString output; // the output folder list's current path

    void Pattern_Make() override { calls << QStringLiteral("Pattern_Make"); }
    void Clear_Cbx() override { calls << QStringLiteral("Clear_Cbx"); }
    QString outputFolder() const override { return output; }
    void setOutputFolder(const QString& path) override {
        calls << QStringLiteral("setOutputFolder ") + path;
        output = path;
    }
    void Path_Check() override { calls << QStringLiteral("Path_Check"); }
};

// A store that also records the keys saved, in order (the real INI store underneath).
class RecordingStore : public platform::IniSettingsStore {
public:
    using IniSettingsStore::IniSettingsStore;
    QStringList saved;
    bool save(const QString& app, const QString& section, const QString& key, const QString& value) override {
        saved << key;
        return IniSettingsStore::save(app, section, key, value);
    }
    bool has(const QString& key) const {
        return get(core::kApp, core::kSection, key, QStringLiteral("\x01absent")) !=
               QStringLiteral("\x01absent");
    }
    QString value(const QString& key) const { return get(core::kApp, core::kSection, key, {}); }
};

struct DialogEnv {
    QTemporaryDir dir;
    RecordingStore store{dir.path()};
    core::BasQuillmark bas;
    RecordingHooks hooks;
    ui::DialogContext ctx{bas, store, &hooks};

    DialogEnv() { core::Setting_Load(bas, store); }
};

// The pixel rectangle a twips rectangle should give on this widget.
inline QRect expectedPx(const QWidget* w, int l, int t, int wd, int h) {
    return ui::toPixels(ui::TwipsRect{l, t, wd, h}, w);
}

// Names of the controls the Tab key visits from the first, in order (hidden ones skipped, as
// the focus chain skips them).
inline QStringList focusOrder(QWidget* form, QWidget* first) {
    QStringList names;
    QWidget* w = first;
    do {
        if (w->property("tabIndex").isValid() && w->isVisibleTo(form) && (w->focusPolicy() & Qt::TabFocus))
            names << w->objectName();
        w = w->nextInFocusChain();
    } while (w && w != first);
    return names;
}

inline bool haveMincho() {
    return QFontDatabase::families().contains(QStringLiteral("IPAMincho"));
}

} // namespace qm::test
