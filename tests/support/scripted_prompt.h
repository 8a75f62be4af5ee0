// A prompt for tests: records every message and answers from a script (Yes/No questions) or with a default.
#pragma once

#include "prompt.h"

#include <QStringList>
#include <deque>

namespace qm::test {

class ScriptedPrompt : public core::Prompt {
public:
    QStringList messages;              // every text shown, in order
    std::deque<Answer> answers;        // answers to Yes/No questions, front first
    Answer defaultAnswer = Answer::No; // when the script has run out
    std::deque<QString> fileNames;     // answers to save-file dialogs ("" = cancelled)

    ScriptedPrompt() { core::setPrompt(this); }
    ~ScriptedPrompt() override { core::setPrompt(nullptr); }

    Answer message(const QString& text, Buttons buttons) override {
        messages << text;
        if (buttons == Buttons::Ok) return Answer::Ok;
        if (answers.empty()) return defaultAnswer;
        Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    QString saveFileName(const QString&, const QString&) override {
        if (fileNames.empty()) return {};
        QString f = fileNames.front();
        fileNames.pop_front();
        return f;
    }
};

} // namespace qm::test
