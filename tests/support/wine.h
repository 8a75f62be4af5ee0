// Wine in tests: a prefix booted for the tests that need it, with one wineserver kept running for it.
//
//   static qm::test::WinePrefix wine;                       // booted once, for the whole test binary
//   if (!wine.ready()) QM_SKIP(wine.why());
//   qm::test::run({"wine", exe, "-d", qm::test::windowsPath(dir)}, {.cwd = dir, .env = wine.env()});
#pragma once

#include "process.h"
#include "temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qm::test {

// A wineserver that stops when its last client ends races the next wine start ("recvmsg: Connection reset
// by peer"): one is kept running until `wineserver -k`. -p does nothing to a server already running (the one
// wineboot left, say), so that one goes first.
inline void keepWineServer(const std::vector<std::string>& env, const std::filesystem::path& cwd) {
    run({"wineserver", "-k"}, {.cwd = cwd, .env = env});
    run({"wineserver", "-p"}, {.cwd = cwd, .env = env});
}

// The path as a program under wine names it: Z: is the host's root in every prefix.
inline std::string windowsPath(const std::filesystem::path& p) {
    std::string s = "Z:" + std::filesystem::absolute(p).string();
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

struct WineOptions {
    // A Japanese system (code page 932, as the programs are meant for): LC_ALL=ja_JP.UTF-8 from a locale
    // compiled into the folder, since this system may have none installed.
    bool japanese = false;
    // Keep one wineserver running for the prefix until the end (see keepWineServer).
    bool keepServer = true;
};

// A wine prefix at FOLDER/wine (FOLDER: a temporary folder of its own when none is given), booted with
// `wineboot -i`; its wineserver is stopped at the end. When wine cannot run here, ready() is false and
// why() says why, for the test to skip with.
class WinePrefix {
public:
    explicit WinePrefix(WineOptions options = {}, const std::filesystem::path& folder = {}) {
        if (which("wine").empty() || which("wineboot").empty() || which("wineserver").empty()) {
            why_ = "wine is not installed (scripts/setup installs wine and wine32)";
            return;
        }
        if (folder.empty()) own_ = std::make_unique<TempDir>("wine");
        folder_ = folder.empty() ? own_->path() : folder;
        std::filesystem::create_directories(folder_ / "wine");
        env_ = {"WINEPREFIX=" + (folder_ / "wine").string(), "WINEDEBUG=-all",
                "WINEDLLOVERRIDES=mscoree,mshtml=", "DISPLAY="};
        if (options.japanese) {
            const auto locales = folder_ / "locale";
            std::filesystem::create_directories(locales);
            Ran l = run({"localedef", "-i", "ja_JP", "-f", "UTF-8", (locales / "ja_JP.UTF-8").string()},
                        {.cwd = folder_, .mergeOutput = true});
            if (l.code != 0 && l.code != 1) { // 1: compiled, with warnings
                why_ = "cannot compile the ja_JP.UTF-8 locale (scripts/setup installs locales): " + l.out;
                return;
            }
            env_.push_back("LOCPATH=" + locales.string());
            env_.push_back("LC_ALL=ja_JP.UTF-8");
        }
        Ran boot = run({"wineboot", "-i"}, {.cwd = folder_, .env = env_, .mergeOutput = true});
        if (boot.code != 0) {
            why_ = "wineboot failed: " + boot.out;
            return;
        }
        if (options.keepServer) keepServer();
        booted_ = true;
    }
    ~WinePrefix() {
        if (!env_.empty()) run({"wineserver", "-k"}, {.cwd = folder_, .env = env_, .timeout = 30s});
    }
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    bool ready() const { return booted_; }
    const std::string& why() const { return why_; }
    // WINEPREFIX and the rest, as RunOptions::env takes them.
    const std::vector<std::string>& env() const { return env_; }
    // The folder holding the prefix (and the locale).
    const std::filesystem::path& folder() const { return folder_; }
    // Starts a wineserver to keep again (after a test stopped it, or ran one with other settings).
    void keepServer() const { keepWineServer(env_, folder_); }

private:
    std::unique_ptr<TempDir> own_;
    std::filesystem::path folder_;
    std::vector<std::string> env_;
    std::string why_;
    bool booted_ = false;
};

// One prefix for a whole test binary, booted before its first test and stopped after its last:
//   auto* const wine = qm::test::WineEnvironment::add();   // at namespace scope
//   if (!wine->ready()) QM_SKIP(wine->why());
class WineEnvironment : public testing::Environment {
public:
    static WineEnvironment* add(WineOptions options = {}) {
        return static_cast<WineEnvironment*>(testing::AddGlobalTestEnvironment(new WineEnvironment(options)));
    }
    void SetUp() override { prefix_ = std::make_unique<WinePrefix>(options_); }
    void TearDown() override { prefix_.reset(); }
    bool ready() const { return prefix_ && prefix_->ready(); }
    const std::string& why() const { return prefix_->why(); }
    const std::vector<std::string>& env() const { return prefix_->env(); }
    void keepServer() const { prefix_->keepServer(); }

private:
    explicit WineEnvironment(WineOptions options) : options_(options) {}
    WineOptions options_;
    std::unique_ptr<WinePrefix> prefix_;
};

} // namespace qm::test
