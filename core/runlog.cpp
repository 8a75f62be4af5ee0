#include "runlog.h"

#include "paths.h"
#include "prompt.h"
#include "system.h"

#include <QFile>

namespace qm::core {

void RunLog::AddExec(const QString& line) {
    if (selected_ > 30000) {
        const std::int16_t keep = selected_;
        lines_.removeFirst();
        emit lineRemovedFront();
        lines_.append(line);
        emit lineAppended(line);
        selected_ = keep;
    } else {
        lines_.append(line);
        emit lineAppended(line);
        selected_ = static_cast<std::int16_t>(selected_ + 1);
    }
    emit selectionChanged(selected_);
}

void RunLog::clear() {
    lines_.clear();
    selected_ = -1;
    emit cleared();
}

void RunLog::setSelected(std::int16_t position) {
    selected_ = position;
    emit selectionChanged(selected_);
}

QString RunLog::copyText() const {
    QString text;
    for (const auto& l : lines_)
        text += l + QStringLiteral("\r\n");
    return text;
}

void RunLog::Log_Write(const QString& path) const {
    if (lines_.isEmpty()) return;
    const std::string winPath = platform::toCodePage(path).toStdString();
    if (paths::findFirst(winPath, paths::Filter::NormalFiles)) {
        auto answer = prompt().message(QStringLiteral("ファイルが存在しています。上書きしてよろしいですか。"),
                                       Prompt::Buttons::YesNo);
        if (answer != Prompt::Answer::Yes) return;
    }
    auto fail = [] { prompt().message(QStringLiteral("セーブできませんでした"), Prompt::Buttons::Ok); };
    auto host = paths::resolveForCreate(winPath);
    if (!host) return fail();
    QFile f(QString::fromLocal8Bit(QByteArray::fromStdString(*host)));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail();
    // Line by line, so that what was written before a failure stays in the file.
    for (const auto& l : lines_) {
        QByteArray bytes = platform::toCodePage(l) + "\r\n";
        if (f.write(bytes) != bytes.size() || !f.flush()) return fail();
    }
    f.close();
    if (f.error() != QFileDevice::NoError) fail();
}

} // namespace qm::core
