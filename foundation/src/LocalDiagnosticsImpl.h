#pragma once

#include <foundation/LocalDiagnostics.h>
#include <foundation/ProcessLockFile.h>

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Private state of the recorder. Everything below the process-wide members is guarded by
// `mutex`; the process-wide handler mutex is always taken before it, never after.
struct LocalDiagnostics::Impl
{
    struct RepeatedMessage
    {
        QJsonObject firstRecord;
        QString lastAt;
        qint64 count = 0;
        qint64 firstSeenNs = 0;
    };

    // Process-wide: the recorder that owns the message handler.
    static std::mutex handlerMutex;
    static Impl *active;

    static void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);

    QtMessageHandler previousHandler = nullptr;
    QString root;
    QString runDirectory;
    Limits limits;
    Hooks hooks;

    QJsonObject runRecord;
    QJsonValue runId;

    QFile part;
    qint64 partSize = 0;
    int partCounter = 0;
    qint64 dropped = 0;
    // Files that pruning refused (a lock file that is a hard link), to be written by drain.
    QStringList pruneRefusals;

    std::unique_ptr<ProcessLockFile> runLock;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<QByteArray> queue;
    std::thread writer;

    bool stopRequested = false;
    std::atomic<bool> isAvailable{false};
    bool writeFailed = false;
    bool evidenceFailureLogged = false;

    LogObserver observer;
    CaptureHealthProbe probe;

    // Evidence state.
    QJsonArray recentEvents;
    QList<qsizetype> recentEventBytes;
    bool eventsChanged = false;
    bool eventsSavedOnce = false;
    qint64 eventsSavedNs = 0;
    QJsonArray samples;
    qint64 heartbeatDueNs = 0;
    qint64 sampleDueNs = 0;
    qint64 fastSamplingUntilNs = 0;
    qint64 startTickMs = 0;
    qint64 startWallMs = 0;
    bool clockReliable = true;

    QHash<QByteArray, RepeatedMessage> repeats;

    // Run directory and lifecycle.
    void open(const QString &dataRoot, const QJsonObject &runInformation);
    void failure();
    void saveRunRecord();

    // Message capture.
    QByteArray record(QtMsgType type, const QString &category, const QString &sanitizedMessage) const;
    void write(const QByteArray &line);
    bool openPart();
    void flushPart();
    void drain(bool final);
    bool suppressRepeat(QtMsgType type, const QMessageLogContext &context, const QString &text,
                        const QByteArray &line);
    void flushRepeats(bool all);
    void writeRepeat(const RepeatedMessage &entry);
    void writerLoop();

    // Evidence.
    void rememberMessage(const QString &category, const QJsonObject &message);
    void rememberEvent(QJsonObject event);
    void refreshEvidence(bool final);
    void writeCaptureStatus();
    void evidenceFailure();
};

namespace local_diagnostics {

// True while the calling thread is inside the message handler or holds a recorder's lock:
// messages logged then are dropped instead of waiting for a lock this thread already holds.
bool &handlingFlag();

class HandlingScope
{
public:
    HandlingScope() : m_previous(handlingFlag()) { handlingFlag() = true; }
    ~HandlingScope() { handlingFlag() = m_previous; }
    HandlingScope(const HandlingScope &) = delete;
    HandlingScope &operator=(const HandlingScope &) = delete;

private:
    bool m_previous;
};

// The recorder's lock, held together with the per-thread handling flag.
class RecorderLock
{
public:
    explicit RecorderLock(LocalDiagnostics::Impl &d) : m_lock(d.mutex) {}

private:
    HandlingScope m_scope;
    std::unique_lock<std::mutex> m_lock;
};

inline const QString lifecycleCategory = QStringLiteral("quillorin.lifecycle");
inline const QString storageCategory = QStringLiteral("quillorin.storage");

} // namespace local_diagnostics
