// quillmark-batch's own texts (its help and its errors), in English and in Japanese. The run log keeps the
// engine's Japanese lines whatever the language.
#pragma once

#include <cstdlib>
#include <cstring>

namespace qm::cli {

struct Texts {
    const char* usage;       // %1: the program's name
    const char* description; // the exit statuses
    const char* optionsHeading;
    const char* argumentsHeading;
    const char* help;
    const char* version;
    const char* kind;
    const char* out;
    const char* options;
    const char* verbose;
    const char* timing;
    const char* wait;
    const char* files;
    const char* unknownOption; // %1: the option as given
    const char* missingValue;  // %1: the option
    const char* seeHelp;
    const char* badKind; // %1: the value given
    const char* noArchive;
    const char* noLibrary; // %1: the system folder
    const char* noOutput;  // %1: the folder given
    const char* sign;
    const char* signPassFile;
    const char* signTimestamp;
    const char* unwrap;
    const char* noSigner;       // osslsigncode is not installed
    const char* unreadable;     // %1: the option, %2: the file given
    const char* needsSign;      // %1: the option given without --sign
    const char* badTimestamp;   // %1: the value given
    const char* unwrapAlone;    // --unwrap with an option that makes programs
    const char* noProgram;      // --unwrap without a program
    const char* unwrapped;      // %1: the program, %2: the archive written
    const char* notOurs;        // %1: the program
    const char* payloadDamaged; // %1: the program
    const char* setDamaged;     // %1: the program
    const char* partName;       // %1: the program, %2: the name a cabinet set stores for a part
    const char* tableDamaged;   // %1: the program
    const char* outputExists;   // %1: the program, %2: the archive that exists
    const char* cannotRead;     // %1: the program, %2: the reason
    const char* cannotWrite;    // %1: the program, %2: the archive, %3: the reason
    const char* backslashName;  // %1: the file given
};

inline constexpr Texts kEnglish{
    "Usage: %1 [options] FILE...",
    "Makes one self-extracting program per archive, as the Quillmark window does.\n"
    "Exit status: 0 all made, 1 some not made, 2 stopped (output disk full or not writable),\n"
    "64 a usage error (an unknown option, a bad --kind, no archive, a missing output folder).",
    "Options:",
    "Arguments:",
    "Displays help on commandline options.",
    "Displays version information.",
    "Self-extractor kind for LZH archives: dos, win16 or win32 (default win32).",
    "Output folder (default: the current folder).",
    "LZH option text for this run only, e.g. \"s -gl -x1\" for Linux recipients.",
    "Also print each library's report.",
    "Print the time the run took on stderr.",
    "When a library is in use by another program, wait for it instead of leaving the archive not made "
    "(for parallel runs such as xargs -P).",
    "Archives to convert (host or Windows paths).",
    "unknown option %1",
    "the option %1 needs a value",
    "; see --help",
    "--kind must be dos, win16 or win32, not \"%1\"",
    "no archive given; see --help",
    "neither UNLHA32.DLL nor CAB32.DLL was found in %1",
    "the output folder %1 does not exist",
    "Sign each Windows program made (GUI and console kinds) with the certificate and key of this PKCS#12 "
    "file, through osslsigncode; DOS, Win16 and Linux programs are made unsigned.",
    "The PKCS#12 file's password, as the first line of this file (it never goes on a command line).",
    "Timestamp the signatures through this RFC 3161 server (an http:// or https:// address).",
    "Write the archive held by each program named (one Quillmark made) back as a plain .lzh or .cab file "
    "into the output folder, after checking its CRC; FILE... are then programs.",
    "--sign needs osslsigncode, which is not installed (Debian package osslsigncode)",
    "the file given to %1 cannot be read: %2",
    "%1 is for --sign, which was not given",
    "--sign-timestamp needs an http:// or https:// address, not \"%1\"",
    "--unwrap makes no programs: it takes neither --sign, --kind nor --options",
    "no program given to --unwrap; see --help",
    "%1: the archive written as %2",
    "%1: not a program made by Quillmark (it holds no trailer): not written",
    "%1: the archive inside is damaged (its CRC-32 does not match): not written",
    "%1: the cabinet set inside is damaged (its parts do not follow one another as their headers say): not "
    "written",
    "%1: a part of the cabinet set inside is stored as \"%2\", which is no plain file name (or the name of "
    "another part): not written",
    "%1: its certificate table is damaged: not written",
    "%1: %2 exists already: not written",
    "%1: cannot be read: %2",
    "%1: cannot write %2: %3",
    "%1: not converted: a name in it holds a backslash (\\), which a Windows path takes for a folder, so "
    "the libraries would read another file; rename it without the backslash",
};

inline constexpr Texts kJapanese{
    "使い方: %1 [オプション] ファイル...",
    "Quillmark のウィンドウと同じく、圧縮ファイルごとに自己解凍ファイルを作ります。\n"
    "終了コード: 0 すべて作成、1 作成できなかったファイルあり、2 中断（格納先が満杯か書き込みできない）、\n"
    "64 使い方の誤り（不明なオプション、誤った --kind、圧縮ファイルの指定なし、格納先フォルダがない）。",
    "オプション:",
    "引数:",
    "オプションの説明を表示します。",
    "バージョンを表示します。",
    "LZH の自己解凍ファイルの種類: dos、win16 または win32（既定は win32）。",
    "格納先フォルダ（既定はカレントフォルダ）。",
    "この実行だけに使う LZH のオプション（例: Linux 向けには \"s -gl -x1\"）。",
    "各ライブラリの報告も表示します。",
    "実行にかかった時間を標準エラーに表示します。",
    "ライブラリがほかのプログラムで使用中のとき、飛ばさずに空くまで待ちます"
    "（xargs -P などで並べて実行するとき）。",
    "自己解凍ファイルにする圧縮ファイル（Linux のパスまたは Windows のパス）。",
    "不明なオプションです: %1",
    "オプション %1 には値が必要です",
    "（--help を参照）",
    "--kind は dos、win16 または win32 です（\"%1\" は使えません）",
    "圧縮ファイルが指定されていません（--help を参照）",
    "%1 に UNLHA32.DLL も CAB32.DLL も見つかりません",
    "格納先フォルダ %1 がありません",
    "作った Windows のプログラム（GUI とコンソール）に、この PKCS#12 ファイルの証明書と鍵で osslsigncode "
    "により署名します。DOS、Win16、Linux のプログラムは署名せずに作ります。",
    "PKCS#12 ファイルのパスワードを 1 行目に書いたファイル（パスワードはコマンドラインに出しません）。",
    "署名にこの RFC 3161 サーバーのタイムスタンプを付けます（http:// または https:// のアドレス）。",
    "指定したプログラム（Quillmark が作ったもの）の中の書庫を、CRC を確かめてから .lzh または .cab "
    "ファイルとして格納先フォルダに書き出します。このときファイル... はプログラムです。",
    "--sign には osslsigncode が必要ですが、インストールされていません（Debian のパッケージ osslsigncode）",
    "%1 に指定したファイルを読めません: %2",
    "%1 は --sign と一緒に使うオプションです",
    "--sign-timestamp には http:// または https:// のアドレスを指定します（\"%1\" は使えません）",
    "--unwrap はプログラムを作らないので、--sign、--kind、--options とは一緒に使えません",
    "--unwrap にプログラムが指定されていません（--help を参照）",
    "%1: 書庫を %2 に書き出しました",
    "%1: Quillmark が作ったプログラムではありません（末尾の記録がありません）。書き出しませんでした",
    "%1: 中の書庫が壊れています（CRC-32 が一致しません）。書き出しませんでした",
    "%1: "
    "中のキャビネットセットが壊れています（各部分がヘッダーのとおりに続いていません）。書き出しませんでした",
    "%1: "
    "中のキャビネットセットの部分の名前「%"
    "2」は、フォルダを含まないファイル名ではありません（または別の部分と同じ名前です）。"
    "書き出しませんでした",
    "%1: 証明書の表が壊れています。書き出しませんでした",
    "%1: %2 がすでにあります。書き出しませんでした",
    "%1: 読めません: %2",
    "%1: %2 を書けません: %3",
    "%1: 変換しませんでした。名前にバックスラッシュ（\\）があり、Windows "
    "のパスではフォルダの区切りになるため、"
    "ライブラリが別のファイルを読んでしまいます。バックスラッシュのない名前に変えてください",
};

// Japanese when the locale for messages is: LC_ALL, else LC_MESSAGES, else LANG (the first one set and not
// empty, as the C library takes them) starts with "ja".
inline bool messagesInJapanese() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) return std::strncmp(v, "ja", 2) == 0;
    }
    return false;
}

inline const Texts& texts() {
    return messagesInJapanese() ? kJapanese : kEnglish;
}

} // namespace qm::cli
