#include "settings_store.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <cstdio>

namespace qm::platform {

namespace {

IniSection* findSection(IniDocument& doc, const QString& name) {
    for (auto& s : doc)
        if (s.name == name) return &s;
    return nullptr;
}

// A value is written raw to the end of its line unless it holds a line break or starts with '"'; then it
// is written quoted with backslash escapes. Raw values keep every blank, '=', ';' and '"' as they are.
// A line that starts with '[' and ends with ']' reads as a section, so such a key's value ending with ']'
// is quoted as well.
QString encodeValue(const QString& v, bool closesBracket = false) {
    bool quote =
        v.startsWith(u'"') || v.contains(u'\n') || v.contains(u'\r') || (closesBracket && v.endsWith(u']'));
    if (!quote) return v;
    QString out = QStringLiteral("\"");
    for (QChar c : v) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'"')
            out += QStringLiteral("\\\"");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out + u'"';
}

QString decodeValue(const QString& raw) {
    if (!raw.startsWith(u'"')) return raw;
    QString out;
    for (qsizetype i = 1; i < raw.size(); ++i) {
        QChar c = raw[i];
        if (c == u'"') break;
        if (c == u'\\' && i + 1 < raw.size()) {
            QChar n = raw[++i];
            out += n == u'n' ? QChar(u'\n') : n == u'r' ? QChar(u'\r') : n;
        } else {
            out += c;
        }
    }
    return out;
}

QString defaultFolder() {
    QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty()) return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

} // namespace

IniDocument parseIniText(const QByteArray& bytes) {
    IniDocument doc;
    IniSection* current = nullptr;
    const QString text = QString::fromUtf8(bytes);
    for (QString line : text.split(u'\n')) {
        if (line.endsWith(u'\r')) line.chop(1);
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            QString name = line.mid(1, line.size() - 2);
            current = findSection(doc, name);
            if (!current) {
                doc.append({name, {}});
                current = &doc.last();
            }
            continue;
        }
        qsizetype eq = line.indexOf(u'=');
        if (!current || eq <= 0 || line.startsWith(u'#')) continue;
        current->items.append({line.left(eq), decodeValue(line.mid(eq + 1))});
    }
    return doc;
}

QByteArray writeIniText(const IniDocument& doc) {
    QString out;
    for (const auto& s : doc) {
        out += u'[' + s.name + QStringLiteral("]\n");
        for (const auto& [k, v] : s.items)
            out += k + u'=' + encodeValue(v, k.startsWith(u'[')) + u'\n';
    }
    return out.toUtf8();
}

IniSettingsStore::IniSettingsStore(QString folder) : folder_(folder.isEmpty() ? defaultFolder() : folder) {}

QString IniSettingsStore::filePath(const QString& app) const {
    return folder_ + u'/' + app + QStringLiteral(".ini");
}

QString IniSettingsStore::get(const QString& app, const QString& section, const QString& key,
                              const QString& fallback) const {
    QFile f(filePath(app));
    if (!f.open(QIODevice::ReadOnly)) return fallback;
    IniDocument doc = parseIniText(f.readAll());
    if (auto* s = findSection(doc, section))
        for (const auto& [k, v] : s->items)
            if (k == key) return v;
    return fallback;
}

bool IniSettingsStore::save(const QString& app, const QString& section, const QString& key,
                            const QString& value) {
    // Keys are fixed names of the program; one that could break the file's lines is refused.
    if (key.isEmpty() || key.contains(u'=') || key.contains(u'\n') || section.contains(u'\n')) return false;
    IniDocument doc;
    QFile in(filePath(app));
    if (in.open(QIODevice::ReadOnly)) doc = parseIniText(in.readAll());
    in.close();
    IniSection* s = findSection(doc, section);
    if (!s) {
        doc.append({section, {}});
        s = &doc.last();
    }
    bool found = false;
    for (auto& item : s->items)
        if (item.first == key) {
            item.second = value;
            found = true;
        }
    if (!found) s->items.append({key, value});

    QDir().mkpath(folder_);
    QSaveFile out(filePath(app));
    if (!out.open(QIODevice::WriteOnly)) return false;
    QByteArray bytes = writeIniText(doc);
    // Flushed and checked here: on a full disk QSaveFile's own commit would rename the short temporary file
    // over the store. Returning without commit discards the temporary file.
    if (out.write(bytes) != bytes.size() || !out.flush()) return false;
    return commit(out);
}

bool IniSettingsStore::commit(QSaveFile& file) {
    return file.commit();
}

bool IniSettingsStore::deleteApp(const QString& app) {
    return QFile::remove(filePath(app));
}

SettingsStore& settingsStore() {
    static IniSettingsStore store;
    return store;
}

} // namespace qm::platform
