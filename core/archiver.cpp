/*
 * Finds the two archiver libraries in the system folder, binds their entry points and hands them
 * out behind the ArchiverLibrary interface. For each kind, Dll_Init tests that the file exists,
 * has loadArchiverLibrary load it and resolve its functions, then reads the version and turns
 * background mode on. Presence, version and load error go into the settings record, while the
 * returned pointers own the libraries. A record can say that a library is present while its
 * pointer is null, so the pointer needs its own test.
 */
#include "archiver.h"

#include "paths.h"
#include "settings.h"
#include "system.h"

#include <cstdio>

namespace qm::core {

namespace {

// Forwards each call to a function pointer taken from the loaded library. Five of the pointers are
// called without a null test, so an instance may be built only after all five were found.
class LoadedLibrary : public ArchiverLibrary {
public:
    using Command = int (*)(void*, const char*, char*, int);
    using Check = int (*)(const char*, int);
    using NoArgs = int (*)();
    using SetMode = int (*)(int);
    using SetName = int (*)(const char*);

    LoadedLibrary(platform::Library lib, Command c, Check k, NoArgs r, NoArgs v, SetMode b, SetName n)
        : lib_(std::move(lib)), command_(c), check_(k), running_(r), version_(v), background_(b),
          nameNext_(n) {}

    std::int32_t command(const QByteArray& commandText, QByteArray& output) override {
        // An empty buffer would leave the library no room for its report, so it grows to 4096 zero
        // bytes; a buffer that already has a size is passed at that size.
        if (output.isEmpty()) output.resize(4096, '\0');
        return command_(nullptr, commandText.constData(), output.data(), static_cast<int>(output.size()));
    }
    std::int32_t checkArchive(const QByteArray& path, int mode) override {
        return check_(path.constData(), mode);
    }
    std::int32_t getRunning() override { return running_(); }
    std::int32_t getVersion() override { return version_(); }
    void setBackgroundMode(bool on) override { background_(on ? -1 : 0); }
    bool nameNextProgram(const QByteArray& fileName) override {
        return nameNext_ && nameNext_(fileName.constData()) == 1;
    }

private:
    // Kept beside the pointers below, which lead into this library's code.
    platform::Library lib_;
    Command command_;
    Check check_;
    NoArgs running_;
    NoArgs version_;
    SetMode background_;
    SetName nameNext_; // null: the library has no such entry point
};

template <class F> F resolve(const platform::Library& lib, const char* name) {
    return reinterpret_cast<F>(lib.symbol(name));
}

} // namespace

std::unique_ptr<ArchiverLibrary> loadArchiverLibrary(const QString& winPath, LibraryKind kind, QString* why) {
    platform::Library lib(winPath);
    if (!lib.isLoaded()) {
        if (why) *why = lib.errorString();
        return nullptr;
    }
    const bool lzh = kind == LibraryKind::Lzh;
    // The order matters: the casts further down pick their names by index, 0 to 4.
    const char* names[] = {lzh ? "Unlha" : "Cab", lzh ? "UnlhaCheckArchive" : "CabCheckArchive",
                           lzh ? "UnLhaGetRunning" : "CabGetRunning",
                           lzh ? "UnlhaGetVersion" : "CabGetVersion",
                           lzh ? "UnlhaSetBackGroundMode" : "CabSetBackGroundMode"};
    for (const char* name : names)
        if (!lib.symbol(name)) {
            if (why) *why = QStringLiteral("it has no entry point %1").arg(QLatin1String(name));
            return nullptr;
        }
    auto c = resolve<LoadedLibrary::Command>(lib, names[0]);
    auto k = resolve<LoadedLibrary::Check>(lib, names[1]);
    auto r = resolve<LoadedLibrary::NoArgs>(lib, names[2]);
    auto v = resolve<LoadedLibrary::NoArgs>(lib, names[3]);
    auto b = resolve<LoadedLibrary::SetMode>(lib, names[4]);
    // Looked up outside the loop because null is allowed here: nameNextProgram then answers false.
    auto n = resolve<LoadedLibrary::SetName>(lib, lzh ? "UnlhaNameNextProgram" : "CabNameNextProgram");
    // The library is moved only now, after the last lookup that needs it.
    return std::make_unique<LoadedLibrary>(std::move(lib), c, k, r, v, b, n);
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
        if (folder.isEmpty() || !paths::findFirst(platform::toHost(path), paths::Filter::NormalFiles))
            return nullptr;
        // Found: the flag is set whatever happens next; a file that does not load gives a kind whose calls
        // are all abandoned, and says why.
        rec.dllExist = true;
        rec.loadError.clear();
        QString why;
        auto lib = loadArchiverLibrary(path, kind, &why);
        if (!lib) {
            rec.loadError = why.isEmpty() ? QStringLiteral("it cannot be loaded") : why;
            std::fprintf(stderr, "Quillmark: %s was found in %s but cannot be loaded: %s\n", file,
                         platform::toCodePage(folder).constData(),
                         platform::toCodePage(rec.loadError).constData());
            return nullptr;
        }
        // Only the low 16 bits are kept: 0x1010B becomes 0x010B, which is 267 and stands for
        // version 2.67.
        rec.ver = static_cast<std::int16_t>(lib->getVersion() & 0xFFFF);
        lib->setBackgroundMode(true);
        return lib;
    };
    libs.lzh = find("UNLHA32.DLL", LibraryKind::Lzh, s.lzh);
    libs.cab = find("CAB32.DLL", LibraryKind::Cab, s.cab);
    return libs;
}

} // namespace qm::core
