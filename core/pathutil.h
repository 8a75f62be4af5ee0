// Path, drive and free-space helpers on Windows paths. No state; none changes its argument.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace qm::core {

// The path spelled as the disk stores it (drive letter upper-cased, every name as stored, no trailing
// backslash except for a drive root), or the empty text when nothing by that path exists.
QString Exist_Check(const QString& path);

// The path with its middle folders replaced by "...\" when it has five segments or more.
QString Path_Short(const QString& path);

// The free-space text of a drive: " (1,234.5M Free)"; empty when it cannot be read or nothing is free.
QString Free_Make(const QString& drive);
// The same for the file system that holds a folder (a Windows path), which need not be the drive root's.
QString Free_Make_At(const QString& folder);
// The text for a free byte count (the formatting rule alone); empty for 0 bytes.
QString freeText(std::uint64_t freeBytes);

// The text with every control character (C0, DEL, C1) and every bidirectional control written as a visible
// escape ("\x0A", "\u202E"), so that a name read from the disk shows as one line in its true order.
QString visibleText(const QString& text);

// The path with a backslash at its end, added only when it has none (a drive root keeps its one).
QString withBackslash(const QString& path);

// The folder part of a path; a file in a drive's root gives the root with its backslash.
QString Dir_Get(const QString& path);

} // namespace qm::core
