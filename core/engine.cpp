#include "engine.h"

#include "archiver.h"
#include "paths.h"
#include "pathutil.h"
#include "prompt.h"
#include "runlog.h"
#include "settings.h"
#include "system.h"

namespace qm::core {

namespace {

const QString kMakingLzh = QStringLiteral("　ＬＺＨ自己解凍作成中です");
const QString kMakingCab = QStringLiteral("　ＣＡＢ自己解凍作成中です");
const QString kCheckingLzh = QStringLiteral("　ＬＺＨ確認中です");
const QString kCheckingCab = QStringLiteral("　ＣＡＢ確認中です");
const QString kFailed = QStringLiteral("　自己解凍ファイルを作成失敗しました");
const QString kMade = QStringLiteral("　自己解凍ファイルを作成終了しました");
const QString kMadeNotUpper = QStringLiteral("　作成終了しましたが大文字にできませんでした");
const QString kHiddenName = QStringLiteral(
    "　自己解凍ファイル名が「.」で始まり隠しファイルになるため作成しません（書庫の名前を変えてください）");

bool inRange(char16_t c, char16_t lo, char16_t hi) {
    return c >= lo && c <= hi;
}

} // namespace

QString lzhOptions(const BasQuillmark& s, std::int16_t makerKind) {
    QString opt = makerKind == kMakerDos     ? s.lzh.optDos
                  : makerKind == kMakerWin16 ? s.lzh.optWin16
                  : makerKind == kMakerWin32 ? s.lzh.optWin32
                                             : QString();
    return opt + (s.Nozoku ? QStringLiteral(" -gu0") : QStringLiteral(" -gu1"));
}

QString commandText(const QString& options, const QString& source, const QString& outputFolder) {
    return options + QStringLiteral(" \"") + source + QStringLiteral("\" \"") + outputFolder + u'"';
}

std::int16_t Result_Check(const std::int32_t& code, RunLog& log) {
    if (code == 0) return 0;
    if (code >= 1 && code <= 32767) {
        log.AddExec(QStringLiteral("　スキップされたファイルが ") + QString::number(code) +
                    QStringLiteral("あります"));
        return 0;
    }
    if (code == -1) {
        log.AddExec(QStringLiteral("　対象外のファイルです"));
        return 1;
    }
    if (code == 0x8005) {
        log.AddExec(QStringLiteral("　自己解凍ファイルを格納する為のディスクの空きが足りません"));
        return -1;
    }
    if (code == 0x8006) {
        log.AddExec(QStringLiteral("　自己解凍ファイルの格納先が書き込みできません"));
        return -1;
    }
    return 1;
}

QString Name_Get(const QString& path) {
    qsizetype slash = path.lastIndexOf(u'\\');
    if (slash < 0 || slash == path.size() - 1) return {};
    QString name = path.mid(slash + 1);
    qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

QString Ext_Get(const QString& path) {
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (path[i] == u'\\') return {};
        if (path[i] == u'.') return path.mid(i);
    }
    return {};
}

QString Upper_Make(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        char16_t u = c.unicode();
        if (inRange(u, 0xFF41, 0xFF5A) || inRange(u, 0x03B1, 0x03C9) || inRange(u, 0x0430, 0x044F))
            out += c;
        else
            out += c.toUpper();
    }
    return out;
}

std::int16_t Engine::Sfx_Make(const QString& source, const QString& outputFolder, std::int16_t makerKind) {
    const QString lzhOpt = lzhOptions(s_, makerKind);
    // The heading shows the path in a visible form: a line break or a direction override in a name must
    // not split the line or disguise it.
    log_.AddExec(QStringLiteral("[ ") + visibleText(Path_Short(source)) + QStringLiteral(" ]"));
    const QString ext = Ext_Get(source).toUpper();
    std::int32_t result = -1;
    const QString upperName = Upper_Make(Name_Get(source) + QStringLiteral(".EXE"));

    // The make step of one library: busy test just before the call, then the command.
    auto make = [&](ArchiverLibrary* lib, const QString& options, const char* busyText) {
        if (!lib) return;
        // A source named ".lzh" or "..lzh" would give a hidden ".EXE" or "..EXE", which the output check
        // below cannot find: refused before anything is made.
        const QString stem = Name_Get(source);
        if (stem.isEmpty() || stem.startsWith(u'.')) {
            log_.AddExec(kHiddenName);
            result = kHiddenNameCode;
            return;
        }
        if (waitForLibrary) waitForLibrary(*lib);
        const QByteArray cmd = platform::toCodePage(commandText(options, source, outputFolder));
        if (lib->getRunning() != 0) {
            if (afterLibraryCall) afterLibraryCall();
            prompt().message(QString::fromUtf8(busyText), Prompt::Buttons::Ok);
            result = kBusyCode;
            return;
        }
        // With UCase the program is renamed to its upper-case name afterwards: a library that can be told
        // gives it that name at once, which saves the file system a second rename.
        if (s_.UCase) lib->nameNextProgram(platform::toCodePage(upperName));
        if (beforeLibraryCall) beforeLibraryCall();
        result = lib->command(cmd, s_.Dll_Output);
        if (afterLibraryCall) afterLibraryCall();
        if (onLibraryOutput) onLibraryOutput(s_.Dll_Output);
    };
    auto makeLzh = [&] {
        log_.AddExec(kMakingLzh);
        make(libs_.lzh.get(), lzhOpt, "現在UNLHA32.DLLは使用中です");
    };
    auto makeCab = [&] {
        log_.AddExec(kMakingCab);
        make(libs_.cab.get(), s_.cab.opt, "現在CAB32.DLLは使用中です");
    };
    auto isArchive = [&](ArchiverLibrary* lib) {
        return lib && lib->checkArchive(platform::toCodePage(source), 1) == 1;
    };
    const bool lzhOn = s_.lzh.handled && s_.lzh.dllExist;
    const bool cabOn = s_.cab.handled && s_.cab.dllExist;

    if (ext == u".LZH") {
        if (lzhOn) makeLzh();
    } else if (ext == u".LHA") {
        if (lzhOn && s_.lzh.lha) makeLzh();
    } else if (ext == u".CAB") {
        if (cabOn) makeCab();
    } else if (ext == u".EXE") {
        bool handled = false;
        if (lzhOn && s_.lzh.exe) {
            log_.AddExec(kCheckingLzh);
            if (isArchive(libs_.lzh.get())) {
                handled = true;
                makeLzh();
            }
        }
        if (!handled && cabOn && s_.cab.exe) {
            log_.AddExec(kCheckingCab);
            if (isArchive(libs_.cab.get())) makeCab();
        }
    } else if (ext == u".X") {
        if (lzhOn && s_.lzh.x) {
            log_.AddExec(kCheckingLzh);
            if (isArchive(libs_.lzh.get())) makeLzh();
        }
    }

    const std::int16_t verdict = Result_Check(result, log_);
    if (verdict != 0) {
        log_.AddExec(kFailed);
        return verdict;
    }
    const QString output = outputFolder + Name_Get(source) + QStringLiteral(".EXE");
    const std::string outputCp = platform::toHost(output);
    auto found = paths::findFirst(outputCp, paths::Filter::NormalFiles);
    if (!found) {
        log_.AddExec(kFailed);
        return 1;
    }
    // The program is made: its line, then what afterMade does with it (signing), which may still fail it.
    const std::string folderCp = platform::toHost(outputFolder);
    auto made = [&](const QString& line, const std::string& leaf) -> std::int16_t {
        log_.AddExec(line);
        if (afterMade && !afterMade(folderCp + leaf)) {
            log_.AddExec(kFailed);
            return 1;
        }
        return 0;
    };
    if (!s_.UCase) return made(kMade, found->name);
    // The file name goes upper case inside the folder it was found in. The folder part is not converted:
    // on a file system that tells letter cases apart, "OUT" beside "out" is another folder. A program that
    // has that name already (the library gave it) is left alone: renaming a file to its own name changes
    // nothing.
    const std::string upperCp = platform::toHost(upperName);
    if (found->name == upperCp) return made(kMade, upperCp);
    const bool renamed = paths::renamePath(outputCp, folderCp + upperCp);
    return renamed ? made(kMade, upperCp) : made(kMadeNotUpper, found->name);
}

} // namespace qm::core
