// The window program after a real run, as a picture: what scripts/screenshot-run runs under Xvfb.
//   quillmark-run-shot --shot FILE.png [--during FILE.png] ARCHIVE...
// Starts the program as a user would (settings from $XDG_CONFIG_HOME, the libraries beside it), queues the
// archives named, presses "Ｗｉｎ３２", and saves the window once the run has finished (and, with --during,
// while the third archive is being made).
#include "frmmain.h"
#include "paintpace.h"
#include "placement.h"
#include "program.h"
#include "settings.h"
#include "settings_store.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFont>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("ＭＳ 明朝"), QStringLiteral("IPAMincho"));
    QCommandLineParser args;
    args.addOption({"shot", "PNG file to save the window to.", "file"});
    args.addOption({"during", "PNG file to save the window to during the run.", "file"});
    args.addPositionalArgument("ARCHIVE", "Archives to queue.");
    args.process(app);
    qm::ui::MainProgram program(qm::platform::settingsStore(), qm::core::basQuillmark());
    if (!program.Form_Load(qm::ui::commandLineText(args.positionalArguments()))) return 2;
    int status = 1;
    bool duringSaved = !args.isSet("during");
    if (!duringSaved) {
        program.engine().onLibraryOutput = [&, calls = 0](const QByteArray&) mutable {
            if (++calls != 3) return;
            // What the run has to show so far, painted, then the window as the screen shows it.
            qm::ui::PaintPace::flush();
            duringSaved = qm::ui::grabOuterFrame(program.window()).save(args.value("during"));
        };
    }
    QTimer::singleShot(0, [&] {
        // The run happens inside the click; the window is then shot with its frame as the screen shows it.
        program.window()->makeButton(2)->click();
        status = qm::ui::grabOuterFrame(program.window()).save(args.value("shot")) && duringSaved ? 0 : 1;
        QApplication::quit();
    });
    app.exec();
    return status;
}
