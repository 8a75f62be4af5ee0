/*
 * Tells Windows PE programs from other files and signs them by running osslsigncode as a child
 * process. Signing writes a copy into a temporary folder beside the program and, if all went well,
 * renames it over the original. Success is an empty string and failure a readable reason. Once the
 * program has been found, each failure also deletes it, so callers must not expect the unsigned
 * file to survive.
 */
#include "sign.h"

#include "paths.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::cli {

namespace {

// "out/a.exe" gives "out", "a.exe" gives ".", and "/a.exe" gives "/", since cutting at position 0
// would leave nothing.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
}

void removeFile(const std::string& path) {
    ::unlink(path.c_str());
}

// What osslsigncode said, without OpenSSL's error stack: its own lines, the first few.
QString reasonOf(const QByteArray& output, int exitCode) {
    static const QRegularExpression stack(QStringLiteral("^[0-9A-F]+:error:"));
    QStringList lines;
    for (const QString& raw : QString::fromLocal8Bit(output).split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line == u"Failed" || stack.match(line).hasMatch()) continue;
        lines << line;
        if (lines.size() == 2) break;
    }
    if (lines.isEmpty()) return QStringLiteral("osslsigncode failed (exit status %1)").arg(exitCode);
    return lines.join(QStringLiteral("; "));
}

} // namespace

bool isPeProgram(const std::string& hostPath) {
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char mz[64], pe[4];
    bool yes = false;
    if (::pread(fd, mz, sizeof mz, 0) == static_cast<ssize_t>(sizeof mz) && mz[0] == 'M' && mz[1] == 'Z') {
        // The PE header's offset is stored low byte first: 80 00 00 00 means 0x80. The top byte is
        // cast before its shift so that it cannot run into the sign bit of an int.
        const uint32_t at = mz[0x3C] | mz[0x3D] << 8 | mz[0x3E] << 16 | static_cast<uint32_t>(mz[0x3F]) << 24;
        // DOS and Win16 programs begin with MZ too, so only this signature decides.
        yes = ::pread(fd, pe, sizeof pe, at) == static_cast<ssize_t>(sizeof pe) &&
              std::memcmp(pe, "PE\0\0", 4) == 0;
    }
    ::close(fd);
    return yes;
}

QString signProgram(const SignOptions& options, const std::string& hostPath) {
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) != 0) return QString::fromLocal8Bit(std::strerror(errno));
    // The signed copy goes into a new folder of our own beside the program (osslsigncode creates its output
    // and writes no existing file), so that the rename below replaces the program in one step and nothing
    // unsigned is left under its name when signing fails.
    const std::string folder = folderOf(hostPath);
    std::string tempDir = folder + "/.quillmark-sign-XXXXXX";
    if (!::mkdtemp(tempDir.data())) {
        // Taken before the removal, which may change errno.
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        removeFile(hostPath);
        return QStringLiteral("cannot create a folder beside the program: ") + why;
    }
    const std::string temp = tempDir + "/signed.exe";
    // The file goes first, as rmdir removes only an empty folder; after a successful rename there
    // is no file left to unlink.
    auto cleanUp = [&] {
        ::unlink(temp.c_str());
        ::rmdir(tempDir.c_str());
    };

    QStringList args{QStringLiteral("sign"), QStringLiteral("-pkcs12"), options.pkcs12};
    if (!options.passFile.isEmpty()) args << QStringLiteral("-readpass") << options.passFile;
    if (!options.timestamp.isEmpty()) args << QStringLiteral("-ts") << options.timestamp;
    args << QStringLiteral("-in") << QString::fromLocal8Bit(hostPath.c_str()) << QStringLiteral("-out")
         << QString::fromLocal8Bit(temp.c_str());
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Anything reading standard input gets end of file at once instead of waiting for a user.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(options.tool, args);
    QString why;
    if (!p.waitForStarted(-1))
        why = QStringLiteral("cannot run ") + options.tool + QStringLiteral(": ") + p.errorString();
    else if (!p.waitForFinished(10 * 60 * 1000)) {
        // Waits for the killed process to end, so that it no longer writes into the folder being
        // cleaned up.
        p.kill();
        p.waitForFinished(-1);
        why = QStringLiteral("osslsigncode did not finish within 10 minutes");
    } else if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        why = reasonOf(p.readAll(), p.exitCode());
    // The original's permissions are set before the rename, so the program never appears under its
    // name with the wrong mode.
    if (why.isEmpty() &&
        (::chmod(temp.c_str(), st.st_mode & 0777) != 0 || ::rename(temp.c_str(), hostPath.c_str()) != 0))
        why = QStringLiteral("cannot put the signed program in place: ") +
              QString::fromLocal8Bit(std::strerror(errno));
    cleanUp();
    if (why.isEmpty()) return {};
    removeFile(hostPath);
    return why;
}

} // namespace qm::cli
