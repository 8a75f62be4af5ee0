#include "archiver.h"

#include "paths.h"
#include "settings.h"
#include "system.h"

namespace qm::core {

namespace {

class LoadedLibrary : public ArchiverLibrary {
public:
    using Command = int (*)(void*, const char*, char*, int);
    using Check = int (*)(const char*, int);
    using NoArgs = int (*)();
    using SetMode = int (*)(int);

    LoadedLibrary(platform::Library lib, Command c, Check k, NoArgs r, NoArgs v, SetMode b)
        : lib_(std::move(lib)), command_(c), check_(k), running_(r), version_(v), background_(b) {}

    std::int32_t command(const QByteArray& commandText, QByteArray& output) override {
        if (output.isEmpty()) output.resize(4096, '\0');
        return command_(nullptr, commandText.constData(), output.data(), static_cast<int>(output.size()));
    }
    std::int32_t checkArchive(const QByteArray& path, int mode) override {
        return check_(path.constData(), mode);
    }
    std::int32_t getRunning() override { return running_(); }
    std::int32_t getVersion() override { return version_(); }
    void setBackgroundMode(bool on) override { background_(on ? -1 : 0); }

private:
    platform::Library lib_;
    Command command_;
    Check check_;
    NoArgs running_;
    NoArgs version_;
    SetMode background_;
};

template <class F> F resolve(const platform::Library& lib, const char* name) {
    return reinterpret_cast<F>(lib.symbol(name));
}

} // namespace

std::unique_ptr<ArchiverLibrary> loadArchiverLibrary(const QString& winPath, LibraryKind kind) {
    platform::Library lib(winPath);
    if (!lib.isLoaded()) return nullptr;
    const bool lzh = kind == LibraryKind::Lzh;
    auto c = resolve<LoadedLibrary::Command>(lib, lzh ? "Unlha" : "Cab");
    auto k = resolve<LoadedLibrary::Check>(lib, lzh ? "UnlhaCheckArchive" : "CabCheckArchive");
    auto r = resolve<LoadedLibrary::NoArgs>(lib, lzh ? "UnLhaGetRunning" : "CabGetRunning");
    auto v = resolve<LoadedLibrary::NoArgs>(lib, lzh ? "UnlhaGetVersion" : "CabGetVersion");
    auto b = resolve<LoadedLibrary::SetMode>(lib, lzh ? "UnlhaSetBackGroundMode" : "CabSetBackGroundMode");
    if (!c || !k || !r || !v || !b) return nullptr;
    return std::make_unique<LoadedLibrary>(std::move(lib), c, k, r, v, b);
}

QString SysDir_Get() {
    // The Windows call fills a buffer of 255 characters; a longer folder name does not fit.
    return platform::systemDirectory().left(255);
}

Archivers Dll_Init(BasQuillmark& s) {
    Archivers libs;
    const QString folder = SysDir_Get();
    auto find = [&](const char* file, LibraryKind kind, ArcKind& rec) -> std::unique_ptr<ArchiverLibrary> {
        rec.dllExist = false;
        rec.ver = 0;
        const QString path = folder + u'\\' + QString::fromLatin1(file);
        if (folder.isEmpty() ||
            !paths::findFirst(platform::toCodePage(path).toStdString(), paths::Filter::NormalFiles))
            return nullptr;
        auto lib = loadArchiverLibrary(path, kind);
        if (!lib) return nullptr; // a broken file counts as missing
        rec.dllExist = true;
        rec.ver = static_cast<std::int16_t>(lib->getVersion() & 0xFFFF);
        lib->setBackgroundMode(true);
        return lib;
    };
    libs.lzh = find("UNLHA32.DLL", LibraryKind::Lzh, s.lzh);
    libs.cab = find("CAB32.DLL", LibraryKind::Cab, s.cab);
    return libs;
}

} // namespace qm::core
