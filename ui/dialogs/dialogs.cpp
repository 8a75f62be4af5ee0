/*
 * Each dialog kind has one slot that owns its form. open() fills an empty slot and loads the form,
 * and show() then runs it modally. unloadAll() may be called while exec() is still running, and
 * showing_ tells it which form must outlive the call.
 */
#include "dialogs.h"

#include "frm_about.h"
#include "frm_default.h"
#include "frm_mkdir.h"
#include "frm_option.h"

#include <QPointer>

namespace qm::ui {

Dialogs::Dialogs(const DialogContext& ctx) : ctx_(ctx) {}

Dialogs::~Dialogs() {
    unloadAll();
}

std::unique_ptr<Form> Dialogs::build(Kind kind) const {
    switch (kind) {
    case Kind::Default:
        return std::make_unique<FrmDefault>(ctx_);
    case Kind::Option:
        return std::make_unique<FrmOption>(ctx_);
    case Kind::About:
        return std::make_unique<FrmAbout>(ctx_);
    case Kind::Mkdir:
        return std::make_unique<FrmMkdir>(ctx_);
    }
    return nullptr;
}

std::optional<Dialogs::Kind> Dialogs::kindOf(int helpNumber) {
    // The numbers do not follow the enum's order: 11000 is Mkdir, 12000 About.
    switch (helpNumber) {
    case 9000:
        return Kind::Default;
    case 10000:
        return Kind::Option;
    case 11000:
        return Kind::Mkdir;
    case 12000:
        return Kind::About;
    default:
        return std::nullopt;
    }
}

Form* Dialogs::open(Kind kind) {
    auto& slot = forms_[index(kind)];
    if (!slot) slot = build(kind);
    if (!slot) return nullptr;
    slot->load();
    return slot.get();
}

void Dialogs::show(Kind kind) {
    Form* f = open(kind);
    if (!f) return;
    // Becomes null if the form is deleted during exec(), so the check below never touches a dead
    // object.
    QPointer<Form> shown(f);
    showing_ = f;
    f->exec();
    showing_ = nullptr;
    // A form only hidden is still loaded and keeps its slot; after unloadAll() the slot no longer
    // holds this form, so nothing is reset.
    if (shown && !shown->isLoaded() && forms_[index(kind)].get() == shown) forms_[index(kind)].reset();
}

void Dialogs::unloadAll() {
    for (Kind k : {Kind::Default, Kind::Option, Kind::About, Kind::Mkdir}) {
        auto& slot = forms_[index(k)];
        if (!slot) continue;
        slot->unload();
        // A dialog still in its modal loop (the program is ending while it is open) goes once that loop
        // has returned.
        if (slot.get() == showing_)
            slot.release()->deleteLater();
        else
            slot.reset();
    }
}

} // namespace qm::ui
