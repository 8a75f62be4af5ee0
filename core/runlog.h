// The run log: the lines of a run and the selected (newest) line, bound to the main window's log list.
#pragma once

#include <QObject>
#include <QStringList>
#include <cstdint>

namespace qm::core {

class RunLog : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Appends a line; once the selection is past 30000 the oldest line goes for each new one.
    void AddExec(const QString& line);
    void clear();

    const QStringList& lines() const { return lines_; }
    std::int16_t selected() const { return selected_; } // -1 when no line is selected
    void setSelected(std::int16_t position);

    // Every line followed by CR LF; the empty text for an empty log.
    QString copyText() const;

    // Writes the log to a file (a Windows path), asking before it overwrites one. Nothing happens for an
    // empty log; any failure shows "セーブできませんでした".
    void Log_Write(const QString& path) const;

signals:
    void lineAppended(const QString& line);
    void lineRemovedFront();
    void cleared();
    void selectionChanged(int position);

private:
    QStringList lines_;
    std::int16_t selected_ = -1;
};

} // namespace qm::core
