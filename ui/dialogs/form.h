// The life of a dialog: loaded once per loading, activated once per showing, hidden between uses, and
// unloaded (writing its placement) by its close box, the font command or shutdown.
#pragma once

#include "fontset.h"
#include "twips.h"

#include <QDialog>
#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QPushButton>

namespace qm::core {
struct BasQuillmark;
}
namespace qm::platform {
class SettingsStore;
}

namespace qm::ui {

class MainWindowHooks;

// What a dialog works on: the shared state, the settings store (placements only) and the main window.
struct DialogContext {
    core::BasQuillmark& bas;
    platform::SettingsStore& store;
    MainWindowHooks* hooks = nullptr;
};

class Form : public QDialog {
    Q_OBJECT
public:
    Form(const DialogContext& ctx, int helpNumber, QWidget* parent = nullptr);

    bool isLoaded() const { return loaded_; }
    // Form_Load unless the dialog is loaded already.
    void load();
    // Form_QueryUnload (the placement is written), then the dialog hides and counts as unloaded; the owner
    // drops the object so that the next use builds it afresh.
    void unload();

    // The designed place of a control in twips (as last placed), for the layout rules and for tests.
    TwipsRect twips(const QWidget* control) const { return twips_.value(control); }

    // The outer window's place in twips. A place set here reads back exactly as long as the window has not
    // moved or been resized since; otherwise it is converted from pixels.
    float leftTwips() const;
    float topTwips() const;
    float widthTwips() const;
    float heightTwips() const;
    void setLeftTwips(float v);
    void setTopTwips(float v);
    void setWidthTwips(float v);
    void setHeightTwips(float v);
    // The client area in twips, as the layout rules read it.
    double clientWidthTwips() const;
    double clientHeightTwips() const;

signals:
    void unloaded();

protected:
    virtual void Form_Load() = 0;
    virtual void Form_Activate() {}
    virtual void Form_QueryUnload() = 0;
    virtual void Form_Resize() {}

    // Creates a control: object name, place in twips, position in the tab order (-1: none).
    template <class W> W* make(QWidget* parent, const char* name, const TwipsRect& r, int tab = -1) {
        auto* w = new W(parent);
        w->setObjectName(QString::fromLatin1(name));
        place(w, r);
        if (tab >= 0) w->setProperty("tabIndex", tab);
        return w;
    }
    // A raised three-dimensional panel.
    QFrame* makePanel(QWidget* parent, const char* name, const TwipsRect& r, int tab);
    QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, const TwipsRect& r,
                            int tab);
    void place(QWidget* control, const TwipsRect& r);
    // Chains the focusable controls by their tab index.
    void applyTabOrder();
    // The client area's designed size (fixed when the frame is not sizable).
    void setClientTwips(int width, int height, bool fixed);

    // Enter presses the focused button, or else the default button; Escape presses the cancel button.
    // A dialog without them ignores the key.
    void setDefaultButton(QPushButton* b) { defaultButton_ = b; }
    void setCancelButton(QPushButton* b) { cancelButton_ = b; }

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

    DialogContext ctx_;

private:
    struct Remembered {
        float value = 0;
        int px = 0;
        bool set = false;
    };
    float readBack(const Remembered& r, int px) const;
    QRect outerPx() const;
    void ensureCreated();
    void settlePlacement();

    bool loaded_ = false;
    QHash<const QWidget*, TwipsRect> twips_;
    QPointer<QPushButton> defaultButton_;
    QPointer<QPushButton> cancelButton_;
    Remembered left_, top_, width_, height_;
    QRect wantedOuter_; // where the frame goes at the next showing, once known (invalid: the placement)
};

} // namespace qm::ui
