/*
 * Drives the crash notice and the records list as a user would, finding widgets by object name,
 * and runs the feedback sender and a crashing program against a scripted feedback backend that
 * checks each request's signature. Each case makes a run folder under a fresh diagnostics folder
 * and writes the JSON files the notice reads. It then checks labels, buttons, the clipboard and
 * the marker files the dialog leaves in the run. init empties the temporary folder and sets the
 * signing key again before every case, so no case inherits another's files or a cleared key.
 */
#include "FeedbackBackend.h"
#include "NotifierTestSupport.h"

#include <notifier/CrashNoticeDialog.h>
#include <notifier/CrashNoticeRun.h>
#include <notifier/NotifierMain.h>
#include <notifier/WindowsDiagnosticRecordsDialog.h>

#include <foundation/CredentialStore.h>
#include <foundation/DataRootPaths.h>
#include <foundation/SessionModel.h>
#include <foundation/SessionStore.h>

#include <platform/CrashNotifier.h>
#include <platform/ProcessExitMonitor.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace notifier_test;

namespace {

// Signing key given both to the dialog and to the scripted backend, which checks every request's
// signature against it.
const QByteArray Key = "8f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Reads what the user sees under an object name: a label's text only while the label is visible,
// otherwise an empty string, and a button's text whether or not the button is shown. Labels are
// looked up first, so label checks only pass after show(). An absent widget yields a marker text,
// so a comparison fails with a readable value instead of a null dereference.
QString textOf(QDialog &dialog, const char *name)
{
    if (auto *label = dialog.findChild<QLabel *>(QLatin1String(name)))
        return label->isVisible() ? label->text() : QString();
    if (auto *button = dialog.findChild<QPushButton *>(QLatin1String(name)))
        return button->text();
    return QStringLiteral("<missing>");
}

// Null when the dialog has no such button; the cases dereference the result directly.
QPushButton *sendButton(QDialog &dialog)
{
    return dialog.findChild<QPushButton *>(QStringLiteral("sendDiagnostics"));
}

} // namespace

class TestNoticeDialog : public QObject
{
    Q_OBJECT

private:
    // One temporary folder for the whole test object; init deletes and recreates its contents
    // before each case.
    QTemporaryDir m_dir;
    // Diagnostics folder inside m_dir, where makeRun puts the runs.
    QString m_diagnostics;

private slots:
    void init()
    {
        m_diagnostics = m_dir.path() + "/diagnostics";
        // Deleting the whole tree and remaking only diagnostics gives each case an empty folder.
        // The key is set again because withoutKeyNothingIsSent clears it for the process.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_diagnostics);
        CrashNoticeDialog::setBuiltInSigningKey(Key);
    }

    // With no classification file, and with a crash that has no dump, the notice shows the same
    // generic heading. A repeated startup failure and a session end each get their own heading.
    void headings_data()
    {
        QTest::addColumn<QJsonObject>("classification");
        QTest::addColumn<QString>("heading");
        QTest::newRow("none") << QJsonObject{} << "悬宠小伴意外退出了";
        QTest::newRow("crash without dump") << QJsonObject{{"kind", "application_crash"}} << "悬宠小伴意外退出了";
        QTest::newRow("repeated start") << QJsonObject{{"kind", "unknown"}, {"reason", "repeated_startup_failure"}}
                                        << "悬宠小伴连续未能完成启动";
        QTest::newRow("session end") << QJsonObject{{"kind", "session_end"}} << "悬宠小伴运行诊断记录";
    }

    void headings()
    {
        QFETCH(QJsonObject, classification);
        const QString run = makeRun(m_diagnostics, 1);
        // The "none" row writes no classification file at all, and that must read like an
        // unclassified exit.
        if (!classification.isEmpty())
            writeJson(run + "/exit-classification.json", classification);
        // The folder opener always fails, so viewing the folder takes the cannot-open path checked
        // below.
        CrashNoticeDialog dialog(run, [](const QString &) { return false; }, {});
        // Until the dump lookup finishes, the send button is disabled and its text is a wait
        // message.
        QCOMPARE(textOf(dialog, "sendDiagnostics"), QStringLiteral("诊断信息收集中，请稍候"));
        QVERIFY(!sendButton(dialog)->isEnabled());
        dialog.show();
        // No crash database: the first lookup ends the wait.
        QTRY_VERIFY_WITH_TIMEOUT(sendButton(dialog)->isEnabled(), 30000);
        QTEST(textOf(dialog, "noticeHeading"), "heading");
        QCOMPARE(textOf(dialog, "sendDiagnostics"), QStringLiteral("发送诊断日志"));
        QCOMPARE(textOf(dialog, "noticeStatus"), QStringLiteral("暂未获取到崩溃转储，可以发送运行日志"));
        // The result of the dump lookup is stored in the run folder.
        QVERIFY(QFile::exists(run + "/dump-status.json"));
        QTest::mouseClick(dialog.findChild<QPushButton *>("viewDiagnostics"), Qt::LeftButton);
        // With the failing opener, the status begins with the cannot-open text and is followed by
        // the path.
        QVERIFY(textOf(dialog, "noticeStatus").startsWith("无法打开目录："));
        dialog.reject();
        // A rejection by the user leaves the marker with the user_closed reason and a trailing
        // newline.
        QCOMPARE(readBytes(run + "/notice.closed"), QByteArray("user_closed\n"));
    }

    void withoutKeyNothingIsSent()
    {
        // With the key cleared, the dialog still finishes its lookup but offers no way to send.
        CrashNoticeDialog::setBuiltInSigningKey({});
        const QString run = makeRun(m_diagnostics, 1);
        CrashNoticeDialog dialog(run, {}, {});
        // This is polled before show(): textOf returns a button's text even while the button is
        // hidden, which it would not do for a label.
        QTRY_VERIFY_WITH_TIMEOUT(textOf(dialog, "sendDiagnostics") == QStringLiteral("发送诊断日志"), 30000);
        QVERIFY(!sendButton(dialog)->isEnabled());
        dialog.show();
        QCOMPARE(textOf(dialog, "noticeStatus"), QStringLiteral("未配置日志发送密钥，可查看本地文件并手动发送"));
        // The notice asks for nothing the user cannot do: no send button, and the body points to the files.
        QVERIFY(!sendButton(dialog)->isVisible());
        QVERIFY(!textOf(dialog, "noticeBody").contains(QStringLiteral("发送诊断日志")));
        QVERIFY(textOf(dialog, "noticeBody").contains(QStringLiteral("“查看诊断文件”")));
        QVERIFY(dialog.findChild<QPushButton *>("viewDiagnostics")->isVisible());
    }

    // Without a file manager the folder cannot be opened: its path is shown and offered to copy.
    void folderPathOfferedWhenItCannotBeOpened()
    {
        const QString run = makeRun(m_diagnostics, 1);
        CrashNoticeDialog dialog(run, [](const QString &) { return false; }, {});
        dialog.show();
        QTRY_VERIFY_WITH_TIMEOUT(sendButton(dialog)->isEnabled(), 30000);
        auto *copy = dialog.findChild<QPushButton *>("copyDiagnosticsPath");
        // The copy button stays hidden until opening the folder has failed.
        QVERIFY(copy && !copy->isVisible());
        QTest::mouseClick(dialog.findChild<QPushButton *>("viewDiagnostics"), Qt::LeftButton);
        // Paths are shown and copied with native separators.
        const QString path = QDir::toNativeSeparators(run);
        QCOMPARE(textOf(dialog, "noticeStatus"), QStringLiteral("无法打开目录：") + path);
        // The status text can be selected with the mouse, as well as copied with the button.
        QVERIFY(dialog.findChild<QLabel *>("noticeStatus")->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(copy->isVisible());
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), path);
        // Copying replaces the failure text with a confirmation that carries the same path.
        QCOMPARE(textOf(dialog, "noticeStatus"), QStringLiteral("已复制路径：") + path);
    }

    void shutdownWritesNoCloseMarker()
    {
        const QString run = makeRun(m_diagnostics, 1);
        CrashNoticeDialog dialog(run, {}, {});
        // Calling stopForShutdown before reject keeps the close from counting as the user's, so no
        // notice.closed is written.
        dialog.stopForShutdown();
        dialog.reject();
        QVERIFY(!QFile::exists(run + "/notice.closed"));
    }

    void sentRunCopiesAndClosesItself()
    {
        const QString run = makeRun(m_diagnostics, 1);
        // A send record at stage submitted with a feedback id puts the dialog straight into its
        // sent state. The main button then copies the id, and a ten-second close countdown starts.
        writeJson(run + "/send-state.json", {{"schema", 1}, {"environment", "production"}, {"run", QFileInfo(run).fileName()},
                                              {"stage", "submitted"}, {"feedback_id", "fb-77"}});
        CrashNoticeDialog dialog(run, {}, {});
        dialog.show();
        QCOMPARE(textOf(dialog, "sendDiagnostics"), QStringLiteral("复制反馈编号"));
        QCOMPARE(textOf(dialog, "noticeStatus"), QStringLiteral("诊断日志已发送，窗口将在10秒后关闭"));
        QTest::mouseClick(sendButton(dialog), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("fb-77"));
        // The wait is longer than the ten seconds the status announces; the automatic close still
        // writes the close marker.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 30000);
        QVERIFY(QFile::exists(run + "/notice.closed"));
    }

    void recordsList()
    {
        // Run a has a 40-character version and a start time that cannot be parsed; b is newer and
        // classified as a session end.
        const QString a = makeRun(m_diagnostics, 1, {{"app_version", QString(40, QLatin1Char('v'))}, {"started_at", "bad"}});
        const QString b = makeRun(m_diagnostics, 2);
        writeJson(b + "/exit-classification.json", {{"kind", "session_end"}});
        QStringList opened;
        WindowsDiagnosticRecordsDialog dialog(m_diagnostics, [&](const QString &run) {
            opened << run;
            // The opener returns 3, which the dialog turns into the busy-or-removed status checked
            // below.
            return 3;
        });
        auto *list = dialog.findChild<QListWidget *>("diagnosticRecordsList");
        // Rows are newest first, so b (index 2) comes before a. a's version is cut to 32
        // characters, and its time and exit reason fall back to unknown texts.
        QCOMPARE(list->count(), 2);
        QVERIFY(list->item(0)->text().endsWith(" · 1.7.3 · 系统会话结束"));
        QCOMPARE(list->item(1)->text(), "时间未知 · " + QString(32, QLatin1Char('v')) + " · 退出原因未知");
        // No row was picked, so Open acts on the first row, b.
        QTest::mouseClick(dialog.findChild<QPushButton *>("openDiagnosticRecord"), Qt::LeftButton);
        QCOMPARE(opened, QStringList{b});
        QCOMPARE(dialog.findChild<QLabel *>("recordsStatus")->text(), QStringLiteral("记录正在使用中或已被清理，请稍后重试。"));
        // Its buttons read and look like the notice's: "关闭" closes it, the main action is blue.
        auto *close = dialog.findChild<QPushButton *>("closeDiagnosticRecords");
        QVERIFY(close);
        QCOMPARE(close->text(), QStringLiteral("关闭"));
        QVERIFY(dialog.findChild<QPushButton *>("openDiagnosticRecord")->styleSheet().contains("#007AFF"));
        // The close button's style sheet is the leading part of the open button's, so both share a
        // base and only the main action adds to it.
        QCOMPARE(close->styleSheet(), dialog.findChild<QPushButton *>("openDiagnosticRecord")->styleSheet().left(close->styleSheet().size()));
        dialog.show();
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        // Closing counts as a rejection.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));

        // An emptied diagnostics folder leaves nothing to open: the button is disabled and the
        // status says there are no records.
        QDir(m_diagnostics).removeRecursively();
        QDir().mkpath(m_diagnostics);
        WindowsDiagnosticRecordsDialog empty(m_diagnostics, {});
        QVERIFY(!empty.findChild<QPushButton *>("openDiagnosticRecord")->isEnabled());
        QCOMPARE(empty.findChild<QLabel *>("recordsStatus")->text(), QStringLiteral("暂无可查看的异常退出记录。"));
    }

    // The sending process is killed between the upload and the submit's reply; the next one
    // resumes from the send record and submits the same bytes.
    void killedSenderResumesWithIdenticalSubmit()
    {
        FeedbackBackend backend(Key);
        QVERIFY(backend.start());
        const QString caFile = m_dir.path() + "/backend-ca.pem";
        QVERIFY(FakeBackend::writeCertificate(caFile));
        // The upload answers with an attachment id and the submit never answers, so the first
        // sender is stuck after the backend has seen its submit.
        backend.script(FeedbackBackend::envelope(0, {{"attachment_id", "att-1"}, {"expires_at", 0}}));
        backend.script(FeedbackBackend::hang());
        const QString run = makeRun(m_diagnostics, 1);
        writeFile(run + "/part-000001.log", "one line\n");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOVERKIN_BACKEND_URL", backend.baseUrl().toString());
        env.insert("HOVERKIN_EXTRA_CA_FILE", caFile);
        // Leak checks are off, so a leak report cannot change the sender's exit code.
        env.insert("ASAN_OPTIONS", "detect_leaks=0");

        QProcess first;
        first.setProcessEnvironment(env);
        first.start(FEEDBACK_SENDER, {run, QString::fromLatin1(Key)});
        // The sender is killed only once its submit has reached the backend; the send record must
        // then stand at stage submit.
        QTRY_COMPARE_WITH_TIMEOUT(backend.count(FeedbackBackend::submitPath()), 1, 120000);
        first.kill();
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(readJson(run + "/send-state.json").value("stage").toString(), QStringLiteral("submit"));

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(FEEDBACK_SENDER, {run, QString::fromLatin1(Key)});
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 120000);
        // The sender prints each status line of the upload: a failed resume says where it stopped.
        QVERIFY2(second.exitCode() == 0,
                 qPrintable(QString::fromUtf8(second.readAllStandardOutput() + second.readAllStandardError())));
        // The resumed run skips the upload, giving one upload and two submits. received() holds
        // the upload at index 0 and the two submits at 1 and 2, and those two bodies must match
        // byte for byte.
        QCOMPARE(backend.count(FeedbackBackend::uploadPath()), 1);
        QCOMPARE(backend.count(FeedbackBackend::submitPath()), 2);
        QCOMPARE(backend.received().at(1).body, backend.received().at(2).body);
        for (const auto &request : backend.received())
            QVERIFY2(request.signatureValid, qPrintable(request.signatureProblem));
        QCOMPARE(readJson(run + "/send-state.json").value("stage").toString(), QStringLiteral("submitted"));
    }

    // The session folder qt_client/ is a link out of the data root, which the notifier's rule of
    // writes refuses. The feedback service turns the stored access token down, the notifier
    // refreshes it, and the new tokens cannot be saved: the notice says so and names the folder,
    // rather than sending the user to sign in again, and the send goes on with the new tokens.
    // Nothing is written through the link.
    void refreshedSessionThatCannotBeSavedIsToldAndUsed()
    {
        FeedbackBackend backend(Key);
        QVERIFY(backend.start());
        // The dialog runs in this process, so the backend address goes into this process's
        // environment, and the guard removes it on any exit.
        qputenv("HOVERKIN_BACKEND_URL", backend.baseUrl().toString().toUtf8());
        const auto unset = qScopeGuard([] { qunsetenv("HOVERKIN_BACKEND_URL"); });
        // Settling the arguments resolves the run and sets the rule for the process's writes; the
        // guard lifts that rule again so later cases can write anywhere.
        const QStringList settled =
            settledModeArguments({QStringLiteral("--manual"), makeRun(m_diagnostics, 1, {{"signed_in", true}})});
        const auto unsettle = qScopeGuard([] { pawsel::confineWritesToDataRoot({}); });
        const QString run = settled.at(1);
        QVERIFY(writeFile(run + "/part-000001.log", "one line\n"));
        // The run sits in diagnostics directly under the data root, so the root is two levels up.
        const QString dataRoot = QDir::cleanPath(run + "/../..");
        {
            // This runs in its own block so the session store and the credential store are gone
            // before the folder is moved.
            const std::unique_ptr<CredentialStore> credentials = CredentialStore::createPlatform();
            SessionStore store(dataRoot, dataRoot, credentials.get());
            SessionModel model;
            QVERIFY(model.restore({{"user_id", "u1"}, {"access_token", "a-old"}, {"refresh_token", "r-old"}}));
            QVERIFY(store.save(model));
        }
        const QString outside = m_dir.path() + "-outside";
        QDir(outside).removeRecursively();
        const auto removeOutside = qScopeGuard([outside] { QDir(outside).removeRecursively(); });
        // The saved session is moved out and its folder is linked back in, so the data root
        // reaches it only through a link.
        QVERIFY(QDir().rename(dataRoot + "/qt_client", outside));
        QVERIFY(QFile::link(outside, dataRoot + "/qt_client"));
        const auto entry = [&outside] { return fileEntry(outside + "/session.json"); };
        // This snapshot of session.json shows afterwards that the refreshed tokens were never
        // written through the link.
        const QByteArray before = entry();
        QVERIFY(before != "absent");

        // Replies are scripted in order. The first upload is refused with 401. The next upload and
        // the submit each succeed after 300 ms, long enough for the 10 ms watcher to catch the
        // statuses shown while they are in flight. The refresh endpoint hands out new tokens.
        backend.script(FeedbackBackend::envelope(45001, {}, 401));
        backend.script(FeedbackBackend::envelope(0, {{"attachment_id", "att-1"}, {"expires_at", 0}}).delayed(300));
        backend.script(FeedbackBackend::envelope(0, {{"feedback_id", "fb-1"}}).delayed(300));
        backend.backend().script("POST", "/api/v1/auth/refresh",
                                 FakeBackend::Reply::envelope(QJsonObject{{"access_token", "a-new"},
                                                                          {"refresh_token", "r-new"}}));
        const QString unsaved = QStringLiteral("登录状态已恢复，但无法保存到：") + QDir::toNativeSeparators(dataRoot + "/qt_client");
        CrashNoticeDialog dialog(run, {}, {});
        dialog.show();
        QTRY_VERIFY_WITH_TIMEOUT(sendButton(dialog)->isEnabled(), 30000);
        QStringList statuses;
        QTimer watch;
        // Records each distinct status text in order, for the checks below and for the failure
        // messages.
        connect(&watch, &QTimer::timeout, &dialog, [&] {
            if (statuses.isEmpty() || statuses.last() != textOf(dialog, "noticeStatus"))
                statuses << textOf(dialog, "noticeStatus");
        });
        watch.start(10);
        QTest::mouseClick(sendButton(dialog), Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(textOf(dialog, "sendDiagnostics") == QStringLiteral("复制反馈编号"),
                                  qPrintable(statuses.join(" | ")), 120000);
        // The final status keeps the unsaved-session notice on a second line, after the sent text.
        QCOMPARE(textOf(dialog, "noticeStatus"), QStringLiteral("诊断日志已发送，窗口将在10秒后关闭\n") + unsaved);
        // The refresh must never be reported to the user as an expired sign-in.
        QVERIFY2(statuses.filter(QStringLiteral("登录状态已失效")).isEmpty(), qPrintable(statuses.join(" | ")));
        // While it sends, too.
        QVERIFY2(!statuses.filter(QStringLiteral("正在提交反馈")).filter(unsaved).isEmpty(), qPrintable(statuses.join(" | ")));
        dialog.reject();

        // The refused upload went with the stored token, the steps after the refresh with the new one.
        const auto &received = backend.received();
        QCOMPARE(received.size(), 3);
        QCOMPARE(received.at(0).headers.value("authorization"), QByteArray("Bearer a-old"));
        QCOMPARE(received.at(1).headers.value("authorization"), QByteArray("Bearer a-new"));
        QCOMPARE(received.at(2).headers.value("authorization"), QByteArray("Bearer a-new"));
        // session.json outside the root is unchanged and is the only entry there, so nothing was
        // written through the link.
        QCOMPARE(entry(), before);
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"session.json"});
    }

    void crashIsWatchedShownAndSent_data()
    {
        QTest::addColumn<bool>("linkedParent");
        QTest::newRow("data root as it lies") << false;
        // A home folder reached through a link (/home to /var-home); the data root is made by the run.
        QTest::newRow("data root under a linked parent folder") << true;
    }

    // A program with the real recorder and crash capture crashes under the watch; the notice
    // opens, the user sends, the bundle goes up in two signed steps and the crash report goes.
    // The notice works on the run as it was handed, through whatever links lead to it.
    void crashIsWatchedShownAndSent()
    {
        QFETCH(bool, linkedParent);
        QString dataRoot = m_dir.path();
        // /home links to var-home. The data root below it does not exist yet; the crashing program
        // creates it.
        if (linkedParent) {
            QVERIFY(QDir().mkpath(m_dir.path() + "/var-home/u"));
            QVERIFY(QFile::link(m_dir.path() + "/var-home", m_dir.path() + "/home"));
            dataRoot = m_dir.path() + "/home/u/quillorin";
        }
        const QString diagnostics = dataRoot + "/diagnostics";
        FeedbackBackend backend(Key);
        QVERIFY(backend.start());
        qputenv("HOVERKIN_BACKEND_URL", backend.baseUrl().toString().toUtf8());
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The sanitizer's signal handlers are off, so the program's own crash capture handles the
        // fault and writes the dump; leak checks are off because the process dies.
        env.insert("ASAN_OPTIONS", "handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:detect_leaks=0");
        app.setProcessEnvironment(env);
        app.start(CRASH_APP, {dataRoot, "crash-when-watched"});
        // The program prints its run folder path as its first line of output.
        QVERIFY(app.waitForReadyRead(60000));
        const QString run = QString::fromLocal8Bit(app.readLine()).trimmed();
        QVERIFY(QFileInfo(run).isDir());
        // The run is reported under the data root as it was given, through the link, not under its
        // resolved path.
        QCOMPARE(QFileInfo(run).path(), diagnostics);
        const qint64 pid = app.processId();
        const QString identity = ProcessExitMonitor::identity(pid);

        QStringList statuses;
        bool sent = false;
        // Replaces the notice window with a driven dialog. A 50 ms timer logs the status, clicks
        // send once when it becomes enabled after checking the crash heading, and rejects the
        // dialog once the button offers to copy a feedback id. The single shot rejects it after
        // two minutes if sending never finishes, and exec blocks until one of them does.
        auto showNotice = [&](const QString &shown) {
            CrashNoticeDialog dialog(shown, {}, {});
            QTimer driver;
            bool clicked = false;
            QObject::connect(&driver, &QTimer::timeout, &dialog, [&] {
                statuses << textOf(dialog, "noticeStatus");
                if (!clicked && sendButton(dialog)->isEnabled()) {
                    clicked = true;
                    QVERIFY(textOf(dialog, "noticeHeading") == QStringLiteral("悬宠小伴发生了崩溃"));
                    sendButton(dialog)->click();
                }
                if (textOf(dialog, "sendDiagnostics") == QStringLiteral("复制反馈编号")) {
                    sent = true;
                    dialog.reject();
                }
            });
            driver.start(50);
            QTimer::singleShot(120000, &dialog, &QDialog::reject);
            dialog.exec();
            return true;
        };
        // Watches the program until it crashes, classifies the exit and shows the notice through
        // showNotice; the evidence collector returns a minimal ok object.
        const int code = crash_notice::runCrashNotice({"--watch", run, QString::number(pid), identity}, showNotice,
                                                      [] { return QJsonObject{{"schema", 1}, {"status", "ok"}}; });
        app.waitForFinished(30000);
        QCOMPARE(code, 0);
        QVERIFY2(sent, qPrintable(statuses.join(" | ")));
        QCOMPARE(readBytes(run + "/notifier.finished"), QByteArray("0"));
        const QJsonObject classification = readJson(run + "/exit-classification.json");
        QCOMPARE(classification.value("kind").toString(), QStringLiteral("application_crash"));
        // A dump was found for this run, so the crash is classified with reason matching_dump.
        QCOMPARE(classification.value("reason").toString(), QStringLiteral("matching_dump"));
        const QJsonObject state = readJson(run + "/send-state.json");
        QCOMPARE(state.value("stage").toString(), QStringLiteral("submitted"));
        QVERIFY(!state.value("feedback_id").toString().isEmpty());
        QVERIFY(CrashNotifier::dumpForRun(diagnostics, run).isEmpty()); // the sent report is gone
        QVERIFY(QFile::exists(run + "/notice.closed"));
        // There are exactly two requests, the upload and the submit, and both are signed.
        QCOMPARE(backend.received().size(), 2);
        for (const auto &request : backend.received())
            QVERIFY2(request.signatureValid, qPrintable(request.signatureProblem));
        // The uploaded archive is the multipart part named file; it must contain the dump's and
        // the manifest's names.
        const QByteArray archive = backend.received().first().parts.value("file");
        QVERIFY(archive.contains("crash.dmp"));
        QVERIFY(archive.contains("manifest.json"));
        QVERIFY(!archive.contains("secret-1")); // compressed, but never in the clear either
        qunsetenv("HOVERKIN_BACKEND_URL");
    }
};

QTEST_MAIN(TestNoticeDialog)
#include "tst_notice_dialog.moc"
