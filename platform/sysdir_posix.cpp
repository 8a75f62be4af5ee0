#include "paths.h"
#include "system.h"

#include "quillmark_build_info.h"

#include <QDir>
#include <QFileInfo>

namespace qm::platform {

QString systemDirectory() {
    QString dir = qEnvironmentVariable("QUILLMARK_SYSTEM_DIR");
    if (dir.isEmpty()) {
        // The folder beside the executable (the build tree), else the installed one relative to it;
        // /proc/self/exe also works before a QCoreApplication exists.
        QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        if (exe.isEmpty()) return {};
        const QString bin = QFileInfo(exe).absolutePath();
        dir = bin + QStringLiteral("/system");
        const QString installed =
            QDir::cleanPath(bin + u'/' + QStringLiteral(QUILLMARK_INSTALLED_SYSTEM_DIR));
        if (!QFileInfo(dir).isDir() && QFileInfo(installed).isDir()) dir = installed;
    }
    if (dir.startsWith(u'/')) return fromHost(paths::toWindowsPath(toHost(dir)));
    return dir; // already a Windows path
}

} // namespace qm::platform
