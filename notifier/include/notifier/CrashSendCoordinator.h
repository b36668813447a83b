#pragma once

#include <notifier/DiagnosticBundleBuilder.h>

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

class FeedbackUpload;

// Between the crash notice and the upload of one run: polls for the run's crash dump on a
// worker thread, and on send prepares the bundle there (retention, then the builder, inside the
// diagnostics directory's lock files) and hands it to the upload, or resumes a recorded send.
class CrashSendCoordinator : public QObject
{
    Q_OBJECT

public:
    using Job = std::function<void()>;
    // Starts a thread for the job; may throw std::system_error or std::bad_alloc like std::thread.
    using LaunchWorker = std::function<std::thread(Job)>;

    CrashSendCoordinator(const QString &runDirectory, FeedbackUpload *upload, std::function<QString()> dumpLookup,
                         int pollMs, int waitMs, QObject *parent = nullptr);
    ~CrashSendCoordinator() override;

    void send();
    void stop();
    bool busy() const;

    LaunchWorker m_launchWorker;

    QString m_runDir;
    QString m_dumpPath;
    QString m_status;
    QString m_error;
    bool m_waitingForDump = true;

    static constexpr int PollHorizonMs = 300000;
    static constexpr int LatePollMs = 10000;

signals:
    void changed();

private:
    void poll();
    void prepare();
    bool startWorker(Job job);
    void workerStartFailed();
    void lookupResult(const QString &path);
    void preparationResult(const DiagnosticBundleBuilder::Result &result, const QString &dump);
    void joinWorker();
    QString diagnosticsDirectory() const;

    FeedbackUpload *m_upload = nullptr;
    std::function<QString()> m_dumpLookup;
    QTimer m_pollTimer;
    QElapsedTimer m_sinceStart;
    int m_pollMs = 1000;
    int m_waitMs = 30000;
    std::thread m_worker;
    std::atomic<bool> m_cancel{false};
    bool m_polling = false;
    bool m_sendRequested = false;
    bool m_preparing = false;
};
