// The code page bridge: texts to and from the bytes the file system and the libraries see.
#include "system.h"

#include "paths.h"

#include <iconv.h>
#include <optional>

namespace qm::platform {

namespace {

// A byte b that is not UTF-8 is held in a QString as the code unit 0xDC00 + b, so 0x83 becomes
// U+DC83. An unpaired low surrogate never comes from valid UTF-8, so the byte can be recovered
// exactly.
constexpr char16_t kEscapeBase = 0xDC00;

// Single bytes are 0x80 and up; the trail byte of a Shift-JIS pair may be 0x40 and up.
bool isEscape(char16_t u) {
    return u >= 0xDC40 && u <= 0xDCFF;
}

// Does no checking of its own: callers must pass a code point that is not a surrogate. U+3042
// gives E3 81 82.
void appendUtf8(QByteArray& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Strict CP932 to UTF-8 through iconv; empty when the bytes are not valid CP932.
std::optional<QString> fromCp932(const QByteArray& bytes) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Three bytes per input byte is the worst growth: a half-width katakana is one byte in CP932
    // and three in UTF-8.
    QByteArray out(bytes.size() * 3 + 4, '\0');
    char* ip = const_cast<char*>(bytes.data());
    size_t il = static_cast<size_t>(bytes.size());
    char* op = out.data();
    size_t ol = static_cast<size_t>(out.size());
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || il != 0) return std::nullopt;
    // iconv lowered ol by what it wrote, so this cuts the unused tail of zeros.
    out.truncate(out.size() - static_cast<qsizetype>(ol));
    return QString::fromUtf8(out);
}

QString readableName(const QString& name) {
    if (!hasUndecodedBytes(name)) return name;
    // The whole name goes back to bytes, not just its escapes, since some bytes of a Shift-JIS
    // name may have passed for UTF-8. If CP932 fails too, U+DC83 is shown as "%83".
    if (auto sjis = fromCp932(toCodePage(name))) return *sjis;
    QString out;
    for (QChar c : name) {
        if (isEscape(c.unicode()))
            out += u'%' + QStringLiteral("%1").arg(c.unicode() - kEscapeBase, 2, 16, QChar(u'0')).toUpper();
        else
            out += c;
    }
    return out;
}

} // namespace

// Inverse of fromCodePage: escapes turn back into their single bytes, everything else into UTF-8.
QByteArray toCodePage(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80) {
            out += char(u);
        } else if (isEscape(u)) {
            out += char(u - kEscapeBase);
        } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            appendUtf8(out, QChar::surrogateToUcs4(u, text[i + 1].unicode()));
            // The low half must be skipped: that of U+1F480 is U+DC80, which the next round would
            // take for an escaped byte.
            ++i;
        } else if (QChar::isSurrogate(u)) {
            appendUtf8(out, 0xFFFD); // a lone surrogate no decoding gives: nothing to keep
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

QString fromCodePage(QByteArrayView bytes) {
    QString out;
    out.reserve(bytes.size());
    const std::string_view view(bytes.data(), static_cast<size_t>(bytes.size()));
    for (size_t i = 0; i < view.size();) {
        const paths::NameUnit unit = paths::nameUnit(view, i);
        if (!unit.utf8) {
            // Each byte of a Shift-JIS pair gets its own unit: 83 5C becomes U+DC83 U+DC5C, so no
            // backslash appears in the text.
            for (size_t k = 0; k < unit.length; ++k)
                out += QChar(char16_t(kEscapeBase + static_cast<unsigned char>(view[i + k])));
            i += unit.length;
            continue;
        }
        const char32_t cp = unit.codePoint;
        if (cp < 0x10000) {
            out += QChar(char16_t(cp));
        } else {
            out += QChar(QChar::highSurrogate(cp));
            out += QChar(QChar::lowSurrogate(cp));
        }
        i += unit.length;
    }
    return out;
}

std::string toHost(const QString& text) {
    return toCodePage(text).toStdString();
}

QString fromHost(std::string_view bytes) {
    return fromCodePage(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// Shows the raw bytes without trying CP932: U+DC83 becomes "\x83".
QString escapedBytes(const QString& text) {
    if (!hasUndecodedBytes(text)) return text;
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        if (isEscape(c.unicode()))
            out += QStringLiteral("\\x") +
                   QString::number(c.unicode() - kEscapeBase, 16).toUpper().rightJustified(2, u'0');
        else
            out += c;
    }
    return out;
}

bool hasUndecodedBytes(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // Proper pairs are passed over, because their low half can fall in the escape range.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (isEscape(u)) return true;
    }
    return false;
}

// Converts name by name, so a Shift-JIS folder does not drag a UTF-8 file name beside it through
// CP932.
QString readableText(const QString& text) {
    if (!hasUndecodedBytes(text)) return text;
    QString out;
    QString name;
    for (QChar c : text) {
        if (c == u'\\' || c == u'/') {
            out += readableName(name) + c;
            name.clear();
        } else {
            name += c;
        }
    }
    // The last name has no separator after it to flush it.
    return out + readableName(name);
}

} // namespace qm::platform
