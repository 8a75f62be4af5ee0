/*
 * Keeps settings as INI text, one file per application, and changes only the lines that a save
 * touches. Parsing turns the bytes into lines, plus hashes from folded names to section and line
 * indexes; writing joins the kept raw lines with the new keys. The store on top caches one parsed
 * file per application with a stamp of its state on disk. Every read and save goes through load(),
 * which compares that stamp and reparses when it differs. Saves wait in a pending list until a
 * write succeeds, so that they can be laid over a reparsed file.
 */
#include "settings_store.h"

#include "system.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <sys/stat.h>

namespace qm::platform {

namespace {

// Only space and tab count, so a full-width space at the end of a value is kept as part of it.
bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

QString trimBlanks(const QString& s) {
    // The range is half-open; a text of blanks only ends with b == e and gives an empty string.
    qsizetype b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

QString fold(const QString& s) {
    return s.toCaseFolded();
}

QString keyId(const QString& foldedSection, const QString& key) {
    // The line break keeps the two parts apart: "ab" with "c" and "a" with "bc" give different
    // ids. It cannot occur in a parsed name or key, and setValue refuses it.
    return foldedSection + u'\n' + fold(key);
}

bool isQuote(QChar c) {
    return c == u'"' || c == u'\'';
}

// A value enclosed in a pair of the same quotes is taken without them, its inside literally.
QString unquote(const QString& v) {
    // The size check keeps a lone quote from serving as both the opening and the closing one.
    if (v.size() >= 2 && isQuote(v.front()) && v.back() == v.front()) return v.mid(1, v.size() - 2);
    return v;
}

// The value as written after '=': enclosed in double quotes when reading would otherwise change it (blanks
// at its ends, or a pair of quotes around it).
QString encodeValue(const QString& v) {
    // A value "a" with its quotes is written as ""a"", and unquote takes off just the outer pair.
    // A lone quote is written bare, because unquote leaves it alone.
    const bool quote = !v.isEmpty() && (isBlank(v.front()) || isBlank(v.back()) ||
                                        (v.size() >= 2 && isQuote(v.front()) && v.back() == v.front()));
    return quote ? u'"' + v + u'"' : v;
}

// '\r' counts too, because parse takes one at the end of a line as part of the line ending and the
// value would lose it.
bool hasLineBreak(const QString& s) {
    return s.contains(u'\n') || s.contains(u'\r');
}

QString defaultFolder() {
    QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A variable that is set but empty counts as unset.
    if (!xdg.isEmpty()) return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

} // namespace

// --- IniFile --------------------------------------------------------------------------------------------

int IniFile::sectionOf(const QString& name) const {
    return sectionIndex_.value(fold(name), -1);
}

// Sections are only ever appended, so the index stays valid for sectionIndex_ and for the lines
// that hold it. An anchor of -1 marks a section that has no header line in the file yet.
int IniFile::addSection(const QString& name, int anchor) {
    sections_.append({name, anchor, {}});
    const int index = static_cast<int>(sections_.size()) - 1;
    sectionIndex_.insert(fold(name), index);
    return index;
}

// Splits at '\n' and works out each line's meaning from a trimmed, decoded copy, while raw keeps
// the original bytes. Keys count only once a header has been seen.
IniFile IniFile::parse(const QByteArray& bytes) {
    IniFile f;
    qsizetype start = 0;
    int current = -1;
    bool inFirstRun = false; // the lines after a section's first header, up to the next header
    while (start <= bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        const bool last = end < 0;
        if (last) end = bytes.size();
        // For "a\nb\n" the last round starts at 4, the size, and stops here, so no empty third
        // line is made and finalNewline_ stays true.
        if (last && start == end && start > 0) break; // the file ends with its line break
        Line line;
        line.raw = bytes.mid(start, end - start);
        // A view into line.raw: dropping the '\r' and the BOM below affects only what is parsed,
        // not what is written back.
        QByteArrayView content(line.raw);
        if (content.endsWith('\r')) content.chop(1);
        if (f.lines_.empty() && content.startsWith("\xEF\xBB\xBF")) content = content.sliced(3); // BOM
        const QString text = trimBlanks(fromCodePage(content));
        const int index = static_cast<int>(f.lines_.size());
        if (text.startsWith(u'[') && text.contains(u']')) {
            // The last ']' closes the name, and text after it is ignored: "[a] x" gives "a".
            const QString name = trimBlanks(text.mid(1, text.lastIndexOf(u']') - 1));
            current = f.sectionOf(name);
            // A repeated header continues the section already known, but its keys must not move
            // the anchor, which belongs to the first run.
            inFirstRun = current < 0;
            if (current < 0) current = f.addSection(name, index);
            line.section = current;
        } else if (current >= 0 && !text.startsWith(u';') && !text.startsWith(u'#')) {
            // The first '=' divides the line, so "k=a=b" has the value "a=b". A line that starts
            // with '=' has no key and is merely kept.
            const qsizetype eq = text.indexOf(u'=');
            const QString key = eq > 0 ? trimBlanks(text.left(eq)) : QString();
            if (!key.isEmpty()) {
                line.isKey = true;
                line.section = current;
                line.key = key;
                line.value = unquote(trimBlanks(text.mid(eq + 1)));
                const QString id = keyId(fold(f.sections_[current].name), key);
                // With duplicate keys the first line wins; later ones are kept as text but never
                // looked up.
                if (!f.keyLine_.contains(id)) f.keyLine_.insert(id, index);
                if (inFirstRun) f.sections_[current].anchor = index;
            }
        }
        f.lines_.push_back(std::move(line));
        if (last) {
            f.finalNewline_ = false;
            break;
        }
        start = end + 1;
    }
    // Empty input passes the loop once and leaves one empty line, which would not be there in the
    // file.
    if (bytes.isEmpty()) f.lines_.clear();
    return f;
}

QByteArray IniFile::bytes() const {
    QByteArray out;
    qsizetype size = 0;
    for (const auto& l : lines_)
        size += l.raw.size() + 1;
    out.reserve(size + 64);
    // The lines written for new keys take the line ending of the line they follow.
    auto addedLines = [](const Section& s, bool crlf) {
        QByteArray b;
        for (const auto& [k, v] : s.added)
            b += toCodePage(k + u'=' + encodeValue(v)) + (crlf ? "\r\n" : "\n");
        return b;
    };
    // One pointer per line is enough: an anchor is the section's own header or one of its own
    // keys, so no two sections share a line.
    std::vector<const Section*> after(lines_.size(), nullptr);
    for (const auto& s : sections_)
        if (s.anchor >= 0 && !s.added.isEmpty()) after[static_cast<size_t>(s.anchor)] = &s;
    for (size_t i = 0; i < lines_.size(); ++i) {
        out += lines_[i].raw;
        const bool isLast = i + 1 == lines_.size();
        if (!isLast || finalNewline_ || after[i]) out += '\n';
        if (after[i]) {
            out += addedLines(*after[i], lines_[i].raw.endsWith('\r'));
            // Keeps a file without a final line break that way: "a=1" with b=2 added becomes
            // "a=1\nb=2".
            if (isLast && !finalNewline_) out.chop(lines_[i].raw.endsWith('\r') ? 2 : 1);
        }
    }
    // New sections, at the end on lines of their own.
    bool first = true;
    for (const auto& s : sections_) {
        if (s.anchor >= 0) continue;
        // Without this the first new header would be glued to a last line that has no line break.
        if (first && !out.isEmpty() && !out.endsWith('\n')) out += '\n';
        first = false;
        out += toCodePage(u'[' + s.name + u']') + '\n';
        out += addedLines(s, false);
    }
    return out;
}

std::optional<QString> IniFile::value(const QString& section, const QString& key) const {
    const int s = sectionOf(section);
    if (s < 0) return std::nullopt;
    const auto line = keyLine_.find(keyId(fold(sections_[s].name), key));
    if (line != keyLine_.end()) return lines_[static_cast<size_t>(*line)].value;
    // New keys have no line and so are not in keyLine_; they are searched one by one.
    const QString k = fold(key);
    for (const auto& [name, v] : sections_[s].added)
        if (fold(name) == k) return v;
    return std::nullopt;
}

// All checks come before the first change, so a refused call leaves no empty section behind.
bool IniFile::setValue(const QString& section, const QString& key, const QString& value) {
    const QString k = trimBlanks(key);
    if (k.isEmpty() || k != key || key.contains(u'=') || hasLineBreak(key) || key.startsWith(u'[') ||
        key.startsWith(u';') || key.startsWith(u'#') || hasLineBreak(value) || hasLineBreak(section) ||
        section.contains(u']'))
        return false;
    int s = sectionOf(section);
    if (s < 0) s = addSection(trimBlanks(section), -1);
    const auto line = keyLine_.find(keyId(fold(sections_[s].name), key));
    if (line != keyLine_.end()) {
        Line& l = lines_[static_cast<size_t>(*line)];
        if (l.value == value) return true; // the line stays as written
        const bool crlf = l.raw.endsWith('\r');
        // The key keeps the file's spelling, but blanks around '=' are not rewritten. raw includes
        // the '\r' of a CRLF ending, so it has to be put back.
        l.raw = toCodePage(l.key + u'=' + encodeValue(value)) + (crlf ? "\r" : "");
        l.value = value;
        return true;
    }
    const QString folded = fold(key);
    for (auto& [name, v] : sections_[s].added)
        if (fold(name) == folded) {
            v = value;
            return true;
        }
    sections_[s].added.append({key, value});
    return true;
}

QStringList IniFile::sections() const {
    QStringList out;
    for (const auto& s : sections_)
        out << s.name;
    return out;
}

QList<QPair<QString, QString>> IniFile::items(const QString& section) const {
    QList<QPair<QString, QString>> out;
    const int s = sectionOf(section);
    if (s < 0) return out;
    const QString folded = fold(sections_[s].name);
    for (size_t i = 0; i < lines_.size(); ++i) {
        const Line& l = lines_[i];
        // Each key once, as its first line gives it.
        if (l.isKey && l.section == s && keyLine_.value(keyId(folded, l.key)) == static_cast<int>(i))
            out.append({l.key, l.value});
    }
    return out + sections_[s].added;
}

// --- IniSettingsStore -----------------------------------------------------------------------------------

QString SettingsStore::location(const QString&) const {
    return QStringLiteral("the settings store");
}

IniSettingsStore::IniSettingsStore(QString folder) : folder_(folder.isEmpty() ? defaultFolder() : folder) {}

QString IniSettingsStore::filePath(const QString& app) const {
    return folder_ + u'/' + app + QStringLiteral(".ini");
}

// A file that stat cannot reach gets the default stamp, with exists false. The inode reveals a
// file replaced by a rename even when size and time are equal.
IniSettingsStore::Stamp IniSettingsStore::stampOf(const QString& app) const {
    struct stat st {};
    if (::stat(toCodePage(filePath(app)).constData(), &st) != 0) return {};
    return {true, static_cast<qint64>(st.st_size),
            static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<quint64>(st.st_ino)};
}

IniSettingsStore::Cached& IniSettingsStore::load(const QString& app) const {
    Cached& c = cache_[app];
    // Taken before reading: if the file changes in between, the older stamp no longer matches and
    // the next call reads again.
    const Stamp now = stampOf(app);
    if (c.loaded && now == c.stamp) return c;
    // First use, or the file changed on disk: read it, and lay the saves not yet written over it.
    c.file = {};
    if (now.exists) {
        QFile f(filePath(app));
        if (f.open(QIODevice::ReadOnly)) c.file = IniFile::parse(f.readAll());
        ++reads_;
    }
    // The results can be ignored: setValue judges only its arguments, and save() queues only what
    // it accepted.
    for (const auto& [section, key, value] : c.pending)
        c.file.setValue(section, key, value);
    c.stamp = now;
    c.loaded = true;
    return c;
}

QString IniSettingsStore::get(const QString& app, const QString& section, const QString& key,
                              const QString& fallback) const {
    // A key stored with an empty text returns that empty text; the fallback is for absent keys.
    return load(app).file.value(section, key).value_or(fallback);
}

bool IniSettingsStore::save(const QString& app, const QString& section, const QString& key,
                            const QString& value) {
    Cached& c = load(app);
    if (!c.file.setValue(section, key, value)) return false;
    // Queued before write(), which calls load() and may replace c.file with the version on disk;
    // only pending saves survive that. Inside a batch, true means accepted, not yet written.
    c.pending.append({section, key, value});
    return batch_ > 0 || write(app);
}

bool IniSettingsStore::write(const QString& app) {
    Cached& c = load(app); // read again if the file changed on disk meanwhile
    // Removing the entry leaves c dangling, so callers must return at once. The application's
    // other pending saves go with it.
    auto failed = [&] {
        // What could not be written is dropped: the next read shows the file as it is.
        cache_.remove(app);
        return false;
    };
    QDir().mkpath(folder_);
    QSaveFile out(filePath(app));
    if (!out.open(QIODevice::WriteOnly)) return failed();
    const QByteArray bytes = c.file.bytes();
    // Flushed and checked here: on a full disk QSaveFile's own commit would rename the short temporary file
    // over the store. Returning without commit discards the temporary file.
    if (out.write(bytes) != bytes.size() || !out.flush()) return failed();
    if (!commit(out)) return failed();
    ++writes_;
    c.pending.clear();
    // Records the state after our own rename, so that the next load() does not take it for an
    // outside change.
    c.stamp = stampOf(app);
    return true;
}

void IniSettingsStore::beginBatch() {
    ++batch_;
}

bool IniSettingsStore::endBatch() {
    // An end without a begin does nothing, and an inner end only lowers the count: from 2 to 1
    // nothing is written yet.
    if (batch_ == 0 || --batch_ > 0) return true;
    bool ok = true;
    // keys() returns a copy, needed because a failed write removes its entry during the loop.
    // write() stands before ok in the condition, so one failure does not keep the other
    // applications from being written.
    for (const QString& app : cache_.keys())
        if (!cache_[app].pending.isEmpty()) ok = write(app) && ok;
    return ok;
}

bool IniSettingsStore::commit(QSaveFile& file) {
    return file.commit();
}

bool IniSettingsStore::deleteApp(const QString& app) {
    // Also drops saves still pending in a batch, so endBatch does not create the file again.
    cache_.remove(app);
    return QFile::remove(filePath(app));
}

SettingsStore& settingsStore() {
    // Built on the first call, which is when the folder is chosen; later changes to
    // XDG_CONFIG_HOME have no effect on it.
    static IniSettingsStore store;
    return store;
}

} // namespace qm::platform
