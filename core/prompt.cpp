#include "prompt.h"

#include <cstdio>

namespace qm::core {

namespace {

// With no window: the text goes to stderr, a question is answered No, a file dialog is cancelled.
class SilentPrompt : public Prompt {
public:
    Answer message(const QString& text, Buttons buttons) override {
        std::fprintf(stderr, "Quillmark: %s\n", text.toLocal8Bit().constData());
        return buttons == Buttons::Ok ? Answer::Ok : Answer::No;
    }
    QString saveFileName(const QString&, const QString&) override { return {}; }
};

SilentPrompt silent;
Prompt* current = &silent;

} // namespace

Prompt& prompt() {
    return *current;
}
void setPrompt(Prompt* p) {
    current = p ? p : &silent;
}

} // namespace qm::core
