// The program-wide settings and the rest of the shared state, and their conversion to and from the store.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace qm::platform {
class SettingsStore;
}

namespace qm::core {

inline const QString kApp = QStringLiteral("TORVIK");
inline const QString kSection = QStringLiteral("Quillmark Win32");

// One archive kind's settings and library values. A field a kind does not use stays false or empty.
struct ArcKind {
    bool handled = false;  // Lzh / Cab
    bool dllExist = false; // Lzh_Dll_Exist / Cab_Dll_Exist (never stored)
    bool exe = false;      // Lzh_Exe / Cab_Exe
    bool x = false;        // Lzh_X (LZH only)
    bool lha = false;      // Lzh_Lha (LZH only)
    QString optDos;        // Lzh_OptDos (LZH only)
    QString optWin16;      // Lzh_OptWin16 (LZH only)
    QString optWin32;      // Lzh_OptWin32 (LZH only)
    QString opt;           // Cab_Opt (CAB only)
    std::int16_t ver = 0;  // Lzh_Ver / Cab_Ver (never stored)
    QString loadError;     // why a library that was found could not be loaded; empty when it loaded
};

// Shared state of the program (the one code module's variables). Empty until Setting_Load fills it.
struct BasQuillmark {
    ArcKind lzh;
    ArcKind cab;
    QString Dir_In, Dir_Out;
    bool Dir_In_Yuko = false, Dir_Out_Yuko = false;
    QString OldDir_In, OldDir_Out;
    bool UCase = false;
    bool Nozoku = false;
    QString Font_Name;
    std::int16_t Font_Size = 0;
    bool Font_Bold = false, Font_Italic = false;
    // The libraries' output buffer: fixed length, written by every library call, read by nothing.
    QByteArray Dll_Output = QByteArray(4096, '\0');
};

// The process-wide shared state.
BasQuillmark& basQuillmark();

// Reads the 22 program-wide keys in table order into shared state; defaults for absent keys and for stored
// texts that do not convert to the key's type. Folder defaults are the current folder (a Windows path).
void Setting_Load(BasQuillmark& s, const platform::SettingsStore& store);
// Writes the 22 keys in table order. False when any key could not be written.
bool Setting_Save(const BasQuillmark& s, platform::SettingsStore& store);

// The key names in table order (for tests and the store's layout).
const QStringList& settingKeys();

// Value forms of the store.
QString boolText(bool v);                                    // "True" / "False"
std::optional<bool> parseBool(const QString& text);          // words in any case, or a number (0 false)
std::optional<std::int16_t> parseInt16(const QString& text); // decimal, rounded to nearest, in range
std::optional<float> parseSingle(const QString& text);       // decimal single-precision number
QString singleText(float v);                                 // no fraction when whole

// Placement keys of a form: read as a single-precision number with its default (a text that is not a number
// gives the default), written as decimal text.
float readPlacement(const platform::SettingsStore& store, const QString& key, float fallback);
bool writePlacement(platform::SettingsStore& store, const QString& key, float value);
std::int16_t readInt16(const platform::SettingsStore& store, const QString& key, std::int16_t fallback);
bool writeInt16(platform::SettingsStore& store, const QString& key, std::int16_t value);

} // namespace qm::core
