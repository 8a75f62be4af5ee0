/*
 * Checks how help text is split into numbered topics and how a help file is found on disk, with
 * each test slot building its own input, so none depends on another having run.
 */
#include "help.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace qm::platform;

class HelpTest : public QObject {
    Q_OBJECT
private slots:
    void parsesTopicsByNumber() {
        auto help = parseHelpFile("#6000 Exit\r\nbye\r\n#5000 Main\nline one\n\nline two\n");
        auto& topics = help.topics;
        // The contents topic is 6000, which stands first in the text, although 5000 is the lower
        // number and leads the keys.
        QCOMPARE(help.contents, 6000);
        QCOMPARE(topics.keys(), (QList<int>{5000, 6000}));
        QCOMPARE(topics[5000].title, QString("Main"));
        QCOMPARE(topics[5000].text, QString("line one\n\nline two\n"));
        // The input line ended in \r\n, but the stored text has a plain \n.
        QCOMPARE(topics[6000].text, QString("bye\n"));
    }

    // The shipped help file has a topic for every window, dialog and menu command.
    void shippedFileCoversEveryTopic() {
        QFile f(QString(QUILLMARK_SOURCE_DIR) + "/app/TORVIK.HLP");
        QVERIFY(f.open(QIODevice::ReadOnly));
        auto topics = parseHelpFile(QString::fromUtf8(f.readAll())).topics;
        for (int n : {5000, 6000, 7000, 8000, 9000, 10000, 11000, 12000, 13000}) {
            // Checked before the lookup below, since operator[] on a missing key would insert an
            // empty topic.
            QVERIFY2(topics.contains(n), qPrintable(QString::number(n)));
            QVERIFY(!topics[n].text.trimmed().isEmpty());
        }
    }

    void findsTheFileInEitherLetterCase() {
        QTemporaryDir dir;
        QFile f(dir.filePath("torvik.hlp"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const QString old = QDir::currentPath();
        QDir::setCurrent(dir.path());
        QCOMPARE(QFileInfo(findHelpFile("TORVIK.HLP")).fileName(), QString("torvik.hlp"));
        QVERIFY(findHelpFile("NO-SUCH-HELP.HLP").isEmpty());
        // Leaves the temporary folder before dir's destructor removes it.
        QDir::setCurrent(old);
    }

    // Without a help window installed the engine shows nothing and says so.
    void withoutAViewerNothingIsShown() { QVERIFY(!WinHelp(nullptr, "TORVIK.HLP", HELP_INDEX, 0)); }
};

QTEST_GUILESS_MAIN(HelpTest)
#include "help_test.moc"
