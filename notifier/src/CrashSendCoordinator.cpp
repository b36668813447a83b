/*
 * Finds the run's crash dump in the background and, when asked to send, builds the diagnostic
 * bundle on a worker thread and hands it to FeedbackUpload. Only one worker runs at a time: each
 * new job first joins the previous one. Results return to the owner's thread through queued calls
 * into lookupResult and preparationResult. A requested send starts preparing from lookupResult
 * once a dump is found or the wait has run out. stop sets a cancel flag, cancels the upload and
 * joins the worker, and results arriving afterwards are ignored.
 */
#include <notifier/CrashSendCoordinator.h>

#include <notifier/CrashNoticeStore.h>
#include <notifier/DiagnosticUploadRetention.h>
#include <notifier/FeedbackUpload.h>
#include <notifier/NotifierFiles.h>

#include <foundation/ProcessLockFile.h>
#include <platform/CrashReportDatabase.h>

#include <QDateTime>
#include <QFileInfo>
#include <QLockFile>
#include <QMetaObject>
#include <QPointer>

#include <cmath>
#include <cstdio>
#include <new>
#include <system_error>

using namespace notifier_files;

// The worker launcher defaults to a plain std::thread running the job.
CrashSendCoordinator::CrashSendCoordinator(const QString &runDirectory, FeedbackUpload *upload,
                                           std::function<QString()> dumpLookup, int pollMs, int waitMs, QObject *parent)
    : QObject(parent)
    , m_launchWorker([](Job job) { return std::thread(std::move(job)); })
    , m_runDir(runPath(runDirectory))
    , m_status(QStringLiteral("正在收集诊断信息"))
    , m_upload(upload)
    , m_dumpLookup(std::move(dumpLookup))
    , m_pollMs(pollMs)
    , m_waitMs(waitMs)
{
    // The dump wait counts from when the exit was observed, not from now. Example: waitMs 30000
    // and an exit seen 12000 ms ago leave 18000. A missing, non-positive or out-of-range value
    // counts as 0, which leaves no wait.
    const QString notice = m_runDir + QStringLiteral("/notice.json");
    if (!isSymLink(notice) && QFileInfo(notice).isFile()) {
        const QJsonValue observed = CrashNoticeStore::readState(notice).value(QLatin1String("exit_observed_at"));
        const double at = observed.isDouble() ? observed.toDouble() : 0;
        const qint64 exitObservedAt = std::isfinite(at) && at > 0 && at < 9.2e18 ? qint64(at) : 0;
        const qint64 passed = std::max<qint64>(0, QDateTime::currentMSecsSinceEpoch() - exitObservedAt);
        m_waitMs = int(std::max<qint64>(0, waitMs - passed));
    }
    m_sinceStart.start();
    m_pollTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, &CrashSendCoordinator::poll);
    // The first lookup runs on the next pass of the event loop.
    m_pollTimer.start(0);
}

CrashSendCoordinator::~CrashSendCoordinator()
{
    stop();
}

QString CrashSendCoordinator::diagnosticsDirectory() const
{
    return QFileInfo(m_runDir).absolutePath();
}

bool CrashSendCoordinator::busy() const
{
    // Busy from the moment a send is requested until the upload reports idle.
    return m_sendRequested || m_preparing || (m_upload && m_upload->busy());
}

void CrashSendCoordinator::joinWorker()
{
    if (m_worker.joinable())
        m_worker.join();
}

// A failure to create the thread is caught and turned into an error state instead of propagating.
bool CrashSendCoordinator::startWorker(Job job)
{
    try {
        m_worker = m_launchWorker(std::move(job));
        return true;
    } catch (const std::system_error &error) {
        std::fprintf(stderr, "event=diagnostic_worker_start_failed code=%d\n", error.code().value());
    } catch (const std::bad_alloc &) {
        std::fputs("event=diagnostic_worker_start_failed reason=allocation\n", stderr);
    }
    workerStartFailed();
    return false;
}

// Clears every in-progress flag so the button becomes usable again. Polling stays stopped until a
// later send calls poll.
void CrashSendCoordinator::workerStartFailed()
{
    m_pollTimer.stop();
    m_polling = false;
    m_sendRequested = false;
    m_preparing = false;
    m_waitingForDump = false;
    m_error = QStringLiteral("暂时无法启动诊断任务，请稍后重试，也可查看本地文件");
    emit changed();
}

void CrashSendCoordinator::poll()
{
    // Allows one lookup at a time, and none while a bundle is being prepared.
    if (m_cancel.load() || m_polling || m_preparing)
        return;
    joinWorker();
    m_polling = true;
    const QString diagnostics = diagnosticsDirectory();
    auto lookup = m_dumpLookup;
    startWorker([diagnostics, lookup, this] {
        QString path;
        {
            // The lookup runs only under the crash retention lock; if another holder has it, this
            // poll finds nothing.
            std::unique_ptr<QLockFile> retention = pawsel::platform::tryCrashRetentionLock(diagnostics);
            if (retention && lookup)
                path = lookup();
        }
        // The coordinator joins this worker before it goes away, so it is alive here.
        QMetaObject::invokeMethod(this, [this, path] { lookupResult(path); }, Qt::QueuedConnection);
    });
}

void CrashSendCoordinator::lookupResult(const QString &path)
{
    m_polling = false;
    if (m_cancel.load())
        return;
    if (!path.isEmpty())
        m_dumpPath = path;
    const bool uploadBusy = m_upload && m_upload->busy();
    // Inside the wait window with no dump, the collecting status is restored unless a send is in
    // progress.
    if (m_dumpPath.isEmpty() && m_sinceStart.elapsed() < m_waitMs) {
        if (!m_sendRequested && !m_preparing && !uploadBusy)
            m_status = QStringLiteral("正在收集诊断信息");
    } else {
        m_waitingForDump = false;
        // A pending send goes straight to prepare, which emits its own change.
        if (m_sendRequested) {
            prepare();
            return;
        }
        if (!m_preparing && !uploadBusy)
            m_status = m_dumpPath.isEmpty() ? QStringLiteral("暂未获取到崩溃转储，可以发送运行日志")
                                            : QStringLiteral("崩溃转储已就绪");
    }
    emit changed();
    // Polling continues until a dump is found or PollHorizonMs has passed. It uses m_pollMs while
    // waiting and LatePollMs after.
    if (m_dumpPath.isEmpty() && m_sinceStart.elapsed() < PollHorizonMs)
        m_pollTimer.start(m_waitingForDump ? m_pollMs : LatePollMs);
}

void CrashSendCoordinator::send()
{
    // Ignored while anything is running. reserve must succeed before any state changes.
    if (m_cancel.load() || m_waitingForDump || m_sendRequested || m_preparing || (m_upload && m_upload->busy()))
        return;
    if (!m_upload || !m_upload->reserve())
        return;
    m_error.clear();
    // An existing send-state.json resumes the earlier send without rebuilding. A bundle without
    // that state is refused, so no new feedback id is generated.
    if (entryExists(m_runDir + QStringLiteral("/send-state.json"))) {
        m_upload->start({});
        return;
    }
    if (entryExists(m_runDir + QStringLiteral("/send-bundle.zip"))) {
        m_error = QStringLiteral("存在未确认状态的诊断包，请手动发送，不重新生成编号");
        emit changed();
        return;
    }
    m_sendRequested = true;
    m_status = QStringLiteral("正在收集诊断信息");
    emit changed();
    // If a lookup is already in flight, its result triggers prepare instead.
    if (!m_polling)
        poll();
}

void CrashSendCoordinator::prepare()
{
    if (m_cancel.load())
        return;
    // The lookup worker posts its result as its last step, so this join only reaps it before
    // m_worker is reused.
    joinWorker();
    m_pollTimer.stop();
    m_preparing = true;
    m_status = QStringLiteral("正在准备诊断日志");
    emit changed();
    if (m_cancel.load())
        return;
    const QString diagnostics = diagnosticsDirectory();
    const QString run = m_runDir;
    auto lookup = m_dumpLookup;
    startWorker([this, diagnostics, run, lookup] {
        DiagnosticBundleBuilder::Result result;
        QString dump;
        {
            // Needs both send-space.lock and the retention lock; if either is held elsewhere, the
            // job ends with a retry error. admit may refuse the run with its own message. The
            // builder receives m_cancel and a callback that releases the retention lock early.
            ProcessLockFile space(diagnostics + QStringLiteral("/send-space.lock"));
            std::unique_ptr<QLockFile> retention;
            if (space.tryLock())
                retention = pawsel::platform::tryCrashRetentionLock(diagnostics);
            if (!space.isLocked() || !retention) {
                result.error = QStringLiteral("诊断文件正在被其他任务使用，请稍后重试");
            } else {
                const QString refused = DiagnosticUploadRetention::admit(diagnostics, run);
                if (!refused.isEmpty()) {
                    result.error = refused;
                } else if (!m_cancel.load()) {
                    dump = lookup ? lookup() : QString();
                    result = DiagnosticBundleBuilder::build(run, dump, m_cancel, DiagnosticBundleBuilder::Limits{},
                                                            [&retention] { retention.reset(); });
                } else {
                    result.error = QStringLiteral("已取消准备");
                }
            }
        }
        QMetaObject::invokeMethod(this, [this, result, dump] { preparationResult(result, dump); }, Qt::QueuedConnection);
    });
}

// Clears the send flags before the cancel check, so a cancelled send leaves nothing marked busy.
void CrashSendCoordinator::preparationResult(const DiagnosticBundleBuilder::Result &result, const QString &dump)
{
    m_sendRequested = false;
    m_preparing = false;
    if (m_cancel.load())
        return;
    if (!dump.isEmpty())
        m_dumpPath = dump;
    if (result.error.isEmpty()) {
        // Omissions reported by the builder become the status shown during the upload.
        m_status = result.omissions.join(QLatin1Char('\n'));
        m_upload->start(result);
    } else {
        m_error = result.error;
    }
    emit changed();
    // After a send, late polling resumes if no dump is known yet.
    if (m_dumpPath.isEmpty() && m_sinceStart.elapsed() < PollHorizonMs)
        m_pollTimer.start(LatePollMs);
}

// Called from the dialog's done and stopForShutdown and from both destructors; a repeat call only
// joins an already finished worker. m_cancel stays set, so every later queued result is ignored.
void CrashSendCoordinator::stop()
{
    m_cancel.store(true);
    m_pollTimer.stop();
    if (m_upload)
        m_upload->cancel();
    joinWorker();
    m_preparing = false;
    m_polling = false;
    m_sendRequested = false;
}
