#include "help.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

using namespace qm::platform;

class HelpTest : public QObject {
    Q_OBJECT
private slots:
    void parsesTopicsByNumber() {
        auto help = parseHelpFile("#6000 Exit\r\nbye\r\n#5000 Main\nline one\n\nline two\n");
        auto& topics = help.topics;
        QCOMPARE(help.contents, 6000);
        QCOMPARE(topics.keys(), (QList<int>{5000, 6000}));
        QCOMPARE(topics[5000].title, QString("Main"));
        QCOMPARE(topics[5000].text, QString("line one\n\nline two\n"));
        QCOMPARE(topics[6000].text, QString("bye\n"));
    }

    // The shipped help file has a topic for every window, dialog and menu command.
    void shippedFileCoversEveryTopic() {
        QFile f(QString(QUILLMARK_SOURCE_DIR) + "/app/TORVIK.HLP");
        QVERIFY(f.open(QIODevice::ReadOnly));
        auto topics = parseHelpFile(QString::fromUtf8(f.readAll())).topics;
        for (int n : {5000, 6000, 7000, 8000, 9000, 10000, 11000, 12000, 13000}) {
            QVERIFY2(topics.contains(n), qPrintable(QString::number(n)));
            QVERIFY(!topics[n].text.trimmed().isEmpty());
        }
    }

    void opensContentsAndTopicsFromTheCurrentFolder() {
        QTemporaryDir dir;
        QFile f(dir.filePath("torvik.hlp")); // found whatever the letter case
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#13000 Contents\nwelcome\n#9000 Default\nfolders at start\n");
        f.close();
        const QString old = QDir::currentPath();
        QDir::setCurrent(dir.path());
        QVERIFY(WinHelp(nullptr, "TORVIK.HLP", HELP_INDEX, 0));
        auto* text = helpWindow()->findChild<QTextBrowser*>("helpText");
        QVERIFY(text->toPlainText().contains("welcome"));
        QVERIFY(text->toPlainText().contains("Default"));
        QVERIFY(WinHelp(nullptr, "TORVIK.HLP", HELP_CONTEXT, 9000));
        QVERIFY(text->toPlainText().contains("folders at start"));
        QVERIFY(!text->toPlainText().contains("welcome"));
        WinHelp(nullptr, "TORVIK.HLP", HELP_QUIT, 0);
        QDir::setCurrent(old);
    }

    // The options topic (the options dialog's F1) links to the topic of the libraries' command language,
    // which names every switch and every result code of the libraries' own.
    void commandLanguageTopicIsReachableFromTheOptionsTopic() {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(QString(QUILLMARK_SOURCE_DIR) + "/app/TORVIK.HLP", dir.filePath("TORVIK.HLP")));
        const QString old = QDir::currentPath();
        QDir::setCurrent(dir.path());
        QVERIFY(WinHelp(nullptr, "TORVIK.HLP", HELP_CONTEXT, 10000));
        auto* text = helpWindow()->findChild<QTextBrowser*>("helpText");
        QVERIFY(text->toHtml().contains("topic:10100"));
        emit text->anchorClicked(QUrl("topic:10100"));
        const QString topic = text->toPlainText();
        QDir::setCurrent(old);
        WinHelp(nullptr, "x", HELP_QUIT, 0);
        QVERIFY(topic.contains(QString::fromUtf8("圧縮ライブラリのオプション文字列")));
        for (const char* sw : {"-gw<n>", "-jw<n>", "-gc<n>", "-gl", "-gu0", "-gu1", "-x1", "-x0", "-jyo",
                               "-y<n>", "-gm<n>", "-+", "-f"})
            QVERIFY2(topic.contains(QString::fromUtf8(sw)), sw);
        QFile codes(QString(QUILLMARK_SOURCE_DIR) + "/archivers/common/result_codes.h");
        QVERIFY(codes.open(QIODevice::ReadOnly));
        static const QRegularExpression define("#define QM_ERR_\\w+ 0x([0-9A-F]+)");
        int n = 0;
        for (auto it = define.globalMatch(QString::fromUtf8(codes.readAll())); it.hasNext(); ++n) {
            const QString hex = it.next().captured(1);
            QVERIFY2(topic.contains(QString::fromUtf8("（%1h）").arg(hex)), qPrintable(hex));
        }
        QVERIFY(n >= 15);
    }

    void missingFileIsReportedByTheHelpWindowOnly() {
        QVERIFY(!WinHelp(nullptr, "NO-SUCH-HELP.HLP", HELP_INDEX, 0));
        auto* text = helpWindow()->findChild<QTextBrowser*>("helpText");
        QVERIFY(text->toPlainText().contains("NO-SUCH-HELP.HLP"));
        WinHelp(nullptr, "x", HELP_QUIT, 0);
    }
};

QTEST_MAIN(HelpTest)
#include "help_test.moc"
