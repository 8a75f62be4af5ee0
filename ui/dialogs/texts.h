// The dialogs' own texts: captions and messages, character for character (full-width and half-width forms
// and blanks are part of each text).
#pragma once

#include "quillmark_build_info.h"

#include <QString>

namespace qm::ui::text {

inline const QString kSet = QStringLiteral("設定");
inline const QString kCancel = QStringLiteral("ｷｬﾝｾﾙ");

// Options
inline const QString kOptionCaption = QStringLiteral("Option");
inline const QString kLzh = QStringLiteral("LZH圧縮ファイル作成対象(.LZH)");
inline const QString kCab = QStringLiteral("CAB圧縮ファイル作成対象(.CAB)");
inline const QString kExe = QStringLiteral(".EXE");
inline const QString kX = QStringLiteral(".X");
inline const QString kLha = QStringLiteral(".LHA");
inline const QString kUCase = QStringLiteral("自己解凍ファイルは大文字");
inline const QString kNozoku = QStringLiteral("扱えないファイルは含まない");
inline const QString kInit = QStringLiteral("初期値");

// Default folders
inline const QString kDefaultCaption = QStringLiteral("Default");
inline const QString kDriveIn = QStringLiteral("圧縮ﾌｧｲﾙ格納ﾄﾞﾗｲﾌﾞ名");
inline const QString kDirInDesign = QStringLiteral("圧縮ﾌｧｲﾙ格納ﾃﾞｨﾚｸﾄﾘ名");
inline const QString kDirIn = QStringLiteral("圧縮ﾌｧｲﾙ格納ﾌｫﾙﾀﾞ名");
inline const QString kDriveOut = QStringLiteral("自己解凍ﾌｧｲﾙ格納ﾄﾞﾗｲﾌﾞ名");
inline const QString kDirOut = QStringLiteral("自己解凍ﾌｧｲﾙ格納ﾌｫﾙﾀﾞ名");

// New folder
inline const QString kMkdirCaption = QStringLiteral("Mkdir");
inline const QString kMkdirGenDesign = QStringLiteral("自己解凍ﾌｧｲﾙ格納ﾃﾞｨﾚｸﾄﾘ：");
inline const QString kMkdirGen = QStringLiteral("自己解凍ﾌｧｲﾙ格納ﾌｫﾙﾀﾞ:");
inline const QString kMkdirNameDesign = QStringLiteral("作成ﾃﾞｨﾚｸﾄﾘ名：");
inline const QString kMkdirName = QStringLiteral("作成ﾌｫﾙﾀﾞ名：");
inline const QString kExecute = QStringLiteral("実行");
inline const QString kNoYen = QStringLiteral("フォルダ名には￥は使用できません");
inline const QString kNoSlash = QStringLiteral("フォルダ名には／は使用できません");
// "." and ".." name the folder itself and its parent: "「..」はフォルダ名に使用できません".
inline QString dotNameMessage(const QString& name) {
    return QStringLiteral("「") + name + QStringLiteral("」はフォルダ名に使用できません");
}
inline const QString kNotMade = QStringLiteral("ﾌｫﾙﾀﾞは作成できませんでした。");

// About
inline const QString kAboutCaption = QStringLiteral("About");
inline const QString kProgName = QStringLiteral("Quillmark for Win32");
inline const QString kVersionPrefix = QStringLiteral("Ver.");
inline const QString kVersion = QStringLiteral(QUILLMARK_VERSION);
inline const QString kAboutTitle = QStringLiteral("自己解凍ﾌｧｲﾙ連続作成ﾌﾟﾛｸﾞﾗﾑ");
inline const QString kAboutName = QStringLiteral("(C) Quillmark project");
inline const QString kLzhLine = QStringLiteral("UNLHA32.DLL  Ver.");
inline const QString kCabLine = QStringLiteral("CAB32.DLL    Ver.");
// In place of "Ver." and the version, for a library that was found but cannot be loaded.
inline const QString kNotLoadable = QStringLiteral("(読み込めません)");
inline const QString kOk = QStringLiteral("ＯＫ");

} // namespace qm::ui::text
