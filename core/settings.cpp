/*
 * Moves the program's settings between shared state and the key store, driven by one table that
 * ties each key to a member and a default. Loading and saving walk the same table, so keys, order
 * and types cannot drift apart. The type of a row's member pointer chooses the text conversion,
 * and a stored text that does not convert gives way to the row's default. Form placements use the
 * same application and section names, but their callers supply the keys and defaults.
 */
#include "settings.h"

#include "paths.h"
#include "settings_store.h"
#include "system.h"

#include <QStringList>
#include <cmath>
#include <limits>
#include <variant>

namespace qm::core {

// Built on the first call, and every later call returns the same object; it holds only the initial
// member values until Setting_Load has run.
BasQuillmark& basQuillmark() {
    static BasQuillmark state;
    return state;
}

QString boolText(bool v) {
    return v ? QStringLiteral("True") : QStringLiteral("False");
}

// Words are tried before numbers, so "TRUE" and "-1" both give true and "0.0" gives false, while
// "yes" gives no value and leaves the choice to the caller.
std::optional<bool> parseBool(const QString& text) {
    QString t = text.trimmed();
    if (t.compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0) return true;
    if (t.compare(QStringLiteral("False"), Qt::CaseInsensitive) == 0) return false;
    bool ok = false;
    double n = t.toDouble(&ok);
    if (!ok || !std::isfinite(n)) return std::nullopt;
    return n != 0;
}

std::optional<std::int16_t> parseInt16(const QString& text) {
    bool ok = false;
    double n = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(n)) return std::nullopt;
    double r = std::nearbyint(n); // halves to even
    // The range is tested after rounding and before the cast: "32767.4" rounds to 32767 and
    // passes, "32767.5" rounds to 32768 and is refused.
    if (r < std::numeric_limits<std::int16_t>::min() || r > std::numeric_limits<std::int16_t>::max())
        return std::nullopt;
    return static_cast<std::int16_t>(r);
}

std::optional<float> parseSingle(const QString& text) {
    bool ok = false;
    double n = text.trimmed().toDouble(&ok);
    // Converting a double beyond float's range is undefined, so the size is tested first.
    if (!ok || !std::isfinite(n) || std::fabs(n) > std::numeric_limits<float>::max()) return std::nullopt;
    return static_cast<float>(n);
}

QString singleText(float v) {
    // Whole numbers go through an integer to keep all their digits: 12345678 would become
    // "1.234568e+07" in the form below. The limit keeps the cast within long long.
    if (v == std::trunc(v) && std::fabs(v) < 1e15f) return QString::number(static_cast<long long>(v));
    return QString::number(v, 'g', 7);
}

namespace {

// One program-wide setting: its key, where it lives in shared state and its default.
struct Field {
    const char* key;
    // The alternative held here is the field's type; isText and isBool read it, and what is
    // neither is a 16-bit number.
    std::variant<bool BasQuillmark::*, QString BasQuillmark::*, std::int16_t BasQuillmark::*, bool ArcKind::*,
                 QString ArcKind::*, std::int16_t ArcKind::*>
        member;
    // Null means the member sits directly in BasQuillmark.
    ArcKind BasQuillmark::*record = nullptr;                // for ArcKind members
    // Must hold the same kind as member: Setting_Load takes it out with std::get, which throws on
    // a mismatch.
    std::variant<bool, const char*, std::int16_t> fallback; // nullptr text: the current folder
};

const std::vector<Field>& fields() {
    using B = BasQuillmark;
    using A = ArcKind;
    // Row order is the order of loading, saving and settingKeys. Rows such as "Lzh" and "Cab"
    // share one ArcKind member and differ only in the record they name.
    static const std::vector<Field> table = {
        {"Lzh", &A::handled, &B::lzh, true},
        {"Cab", &A::handled, &B::cab, false},
        {"Lzh_Exe", &A::exe, &B::lzh, false},
        {"Cab_Exe", &A::exe, &B::cab, false},
        {"Lzh_X", &A::x, &B::lzh, false},
        {"Lzh_Lha", &A::lha, &B::lzh, false},
        {"Lzh_OptDos", &A::optDos, &B::lzh, "s -+ -jyo -x1  -y1 -gm1"},
        {"Lzh_OptWin16", &A::optWin16, &B::lzh, "s -+ -jw2 -jyo -x1  -y1 -gm1"},
        {"Lzh_OptWin32", &A::optWin32, &B::lzh, "s -+ -gw2 -jyo -x1  -y1 -gm1"},
        {"Cab_Opt", &A::opt, &B::cab, "-f"},
        {"Dir_In", &B::Dir_In, nullptr, static_cast<const char*>(nullptr)},
        {"Dir_Out", &B::Dir_Out, nullptr, static_cast<const char*>(nullptr)},
        {"Dir_In_Yuko", &B::Dir_In_Yuko, nullptr, true},
        {"Dir_Out_Yuko", &B::Dir_Out_Yuko, nullptr, true},
        {"OldDir_In", &B::OldDir_In, nullptr, static_cast<const char*>(nullptr)},
        {"OldDir_Out", &B::OldDir_Out, nullptr, static_cast<const char*>(nullptr)},
        {"UCase", &B::UCase, nullptr, true},
        {"Nozoku", &B::Nozoku, nullptr, false},
        {"Font_Name", &B::Font_Name, nullptr, "ＭＳ 明朝"},
        {"Font_Size", &B::Font_Size, nullptr, std::int16_t(10)},
        {"Font_Bold", &B::Font_Bold, nullptr, false},
        {"Font_Italic", &B::Font_Italic, nullptr, false},
    };
    return table;
}

// The shared-state variable a field names (const when the state is).
template <class T, class S> auto& slot(S& s, const Field& f) {
    // Two steps for a record field: "Cab_Exe" picks s.cab, then exe within it. T must match the
    // row's type, so callers ask isText or isBool first.
    if (f.record) return s.*(f.record).*std::get<T ArcKind::*>(f.member);
    return s.*std::get<T BasQuillmark::*>(f.member);
}

bool isBool(const Field& f) {
    return std::holds_alternative<bool BasQuillmark::*>(f.member) ||
           std::holds_alternative<bool ArcKind::*>(f.member);
}
bool isText(const Field& f) {
    return std::holds_alternative<QString BasQuillmark::*>(f.member) ||
           std::holds_alternative<QString ArcKind::*>(f.member);
}

} // namespace

const QStringList& settingKeys() {
    static const QStringList keys = [] {
        QStringList k;
        for (const auto& f : fields())
            k << QString::fromLatin1(f.key);
        return k;
    }();
    return keys;
}

void Setting_Load(BasQuillmark& s, const platform::SettingsStore& store) {
    // Read once before the loop, so that all folder defaults of one load agree.
    const QString here = platform::fromHost(paths::currentFolder());
    for (const auto& f : fields()) {
        const QString key = QString::fromLatin1(f.key);
        if (isText(f)) {
            const char* d = std::get<const char*>(f.fallback);
            // The default font name is not ASCII, hence fromUtf8.
            QString fallback = d ? QString::fromUtf8(d) : here;
            slot<QString>(s, f) = store.get(kApp, kSection, key, fallback);
        } else if (isBool(f)) {
            bool d = std::get<bool>(f.fallback);
            // The default serves twice: as text for an absent key, and through value_or for a
            // stored text that does not convert.
            slot<bool>(s, f) = parseBool(store.get(kApp, kSection, key, boolText(d))).value_or(d);
        } else {
            std::int16_t d = std::get<std::int16_t>(f.fallback);
            slot<std::int16_t>(s, f) =
                parseInt16(store.get(kApp, kSection, key, QString::number(d))).value_or(d);
        }
    }
}

bool Setting_Save(const BasQuillmark& s, platform::SettingsStore& store) {
    bool ok = true;
    for (const auto& f : fields()) {
        QString text;
        if (isText(f))
            text = slot<QString>(s, f);
        else if (isBool(f))
            text = boolText(slot<bool>(s, f));
        else
            text = QString::number(slot<std::int16_t>(s, f));
        // The save stands left of && so that it still runs after an earlier key has failed; the
        // other way round, the first failure would skip the rest.
        ok = store.save(kApp, kSection, QString::fromLatin1(f.key), text) && ok;
    }
    return ok;
}

// The default passes through its text form, so an absent key and a stored value take the same path
// through parseSingle.
float readPlacement(const platform::SettingsStore& store, const QString& key, float fallback) {
    return parseSingle(store.get(kApp, kSection, key, singleText(fallback))).value_or(fallback);
}

bool writePlacement(platform::SettingsStore& store, const QString& key, float value) {
    return store.save(kApp, kSection, key, singleText(value));
}

// Follows parseInt16: a stored "12.5" gives 12, while "40000" is out of range and gives the
// fallback.
std::int16_t readInt16(const platform::SettingsStore& store, const QString& key, std::int16_t fallback) {
    return parseInt16(store.get(kApp, kSection, key, QString::number(fallback))).value_or(fallback);
}

bool writeInt16(platform::SettingsStore& store, const QString& key, std::int16_t value) {
    return store.save(kApp, kSection, key, QString::number(value));
}

} // namespace qm::core
