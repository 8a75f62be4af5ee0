// Draws the installed desktop entry as a menu shows it, its icon from the installed icon theme beside its
// Japanese and English names and comments, into a PNG (run under Xvfb by scripts/screenshot-install).
#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QSettings>
#include <QTest>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DESKTOP-FILE ICON-THEMES-FOLDER OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    QSettings entry(QString::fromLocal8Bit(argv[1]), QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    // The installed icon files themselves (a staging folder has no theme index to look them up by).
    const QString name = entry.value(QStringLiteral("Icon")).toString();
    const QString hicolor = QString::fromLocal8Bit(argv[2]) + QStringLiteral("/hicolor/");
    QIcon icon;
    for (int s : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString file = hicolor + QStringLiteral("%1x%1/apps/%2.png").arg(s).arg(name);
        if (!QFileInfo::exists(file)) {
            std::fprintf(stderr, "the icon %s is not installed\n", qPrintable(file));
            return 1;
        }
        icon.addFile(file, QSize(s, s));
    }

    QWidget w;
    w.setWindowTitle(QStringLiteral("Desktop entry"));
    w.setStyleSheet(QStringLiteral("background: white"));
    auto* grid = new QGridLayout(&w);
    int row = 0;
    for (const char* lang : {"ja", ""}) {
        const QString suffix = *lang ? QStringLiteral("[%1]").arg(QLatin1String(lang)) : QString();
        auto* pic = new QLabel;
        pic->setPixmap(icon.pixmap(48, 48));
        auto* text =
            new QLabel(QStringLiteral("<b>%1</b><br>%2")
                           .arg(entry.value(QStringLiteral("Name") + suffix).toString().toHtmlEscaped(),
                                entry.value(QStringLiteral("Comment") + suffix).toString().toHtmlEscaped()));
        grid->addWidget(pic, row, 0);
        grid->addWidget(text, row, 1);
        ++row;
    }
    auto* sizes = new QLabel;
    QPixmap strip(16 + 24 + 32 + 64 + 128 + 5 * 8, 128);
    strip.fill(Qt::white);
    {
        QPainter p(&strip);
        int x = 0;
        for (int s : {16, 24, 32, 64, 128}) {
            p.drawPixmap(x, 128 - s, icon.pixmap(s, s));
            x += s + 8;
        }
    }
    sizes->setPixmap(strip);
    grid->addWidget(sizes, row, 0, 1, 2);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w)) return 1;
    QTest::qWait(200);
    const bool ok = w.grab().save(QString::fromLocal8Bit(argv[3]));
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", argv[3]);
    return ok ? 0 : 1;
}
