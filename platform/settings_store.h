// The per-user settings store: texts under application, section and key.
//
// On Linux one INI file per application, $XDG_CONFIG_HOME/<application>.ini (default ~/.config), written
// atomically (temporary file, then rename) so that a crash never leaves half a file. Every value is kept
// character for character: leading and trailing blanks, double blanks, '=', ';', '"', full-width text and
// the empty text all read back as written. (On Windows the same interface maps to the registry.)
#pragma once

#include <QList>
#include <QPair>
#include <QString>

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
};

// The INI-file store. folder defaults to $XDG_CONFIG_HOME, else ~/.config.
class IniSettingsStore : public SettingsStore {
public:
    explicit IniSettingsStore(QString folder = {});
    QString get(const QString& app, const QString& section, const QString& key,
                const QString& fallback) const override;
    bool save(const QString& app, const QString& section, const QString& key, const QString& value) override;
    bool deleteApp(const QString& app) override;

    QString filePath(const QString& app) const;

protected:
    // Last step of a save: makes the written temporary file the store. Overridden by tests that simulate a
    // crash between writing and renaming.
    virtual bool commit(QSaveFile& file);

private:
    QString folder_;
};

// The INI text of a store, taken apart: sections in file order, keys in insertion order.
struct IniSection {
    QString name;
    QList<QPair<QString, QString>> items;
};
using IniDocument = QList<IniSection>;
IniDocument parseIniText(const QByteArray& bytes);
QByteArray writeIniText(const IniDocument& doc);

// The store the program uses.
SettingsStore& settingsStore();

} // namespace qm::platform
