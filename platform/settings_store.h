// The per-user settings store: texts under application, section and key.
//
// On Linux one INI file per application, $XDG_CONFIG_HOME/<application>.ini (default ~/.config), written
// atomically (temporary file, then rename) so that a crash never leaves half a file. Every value that fits
// on a line is kept character for character: leading and trailing blanks, double blanks, '=', ';', '"',
// backslashes, full-width text, bytes that are not UTF-8 and the empty text all read back as written (a
// value with blanks at its ends, or enclosed in quotes, is written within a further pair of quotes). A
// value with a line break cannot be stored. (On Windows the same interface maps to the registry.)
#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

class QSaveFile;

namespace qm::platform {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // The stored text, or fallback when the key (or the file) is absent or unreadable.
    virtual QString get(const QString& app, const QString& section, const QString& key,
                        const QString& fallback) const = 0;
    // Stores the text, creating the key (and the file) when needed. False when it cannot be written.
    virtual bool save(const QString& app, const QString& section, const QString& key,
                      const QString& value) = 0;
    // Removes every section and key of the application. False when nothing could be removed.
    virtual bool deleteApp(const QString& app) = 0;
    // Where the application's settings are kept, as a message to the user names it.
    virtual QString location(const QString& app) const;

    // Saves between beginBatch and the matching endBatch reach the store together at endBatch (batches
    // nest; the outermost end writes). endBatch is false when that write failed. Stores that write each
    // save at once need not care.
    virtual void beginBatch() {}
    virtual bool endBatch() { return true; }
};

// A batch for the length of a scope; finish() ends it early and reports the write.
class SettingsBatch {
public:
    explicit SettingsBatch(SettingsStore& store) : store_(&store) { store_->beginBatch(); }
    ~SettingsBatch() { finish(); }
    SettingsBatch(const SettingsBatch&) = delete;
    SettingsBatch& operator=(const SettingsBatch&) = delete;
    bool finish() {
        if (!store_) return true;
        SettingsStore* s = store_;
        store_ = nullptr;
        return s->endBatch();
    }

private:
    SettingsStore* store_;
};

// The text of a settings file, as the Windows profile functions read it: section names and keys without
// regard to letter case, blanks around the '=' and after a section header ignored, a value enclosed in
// double (or single) quotes taken without them and otherwise literally (no escapes: "D:\out" is D:\out).
// Lines before the first section, comments (';' or '#') and lines that are neither are kept. Every line is
// kept as its bytes: writing changes the lines of the keys whose value changed and adds the new ones, and
// nothing else, so a file read and written unchanged is the same bytes. Bytes that are not UTF-8 survive.
class IniFile {
public:
    IniFile() = default;
    static IniFile parse(const QByteArray& bytes);
    QByteArray bytes() const;

    // The value of the first such key in the sections of that name, in file order.
    std::optional<QString> value(const QString& section, const QString& key) const;
    // Changes the first such key, or adds it after the last key of the section's first header (a new
    // section goes at the end). False, and nothing changes, for a key or value a line cannot hold: an
    // empty key, one with '=', a line break, blanks at its ends or a leading '[' ';' '#', a value with a
    // line break, a section name with a line break or ']'.
    bool setValue(const QString& section, const QString& key, const QString& value);

    // Section names (first spelling) in file order, and a section's keys and values in file order.
    QStringList sections() const;
    QList<QPair<QString, QString>> items(const QString& section) const;

private:
    struct Line {
        QByteArray raw;   // without its '\n'
        int section = -1; // the section a key line or a header line belongs to
        bool isKey = false;
        QString key, value;
    };
    struct Section {
        QString name;
        int anchor = -1; // last line of its first run of lines: the header, or its last key line
        QList<QPair<QString, QString>> added; // new keys, written after the anchor
    };
    int sectionOf(const QString& name) const;
    int addSection(const QString& name, int anchor);

    std::vector<Line> lines_;
    QList<Section> sections_;
    QHash<QString, int> sectionIndex_; // case-folded name
    QHash<QString, int> keyLine_;      // case-folded section '\n' case-folded key: first line
    bool finalNewline_ = true;
};

// The INI-file store. folder defaults to $XDG_CONFIG_HOME, else ~/.config. The file is read once and kept;
// it is read again only when it changed on disk. Each save outside a batch writes the file; a batch writes
// once. A file changed on disk meanwhile is read again before the write and only the saved keys change.
class IniSettingsStore : public SettingsStore {
public:
    explicit IniSettingsStore(QString folder = {});
    QString get(const QString& app, const QString& section, const QString& key,
                const QString& fallback) const override;
    bool save(const QString& app, const QString& section, const QString& key, const QString& value) override;
    bool deleteApp(const QString& app) override;
    void beginBatch() override;
    bool endBatch() override;
    QString location(const QString& app) const override { return filePath(app); }

    QString filePath(const QString& app) const;
    // How many times a file was read and written (for tests and benchmarks).
    int reads() const { return reads_; }
    int writes() const { return writes_; }

protected:
    // Last step of a save: makes the written temporary file the store. Overridden by tests that simulate a
    // crash between writing and renaming.
    virtual bool commit(QSaveFile& file);

private:
    struct Stamp {
        bool exists = false;
        qint64 size = 0, mtimeNs = 0;
        quint64 inode = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Cached {
        IniFile file;
        Stamp stamp;
        bool loaded = false;
        QList<std::array<QString, 3>> pending; // saves not yet written: section, key, value
    };
    Stamp stampOf(const QString& app) const;
    Cached& load(const QString& app) const;
    bool write(const QString& app);

    QString folder_;
    mutable QHash<QString, Cached> cache_;
    int batch_ = 0;
    mutable int reads_ = 0;
    int writes_ = 0;
};

// The store the program uses.
SettingsStore& settingsStore();

} // namespace qm::platform
