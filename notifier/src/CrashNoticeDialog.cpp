/*
 * Shows the notice window after a run ended abnormally and drives sending that run's diagnostics.
 * The constructor wires together a FeedbackUpload, a FeedbackSession that supplies the upload's
 * identity, and a CrashSendCoordinator that polls for a crash dump before bundling. All three work
 * on the same normalized run path. Both the upload and the coordinator emit changed, and every
 * change funnels into refreshNotice, which rebuilds the heading, button and status text from their
 * state. Once a feedback id exists, a ten-second countdown closes the window. done records the
 * user's close, while stopForShutdown halts work without recording it.
 */
#include <notifier/CrashNoticeDialog.h>

#include <notifier/CrashExitPolicy.h>
#include <notifier/CrashSendCoordinator.h>
#include <notifier/FeedbackSession.h>
#include <notifier/FeedbackSigner.h>
#include <notifier/FeedbackUpload.h>
#include <notifier/NoticeButtons.h>
#include <notifier/NotifierFiles.h>

#include <foundation/CredentialStore.h>
#include <platform/CrashNotifier.h>
#include <services/EndpointEnvironment.h>
#include <telemetry/AppTelemetry.h>
#include <telemetry/NetworkObservation.h>
#include <telemetry/TelemetryContext.h>

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

using namespace notifier_files;

namespace {

// Process-wide holder for the built-in signing key; the function-local static is created on first
// use.
QByteArray &builtInKey()
{
    static QByteArray key;
    return key;
}

} // namespace

// Affects only dialogs constructed afterwards, because the constructor reads signingKey once when
// it creates the upload.
void CrashNoticeDialog::setBuiltInSigningKey(const QByteArray &keyHex)
{
    builtInKey() = keyHex;
}

// A key file named by the environment variable takes precedence over the built-in key. Reading is
// capped at 256 bytes and surrounding whitespace is trimmed. If the variable is set but the file
// can't be read, an empty key is returned instead of the built-in one.
QByteArray CrashNoticeDialog::signingKey()
{
    const QString keyFile = qEnvironmentVariable("HOVERKIN_FEEDBACK_KEY_FILE");
    if (!keyFile.isEmpty()) {
        QByteArray bytes;
        if (readBoundedBytes(keyFile, 256, &bytes))
            return bytes.trimmed();
        return {};
    }
    return builtInKey();
}

// runPath normalizes the directory once, and every collaborator below receives this same string.
// An empty dumpLookup is replaced by a default lookup. An empty openFolder makes the view button
// fall back to showing the path.
CrashNoticeDialog::CrashNoticeDialog(const QString &runDirectory, OpenFolder openFolder, DumpLookup dumpLookup,
                                     QWidget *parent)
    : QDialog(parent)
    , m_runDirectory(runPath(runDirectory))
{
    // The store is owned here and handed by raw pointer to the upload and the session, which is
    // why the destructor resets it only after deleting the upload.
    m_credentials = CredentialStore::createPlatform();
    AppTelemetry::Config config = AppTelemetry::packagedConfig(true);
    config.role = QStringLiteral("crash_notifier");
    // An endpoint from the environment replaces the packaged collector only when it is non-empty.
    const QUrl collector = EndpointEnvironment::fromEnvironment().telemetryUrl;
    if (!collector.isEmpty())
        config.endpoint = collector;
    // One shared context links the telemetry client with the network manager used by the upload
    // and the session.
    auto context = std::make_shared<TelemetryContext>();
    m_telemetry = std::make_unique<AppTelemetry>(config, nullptr, nullptr, context);
    auto *network = new TelemetryNetworkAccessManager(QStringLiteral("crash_notifier"), {}, this, context);

    // Every part of the notice works on the run in one form.
    const QString run = m_runDirectory;
    m_upload = new FeedbackUpload(run, m_credentials.get(), network, signingKey(), this);
    // The diagnostics directory is the run's parent and the data root its grandparent. For
    // example, a run at root/diagnostics/run-X gives root/diagnostics and root.
    const QString diagnostics = QFileInfo(run).absolutePath();
    const QString dataRoot = QFileInfo(diagnostics).absolutePath();
    // Once a receipt is saved, the dump sent for this run is removed; a failed removal is only
    // logged.
    connect(m_upload, &FeedbackUpload::receiptSaved, this, [diagnostics, run] {
        if (!CrashNotifier::removeSentDumpForRun(diagnostics, run))
            qWarning("crash_report_cleanup_failed_after_send");
    });
    auto *session = new FeedbackSession(dataRoot, m_credentials.get(), network, m_upload, run, context);
    // The upload asks the session for the current identity, and can ask it to refresh
    // asynchronously, with the result reported through the bool callback.
    m_upload->setIdentityProvider([session] { return session->current(); },
                                  [session](std::function<void(bool)> done) { session->refresh(std::move(done)); });

    // The default lookup also writes its diagnostics to dump-status.json in the run, so each poll
    // leaves evidence of what it found.
    if (!dumpLookup) {
        dumpLookup = [diagnostics, run] {
            const CrashNotifier::DumpLookup lookup = CrashNotifier::inspectDumpForRun(diagnostics, run);
            if (!writeBoundedJson(run, QStringLiteral("dump-status.json"), lookup.diagnostics))
                qWarning("event=dump_lookup_evidence_write_failed");
            return lookup.dumpPath;
        };
    }
    // Wraps the lookup so that a dump found after the window opened reclassifies the exit with a
    // dump present, rewriting exit-classification.json. refreshNotice later reads that file for
    // the heading. An empty result passes straight through without touching any file.
    DumpLookup late = [inner = std::move(dumpLookup), run] {
        const QString path = inner();
        if (path.isEmpty())
            return path;
        const QJsonObject observation = readBoundedJson(run + QStringLiteral("/exit-observation.json"));
        const QJsonObject session = readBoundedJson(run + QStringLiteral("/session.json"));
        QJsonObject classification = CrashExitPolicy::classify(session, observation, {}, {}, {}, true);
        classification.insert(QStringLiteral("checked_at"), utcNowIso());
        if (!writeBoundedJson(run, QStringLiteral("exit-classification.json"), classification))
            qWarning("event=late_dump_classification_write_failed");
        return path;
    };
    // The coordinator waits up to 30000 ms for a dump only when a crashes folder exists beside the
    // runs; otherwise the wait is 0. 1000 ms is the poll interval used while waiting.
    const int wait = QFileInfo(diagnostics + QStringLiteral("/crashes")).isDir() ? 30000 : 0;
    m_coordinator = new CrashSendCoordinator(run, m_upload, late, 1000, wait, this);

    setWindowTitle(QStringLiteral("悬宠小伴"));
    setMinimumWidth(520);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(16);
    auto *heading = new QLabel(QStringLiteral("悬宠小伴意外退出了"), this);
    // refreshNotice finds the widgets by these object names, so renaming one silently stops its
    // updates.
    heading->setObjectName(QStringLiteral("noticeHeading"));
    QFont headingFont = heading->font();
    headingFont.setWeight(QFont::Bold);
    headingFont.setPointSize(16);
    heading->setFont(headingFont);
    auto *body = new QLabel(QStringLiteral("很抱歉打断了陪伴。点击“发送诊断日志”，将发送本次运行日志、运行信息和可用的崩溃转储，帮助我们排查问题。"), this);
    body->setObjectName(QStringLiteral("noticeBody"));
    body->setWordWrap(true);
    auto *status = new QLabel(this);
    status->setObjectName(QStringLiteral("noticeStatus"));
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    // A path the status names can be selected and copied.
    status->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto *progress = new QProgressBar(this);
    // A 0..0 range turns the bar into an indeterminate busy indicator.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->hide();
    auto *buttons = new QDialogButtonBox(this);
    auto *sendButton = new QPushButton(QStringLiteral("发送诊断日志"), this);
    sendButton->setObjectName(QStringLiteral("sendDiagnostics"));
    auto *viewButton = new QPushButton(QStringLiteral("查看诊断文件"), this);
    viewButton->setObjectName(QStringLiteral("viewDiagnostics"));
    auto *copyPathButton = new QPushButton(QStringLiteral("复制路径"), this);
    copyPathButton->setObjectName(QStringLiteral("copyDiagnosticsPath"));
    auto *closeButton = new QPushButton(QStringLiteral("关闭"), this);
    closeButton->setObjectName(QStringLiteral("dismissNotice"));
    notice_buttons::style(sendButton, notice_buttons::Kind::Primary);
    for (QPushButton *button : {viewButton, copyPathButton, closeButton})
        notice_buttons::style(button);
    buttons->addButton(sendButton, QDialogButtonBox::ActionRole);
    buttons->addButton(viewButton, QDialogButtonBox::ActionRole);
    buttons->addButton(copyPathButton, QDialogButtonBox::ActionRole);
    // Only the close button has RejectRole, so only it fires the box's rejected signal, which is
    // connected to reject at the end.
    buttons->addButton(closeButton, QDialogButtonBox::RejectRole);
    // Offered only once the folder could not be opened (the box shows the buttons it lays out).
    copyPathButton->hide();
    layout->addWidget(heading);
    layout->addWidget(body);
    layout->addWidget(status);
    layout->addWidget(progress);
    layout->addWidget(buttons);

    // Without a file manager the folder's path is offered instead, to copy and open by hand.
    connect(viewButton, &QPushButton::clicked, this, [this, status, copyPathButton, openFolder] {
        // The opener is tried only while the run directory still exists. A missing directory, a
        // missing opener or a failed open all show the path and reveal the copy button.
        if (QFileInfo(m_runDirectory).isDir() && openFolder && openFolder(m_runDirectory))
            return;
        status->setText(QStringLiteral("无法打开目录：") + QDir::toNativeSeparators(m_runDirectory));
        status->show();
        copyPathButton->show();
    });
    // Copies the path with native separators. The status confirms the copy even when no clipboard
    // is available.
    connect(copyPathButton, &QPushButton::clicked, this, [this, status] {
        const QString path = QDir::toNativeSeparators(m_runDirectory);
        if (QClipboard *clipboard = QApplication::clipboard())
            clipboard->setText(path);
        status->setText(QStringLiteral("已复制路径：") + path);
        status->show();
    });
    // Drives the auto-close after a successful send. refreshNotice arms it by setting the
    // countdown to 10 and starting it.
    m_successCloseTimer = new QTimer(this);
    m_successCloseTimer->setObjectName(QStringLiteral("successCloseTimer"));
    m_successCloseTimer->setInterval(1000);
    m_successCloseTimer->setTimerType(Qt::PreciseTimer);
    connect(m_successCloseTimer, &QTimer::timeout, this, [this] {
        // A negative countdown means it was never armed, and stopping for shutdown freezes it.
        // Example: starting from 10, the ticks redraw 9 down to 0, and the tenth tick calls
        // reject, which goes through done.
        if (m_closeCountdown < 1 || m_stopping)
            return;
        --m_closeCountdown;
        refreshNotice();
        if (m_closeCountdown == 0)
            reject();
    });
    // Every state change from either collaborator redraws the whole notice.
    connect(m_upload, &FeedbackUpload::changed, this, [this] { refreshNotice(); });
    connect(m_coordinator, &CrashSendCoordinator::changed, this, [this] { refreshNotice(); });
    // The single send button has three jobs, chosen from the upload state. After a send it copies
    // the feedback id. With an invalid attachment it re-uploads only that attachment. Otherwise it
    // asks the coordinator to start a send.
    connect(sendButton, &QPushButton::clicked, this, [this] {
        const QString feedbackId = m_upload->state().value(QLatin1String("feedback_id")).toString();
        if (!feedbackId.isEmpty()) {
            if (QClipboard *clipboard = QApplication::clipboard())
                clipboard->setText(feedbackId);
            return;
        }
        if (m_upload->state().value(QLatin1String("attachment_invalid")) == QJsonValue(true))
            m_upload->reuploadAttachment();
        else
            m_coordinator->send();
    });
    // Initial paint, before the coordinator's first queued poll reports back.
    refreshNotice();
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Stops the coordinator first so its worker is joined before the upload it uses is deleted.
// Credentials and telemetry are released last, after the upload that holds the credential pointer.
CrashNoticeDialog::~CrashNoticeDialog()
{
    m_coordinator->stop();
    delete m_coordinator;
    m_coordinator = nullptr;
    delete m_upload;
    m_upload = nullptr;
    m_credentials.reset();
    m_telemetry.reset();
}

// Recomputes every visible element from the coordinator's and the upload's state. Widgets are
// looked up by object name, and if any is missing nothing is updated.
void CrashNoticeDialog::refreshNotice()
{
    auto *heading = findChild<QLabel *>(QStringLiteral("noticeHeading"));
    auto *status = findChild<QLabel *>(QStringLiteral("noticeStatus"));
    auto *send = findChild<QPushButton *>(QStringLiteral("sendDiagnostics"));
    auto *progress = findChild<QProgressBar *>();
    if (!heading || !status || !send || !progress)
        return;
    const bool busy = m_coordinator->busy();
    const QJsonObject state = m_upload->state();
    // A non-empty feedback_id is the only sign used that the send has finished.
    const bool sent = !state.value(QLatin1String("feedback_id")).toString().isEmpty();
    const bool waiting = m_coordinator->m_waitingForDump;
    const bool attachmentInvalid = state.value(QLatin1String("attachment_invalid")) == QJsonValue(true);

    QString headingText = QStringLiteral("悬宠小伴意外退出了");
    // Heading priority: a known dump gives the crash heading. Otherwise the stored classification
    // can report a repeated startup failure, or give the diagnostic-record heading for a kind
    // other than application_crash. An empty classification keeps the generic heading.
    if (!m_coordinator->m_dumpPath.isEmpty()) {
        headingText = QStringLiteral("悬宠小伴发生了崩溃");
    } else {
        const QJsonObject classification = readBoundedJson(m_runDirectory + QStringLiteral("/exit-classification.json"));
        if (classification.value(QLatin1String("reason")) == QJsonValue(QStringLiteral("repeated_startup_failure")))
            headingText = QStringLiteral("悬宠小伴连续未能完成启动");
        else if (!classification.isEmpty()
                 && classification.value(QLatin1String("kind")) != QJsonValue(QStringLiteral("application_crash")))
            headingText = QStringLiteral("悬宠小伴运行诊断记录");
    }
    heading->setText(headingText);

    // Without a signing key nothing can be sent from here: the notice points to the files instead.
    const bool sendable = sent || m_upload->configured();
    send->setVisible(sendable);
    if (auto *body = findChild<QLabel *>(QStringLiteral("noticeBody"))) {
        body->setText(sendable ? QStringLiteral("很抱歉打断了陪伴。点击“发送诊断日志”，将发送本次运行日志、运行信息和可用的崩溃转储，帮助我们排查问题。")
                               : QStringLiteral("很抱歉打断了陪伴。点击“查看诊断文件”，可找到本次运行日志、运行信息和可用的崩溃转储，手动发送给我们，帮助我们排查问题。"));
    }
    // Button states, in order of priority: sent, waiting for a dump, busy, idle. When idle, the
    // button is enabled only with a configured key and either a retryable upload or an invalid
    // attachment. It is labelled as a retry once any error or message exists.
    if (sent) {
        send->setEnabled(true);
        send->setText(QStringLiteral("复制反馈编号"));
    } else if (waiting) {
        send->setEnabled(false);
        send->setText(QStringLiteral("诊断信息收集中，请稍候"));
    } else if (busy) {
        send->setEnabled(false);
        send->setText(QStringLiteral("发送诊断日志"));
    } else {
        send->setEnabled(m_upload->configured() && (m_upload->retryable() || attachmentInvalid));
        const bool retry = !m_coordinator->m_error.isEmpty() || !m_upload->message().isEmpty() || attachmentInvalid;
        send->setText(retry ? QStringLiteral("重试发送") : QStringLiteral("发送诊断日志"));
    }
    progress->setVisible(busy);

    // Status text prefers the coordinator's error, then the upload's message, then the
    // coordinator's status. A missing key overrides all three unless the send has already
    // happened.
    QString text = !m_coordinator->m_error.isEmpty() ? m_coordinator->m_error
        : !m_upload->message().isEmpty()             ? m_upload->message()
                                                     : m_coordinator->m_status;
    if (!sent && !m_upload->configured())
        text = QStringLiteral("未配置日志发送密钥，可查看本地文件并手动发送");
    // While busy, the coordinator's detail is appended on its own line unless the text already
    // contains it.
    if (busy) {
        const QString detail = !m_coordinator->m_error.isEmpty() ? m_coordinator->m_error : m_coordinator->m_status;
        if (!detail.isEmpty() && !text.contains(detail))
            text += QLatin1Char('\n') + detail;
    }
    // These two routine coordinator statuses are never shown in the status label.
    if (text == QLatin1String("崩溃转储已就绪") || text == QLatin1String("正在收集诊断信息"))
        text.clear();
    // Rewrites the upload's re-upload wording to match the button's retry label.
    text.replace(QStringLiteral("点击重新上传"), QStringLiteral("点击重试发送"));
    if (sent) {
        // Arms the countdown once, on the first refresh that sees a feedback id. Later refreshes
        // only redraw the remaining seconds, clamped at 0.
        if (m_closeCountdown < 0 && !m_stopping) {
            m_closeCountdown = 10;
            m_successCloseTimer->start();
        }
        text = QStringLiteral("诊断日志已发送，窗口将在%1秒后关闭").arg(std::max(0, m_closeCountdown));
    }
    // What the sender's account tells (sign-in tokens that could not be saved) stays in view
    // whatever the send's state.
    const QString notice = m_upload->identityNotice();
    if (!notice.isEmpty() && !text.contains(notice))
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + notice;
    status->setText(text);
    status->setVisible(!text.isEmpty());
}

// Every close path ends here, including the countdown and the close button. Unless the dialog is
// stopping, the user's close is recorded through the upload. A failed record is reported on
// stderr, but the dialog still closes.
void CrashNoticeDialog::done(int result)
{
    m_successCloseTimer->stop();
    if (!m_stopping && !m_upload->closeByUser())
        std::fputs("Crash notice close marker could not be saved.\n", stderr);
    m_coordinator->stop();
    QDialog::done(result);
}

// Marks the dialog as stopping, so the countdown and done skip their work, then halts the
// coordinator and telemetry. It does not close the window.
void CrashNoticeDialog::stopForShutdown()
{
    m_successCloseTimer->stop();
    m_stopping = true;
    m_coordinator->stop();
    m_telemetry->stop();
}
