#include "runlog.h"

#include "paths.h"
#include "prompt.h"
#include "system.h"

#include <QFile>
#include <fcntl.h>
#include <unistd.h>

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
    const std::string winPath = platform::toHost(path);
    // Any existing file is asked about, a hidden one (a leading dot) too; a folder of that name fails below.
    const auto existing = paths::findFirst(winPath, paths::Filter::Any);
    if (existing && !existing->isDirectory) {
        auto answer = prompt().message(QStringLiteral("ファイルが存在しています。上書きしてよろしいですか。"),
                                       Prompt::Buttons::YesNo);
        if (answer != Prompt::Answer::Yes) return;
    }
    auto fail = [] { prompt().message(QStringLiteral("セーブできませんでした"), Prompt::Buttons::Ok); };
    auto host = paths::resolveForCreate(winPath);
    if (!host) return fail();
    // Opened by its bytes: a host name that is not UTF-8 has no QString that QFile would turn back into it.
    const int fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail();
    QFile f;
    if (!f.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail();
    }
    // Line by line, so that what was written before a failure stays in the file. One encoding throughout:
    // a byte of a name that the code page could not decode is written escaped, never as itself.
    for (const auto& l : lines_) {
        QByteArray bytes = platform::toCodePage(platform::escapedBytes(l)) + "\r\n";
        if (f.write(bytes) != bytes.size() || !f.flush()) return fail();
    }
    f.close();
    if (f.error() != QFileDevice::NoError) fail();
}

} // namespace qm::core
