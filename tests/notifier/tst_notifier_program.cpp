// The PawselCrashNotifier program itself: its exact argument lists and exit codes, the
// system-evidence mode, the records lock, and the main program's readiness handshake.
#include "NotifierTestSupport.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace notifier_test;

namespace {

struct Outcome
{
    int code = -1;
    QByteArray output;
};

Outcome runNotifier(const QStringList &arguments, int timeoutMs = 60000)
{
    QProcess process;
    process.start(NOTIFIER_PROGRAM, arguments);
    Outcome outcome;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return outcome;
    }
    outcome.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    outcome.output = process.readAllStandardOutput();
    return outcome;
}

} // namespace

class TestNotifierProgram : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString diagnostics() const { return m_dir.path() + "/diagnostics"; }

private slots:
    void init()
    {
        QDir(diagnostics()).removeRecursively();
        QDir().mkpath(diagnostics());
    }

    void argumentLists_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::newRow("none") << QStringList{} << 1;
        QTest::newRow("evidence with extra") << QStringList{"--system-evidence", "x"} << 1;
        QTest::newRow("records without folder") << QStringList{"--records"} << 1;
        QTest::newRow("records missing folder") << QStringList{"--records", "/nonexistent/diagnostics"} << 1;
        QTest::newRow("watch with three") << QStringList{"--watch", "a", "1"} << 1;
        QTest::newRow("Watch in capitals") << QStringList{"--WATCH", "a", "1", "2"} << 1;
        QTest::newRow("manual on nothing") << QStringList{"--manual", "/nonexistent/run"} << 3;
    }

    void argumentLists()
    {
        QFETCH(QStringList, arguments);
        const Outcome outcome = runNotifier(arguments);
        QTEST(outcome.code, "code");
        QVERIFY(outcome.output.isEmpty());
    }

    void systemEvidence()
    {
        const Outcome outcome = runNotifier({"--system-evidence"});
        QCOMPARE(outcome.code, 0);
        QVERIFY(!outcome.output.endsWith('\n'));
        const QJsonObject evidence = QJsonDocument::fromJson(outcome.output).object();
        QCOMPARE(evidence.value("schema").toInt(), 1);
        QVERIFY(evidence.contains("checked_at"));
        QVERIFY(evidence.contains("uptime_ms"));
    }

    void recordsOnLinkAndBusyRecords()
    {
        const QString link = m_dir.path() + "/linked-diagnostics";
        QFile::remove(link);
        QVERIFY(QFile::link(diagnostics(), link));
        QCOMPARE(runNotifier({"--records", link}).code, 1);
        LockHolder holder(NOTIFIER_TEST_HELPER, diagnostics() + "/records-ui.lock");
        QVERIFY(holder.locked());
        QCOMPARE(runNotifier({"--records", diagnostics()}).code, 0); // the other window is the one shown
    }

    void watchOfBusyRunIsRefused()
    {
        const QString run = makeRun(diagnostics(), 1);
        LockHolder holder(NOTIFIER_TEST_HELPER, run + "/notifier.lock");
        QVERIFY(holder.locked());
        QCOMPARE(runNotifier({"--watch", run, QString::number(QCoreApplication::applicationPid()), "1"}).code, 1);
        QVERIFY(!QFile::exists(run + "/notifier.ready"));
    }

    // The main program's start: it launches the notifier to watch itself and waits for the
    // handshake; after a normal end the notifier records "0" and presents nothing.
    void handshakeAndNormalEnd()
    {
        // The main program waits at most 2000 ms for the handshake; a loaded machine may start the
        // sanitizer build of the notifier more slowly than that, and the run is then made again (a
        // notifier that never confirms fails every try).
        QList<QByteArray> lines;
        for (int attempt = 0; attempt < 3 && !(lines.size() >= 2 && lines.at(1) == "ready"); ++attempt) {
            QProcess app;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("ASAN_OPTIONS", "detect_leaks=0");
            app.setProcessEnvironment(env);
            app.start(CRASH_APP, {m_dir.path(), "watched-exit", NOTIFIER_PROGRAM});
            QVERIFY(app.waitForFinished(60000));
            lines = app.readAllStandardOutput().split('\n');
            QVERIFY(lines.size() >= 2);
        }
        const QString run = QString::fromLocal8Bit(lines.at(0));
        QCOMPARE(lines.at(1), QByteArray("ready"));
        QTRY_COMPARE_WITH_TIMEOUT(readBytes(run + "/notifier.finished"), QByteArray("0"), 60000);
        QVERIFY(QFile::exists(run + "/boot-evidence.json"));
        QVERIFY(!QFile::exists(run + "/exit-classification.json"));
        QVERIFY(!QFile::exists(run + "/notice.json"));
    }
};

QTEST_GUILESS_MAIN(TestNotifierProgram)
#include "tst_notifier_program.moc"
