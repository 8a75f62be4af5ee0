// A batch run: the queued archives in order through the engine, the stop request, the stop at a full or
// unwritable output disk, and the run's closing line. The window steps it one entry at a time and lets its
// events in between; quillmark-batch runs it straight through.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

namespace qm::core {

class Engine;
class RunLog;

// The run's closing lines.
inline const QString kRunStopped = QStringLiteral("中断しました");
inline const QString kRunAllDone = QStringLiteral("全て終了しました");
// The line for an entry that cannot be read when its turn comes (quillmark-batch's names).
inline const QString kRunSkipped = QStringLiteral("　読み込めないファイルのため飛ばしました: ");

class BatchRun {
public:
    // A run over entries (taken once: later changes of the queue do not reach it) into outputFolder, which
    // gets a trailing backslash when it has none, making programs of the given maker kind.
    BatchRun(Engine& engine, RunLog& log, QStringList entries, const QString& outputFolder,
             std::int16_t makerKind);

    // Turns an entry into the source handed to the engine, at its turn. The empty text skips the entry
    // with a log line, and it counts as not made. Unset, every entry is handed over as it is.
    std::function<QString(const QString& entry)> sourceOf;

    // True once every entry was tried or the run was stopped.
    bool atEnd() const { return stopped_ || next_ >= entries_.size(); }
    // The position of the entry the next step makes.
    qsizetype position() const { return next_; }
    qsizetype count() const { return entries_.size(); }
    const QString& entry(qsizetype i) const { return entries_[i]; }
    const QString& outputFolder() const { return output_; }

    // Makes the entry at position() and moves on. The engine's outcome: 0 made, 1 not made, -1 not made and
    // the output disk is full or not writable, which stops the run. Nothing happens at the end (1).
    std::int16_t step();
    // The stop request: no further entry is made, and the closing line says the run was stopped. Also
    // honoured after the last entry.
    void stop() { stopped_ = true; }
    bool stopped() const { return stopped_; }

    // Writes the closing line, once: stopped or all finished.
    void finish();
    // Steps through every entry, then finish().
    void runAll();

    bool made(qsizetype i) const { return made_[static_cast<size_t>(i)]; }
    int madeCount() const { return madeCount_; }
    // Entries tried, or skipped, that were not made.
    int notMadeCount() const { return notMade_; }
    // The entries that were not made (failed or never tried), in their order.
    QStringList remaining() const;

private:
    Engine& engine_;
    RunLog& log_;
    QStringList entries_;
    QString output_;
    std::int16_t maker_;
    std::vector<bool> made_;
    qsizetype next_ = 0;
    int madeCount_ = 0;
    int notMade_ = 0;
    bool stopped_ = false;
    bool finished_ = false;
};

} // namespace qm::core
