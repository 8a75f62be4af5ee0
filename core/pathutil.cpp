/*
 * Turns Windows path text into the forms the program stores and shows, and formats a drive's free
 * space. Exist_Check first tries one look-up of the whole path and, when that gives nothing,
 * rebuilds the path name by name from what the directory search returns. The disk is reached
 * through the paths functions, with text converted by platform::toHost on the way in and fromHost
 * on the way out. Failures come back as empty text, and no state is kept between calls.
 */
#include "pathutil.h"

#include "paths.h"
#include "system.h"

#include <QLocale>
#include <QStringList>

namespace qm::core {

namespace {

// Positions and counts here are 16-bit, as in the rest of the program; longer texts are not paths.
constexpr qsizetype kMaxText = 32767;
// The drive counts as a piece, so a path may hold at most 255 names after it.
constexpr int kMaxPieces = 256;

// Gives the stored spelling of the last name in path only; the caller joins these names into a
// full path.
std::optional<QString> lookUp(const QString& path) {
    auto found = paths::findFirst(platform::toHost(path), paths::Filter::Any);
    if (!found) return std::nullopt;
    return platform::fromHost(found->name);
}

bool hasDriveRoot(const QString& p) {
    return p.size() >= 3 && p[1] == u':' && p[2] == u'\\';
}

// Exist_Check's answer when the path exists exactly as written: one look-up instead of a search per
// name. Empty when a name may be stored otherwise (or is empty, ".", "..", a wildcard, holds a slash, or
// does not survive the trip to the system's code page), which the search then decides.
QString spelledAsWritten(const QString& path) {
    if (path.contains(u'/') || path.contains(QStringLiteral("\\\\"))) return {};
    const std::string host = platform::toHost(path);
    if (platform::fromHost(host) != path) return {};
    const paths::WinPath p = paths::parse(host);
    // The drive is one piece and a trailing backslash adds none: "C:\A\B" and "C:\A\B\" both give
    // 3, matching the two parsed names plus one. A different count means the parser split the text
    // otherwise, so the search must decide.
    const qsizetype pieces = path.count(u'\\') + 1 - (path.endsWith(u'\\') ? 1 : 0);
    if (static_cast<qsizetype>(p.names.size()) + 1 != pieces || pieces > kMaxPieces) return {};
    if (!paths::existsAsWritten(host)) return {};
    QString out = path.left(2).toUpper() + path.mid(2);
    if (out.endsWith(u'\\')) out.chop(1);
    return out;
}

} // namespace

QString Exist_Check(const QString& path) {
    if (path.size() > kMaxText) return {};
    if (path.size() > 3 && hasDriveRoot(path))
        if (QString spelled = spelledAsWritten(path); !spelled.isEmpty()) return spelled;
    QStringList pieces;
    if (path.size() > 3 && hasDriveRoot(path)) {
        pieces << path.left(2).toUpper();
        qsizetype from = 3; // zero-based: the scan starts at the fourth character
        for (;;) {
            qsizetype p = path.indexOf(u'\\', from);
            if (p < 0) break;
            // Each look-up takes the whole prefix, not the bare name: "C:\a\b.txt" asks for "C:\a"
            // here and for the full path after the loop.
            auto name = lookUp(path.left(p));
            if (!name) return {};
            pieces << *name;
            if (pieces.size() > kMaxPieces) return {};
            from = p + 1;
        }
        // With a trailing backslash the loop has already looked up the last name.
        if (!path.endsWith(u'\\')) {
            auto name = lookUp(path);
            if (!name) return {};
            pieces << *name;
            if (pieces.size() > kMaxPieces) return {};
        }
    } else if (path.size() == 3 && hasDriveRoot(path)) {
        return path.toUpper();
    } else {
        return {};
    }
    return pieces.join(u'\\');
}

QString withBackslash(const QString& path) {
    return path.endsWith(u'\\') ? path : path + u'\\';
}

QString Path_Short(const QString& path) {
    QStringList segments;
    qsizetype from = 0;
    for (;;) {
        qsizetype p = path.indexOf(u'\\', from);
        if (p < 0) break;
        segments << path.mid(from, p - from + 1);
        from = p + 1;
    }
    // Each earlier segment keeps its backslash. A path ending in one gets an empty last segment,
    // which still counts towards the five.
    if (!path.isEmpty()) segments << path.mid(from);
    const qsizetype n = segments.size();
    if (n < 5) return path;
    // "C:\a\b\c\d.txt" has five segments and becomes "C:\a\...\c\d.txt".
    return segments[0] + segments[1] + QStringLiteral("...\\") + segments[n - 2] + segments[n - 1];
}

QString freeText(std::uint64_t freeBytes) {
    // Integer division cuts off rather than rounds, in units of 1,000,000 bytes: 1,234,567,890
    // gives 12345 tenths, so mega is 1234 and digit 5. Anything from 1 to 99,999 bytes shows as
    // "0M".
    const std::uint64_t tenths = freeBytes / 100000;
    const std::uint64_t mega = tenths / 10;
    const int digit = static_cast<int>(tenths - 10 * mega);
    if (freeBytes == 0) return {};
    QString m;
    if (mega > 0) {
        // "###,###": digits in threes, the locale's thousands separator.
        QString digits = QString::number(mega);
        const QString sep = QLocale().groupSeparator();
        for (qsizetype i = 0; i < digits.size(); ++i) {
            // A separator goes in wherever a multiple of three digits remains: for "1234" that is
            // before the 2.
            if (i > 0 && (digits.size() - i) % 3 == 0) m += sep;
            m += digits[i];
        }
    } else {
        m = QStringLiteral("0");
    }
    if (digit > 0) m += u'.' + QString::number(digit);
    return QStringLiteral(" (") + m + QStringLiteral("M Free)");
}

namespace {

QString freeTextOf(const std::optional<paths::DiskFree>& f) {
    if (!f || f->sectorsPerCluster == 0 || f->bytesPerSector == 0 || f->freeClusters == 0) return {};
    // A 64-bit product: the same text beyond 2 GB.
    return freeText(std::uint64_t(f->bytesPerSector) * f->sectorsPerCluster * f->freeClusters);
}

} // namespace

QString Free_Make(const QString& drive) {
    const QString root = drive.left(2) + u'\\';
    return freeTextOf(paths::diskFree(platform::toHost(root)));
}

QString Free_Make_At(const QString& folder) {
    return freeTextOf(paths::diskFreeAt(platform::toHost(folder)));
}

QString Dir_Get(const QString& path) {
    qsizetype p = path.lastIndexOf(u'\\');
    if (p < 0) return {};
    QString dir = path.left(p);
    // "C:\a.txt" is cut to "C:", which on Windows means the drive's current folder, so the
    // backslash is put back to name the root.
    if (dir.size() == 2 && dir.endsWith(u':')) dir += u'\\';
    return dir;
}

QString visibleText(const QString& text) {
    QString out;
    // Only a starting size: an escaped character grows to four or six.
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F);
        const bool bidi = u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
                          (u >= 0x2066 && u <= 0x2069);
        if (control)
            out += QStringLiteral("\\x") + QString::number(u, 16).toUpper().rightJustified(2, u'0');
        else if (bidi)
            out += QStringLiteral("\\u") + QString::number(u, 16).toUpper().rightJustified(4, u'0');
        else
            out += c;
    }
    return out;
}

} // namespace qm::core
