#include "paths.h"
#include "system.h"

#include <QFileInfo>

namespace qm::platform {

QString systemDirectory() {
    QString dir = qEnvironmentVariable("QUILLMARK_SYSTEM_DIR");
    if (dir.isEmpty()) {
        // The folder beside the executable; /proc/self/exe also works before a QCoreApplication exists.
        QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        if (exe.isEmpty()) return {};
        dir = QFileInfo(exe).absolutePath() + QStringLiteral("/system");
    }
    if (dir.startsWith(u'/')) return fromHost(paths::toWindowsPath(toHost(dir)));
    return dir; // already a Windows path
}

} // namespace qm::platform
