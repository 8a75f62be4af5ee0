// The four dialogs as the main window uses them: each built on first use, shown modally, hidden between
// uses, and unloaded together by the font command and at shutdown.
#pragma once

#include "form.h"

#include <array>
#include <memory>
#include <optional>

namespace qm::ui {

class Dialogs {
public:
    // In the order unloadAll() takes them.
    enum class Kind { Default, Option, About, Mkdir };

    explicit Dialogs(const DialogContext& ctx);
    ~Dialogs();
    Dialogs(const Dialogs&) = delete;
    Dialogs& operator=(const Dialogs&) = delete;

    // Shows the dialog modally (building and loading it when needed) and returns when it is hidden or
    // unloaded. A dialog unloaded by its close box is dropped, so that its next use builds it afresh.
    void show(Kind kind);
    // The dialog with that help number (9000 default folders, 10000 options, 11000 new folder, 12000 about),
    // as the menu commands name them; nullopt for any other number.
    static std::optional<Kind> kindOf(int helpNumber);
    // The dialog object, built and loaded but not shown.
    Form* open(Kind kind);
    // The dialog object, or nullptr while it is not built.
    Form* form(Kind kind) const { return forms_[index(kind)].get(); }
    // Unloads the default folders, options, about and new folder dialogs, in that order (each loaded one
    // writes its placement), and drops them.
    void unloadAll();

private:
    static std::size_t index(Kind k) { return static_cast<std::size_t>(k); }
    std::unique_ptr<Form> build(Kind kind) const;

    DialogContext ctx_;
    std::array<std::unique_ptr<Form>, 4> forms_;
    Form* showing_ = nullptr; // the dialog in its modal loop, if any
};

} // namespace qm::ui
