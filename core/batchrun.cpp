/*
 * Drives a fixed list of entries through Engine::Sfx_Make one at a time, recording which were made
 * and whether the run was stopped. The flags and counters change in step(), and finish() turns the
 * stop state into the closing line.
 */
#include "batchrun.h"

#include "engine.h"
#include "pathutil.h"
#include "runlog.h"

namespace qm::core {

// The flags are sized from entries_, since the parameter has been moved from by then; this relies
// on entries_ being declared before made_.
BatchRun::BatchRun(Engine& engine, RunLog& log, QStringList entries, const QString& outputFolder,
                   std::int16_t makerKind)
    : engine_(engine), log_(log), entries_(std::move(entries)), output_(withBackslash(outputFolder)),
      maker_(makerKind), made_(static_cast<size_t>(entries_.size()), false) {}

std::int16_t BatchRun::step() {
    if (atEnd()) return 1;
    const qsizetype i = next_++;
    const QString source = sourceOf ? sourceOf(entries_[i]) : entries_[i];
    if (source.isEmpty()) {
        log_.AddExec(kRunSkipped + visibleText(entries_[i]));
        ++notMade_;
        return 1;
    }
    const std::int16_t outcome = engine_.Sfx_Make(source, output_, maker_);
    if (outcome == 0) {
        made_[static_cast<size_t>(i)] = true;
        ++madeCount_;
    } else {
        ++notMade_;
    }
    // The entry that stops the run was also counted as not made above.
    if (outcome == -1) stopped_ = true;
    return outcome;
}

void BatchRun::finish() {
    if (finished_) return;
    finished_ = true;
    log_.AddExec(stopped_ ? kRunStopped : kRunAllDone);
}

void BatchRun::runAll() {
    while (!atEnd())
        step();
    finish();
}

QStringList BatchRun::remaining() const {
    QStringList left;
    left.reserve(entries_.size() - madeCount_);
    // Works by position, so duplicate entries keep separate results.
    for (qsizetype i = 0; i < entries_.size(); ++i)
        if (!made_[static_cast<size_t>(i)]) left << entries_[i];
    return left;
}

} // namespace qm::core
