/*
 * Splits a command-line text into names and keeps those that exist and open for reading. Names
 * that fail either test are dropped silently; only an unclosed quote makes CmdLine_Add fail.
 */
#include "cmdline.h"

#include "paths.h"
#include "pathutil.h"
#include "system.h"

namespace qm::core {

bool Open_Check(const QString& path) {
    return paths::openForRead(platform::toHost(path));
}

bool CmdLine_Add(const QString& text, QStringList& list) {
    auto offer = [&](const QString& name) {
        if (name.isEmpty()) return;
        const QString full = Exist_Check(name);
        if (full.isEmpty()) return;
        if (Open_Check(full)) list << full;
    };
    // Positions are 16-bit: a text longer than that is read up to the limit.
    const qsizetype n = std::min<qsizetype>(text.size(), 32767);
    bool ok = true;
    qsizetype pos = 0;
    while (pos < n) {
        if (text[pos] == u'"') {
            qsizetype close = text.indexOf(u'"', pos + 1);
            // The search covers the whole text, so a closing quote beyond the limit counts as
            // missing.
            if (close < 0 || close >= n) {
                ok = false;
                break;
            }
            offer(text.mid(pos + 1, close - pos - 1));
            pos = close + 1;
        } else {
            qsizetype blank = text.indexOf(u' ', pos);
            if (blank < 0 || blank >= n) {
                offer(text.mid(pos, n - pos));
                break;
            }
            // With "a b.lzh" c.lzh the blank after the closing quote offers an empty name here,
            // which is ignored.
            offer(text.mid(pos, blank - pos));
            pos = blank + 1;
        }
    }
    // This also removes names the caller had in the list beforehand.
    if (!ok) list.clear();
    return ok;
}

bool isUninstallSwitch(const QString& text) {
    return text.toUpper() == u"/U";
}

} // namespace qm::core
