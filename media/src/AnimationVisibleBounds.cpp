/*
 * Works out the visible bounds of animation clips by decoding their files with a media player on
 * one low-priority worker thread. Under the support-line policy only the first frame of each file
 * is analysed, giving a per-file rectangle and support line plus their union; under the other
 * policy every frame of every file is added to one envelope. Jobs are keyed by id and cached on
 * disk by a key built from policy, caller key and file identity, and only one job runs at a time.
 * Results come back through a completion gate as a queued call on the owner's thread, and tickets
 * make callbacks from torn-down runs ignore themselves.
 */
#include <media/AnimationVisibleBounds.h>

#include <media/MixedVideoEnvelope.h>
#include <media/VideoFrameDelivery.h>

#include "FrameToImage.h"
#include "MediaLog.h"
#include "EnvelopeFrameTimeline.h"
#include "VisibleBoundsTestAccess.h"

#include <QHash>
#include <QMediaPlayer>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVideoSink>

#include <atomic>
#include <cmath>
#include <mutex>

using namespace pawsel::media_detail;

namespace {

using Analysis = AnimationVisibleBounds::Analysis;
using FrameAnalysis = AnimationVisibleBounds::FrameAnalysis;
using Policy = AnimationVisibleBounds::Policy;

// The support-line watchdog is fixed, while the envelope one grows with the attempt: on attempt 3
// it is 90000 * 3 = 270000 ms.
constexpr int SupportLineWatchdogMs = 10000;
constexpr int EnvelopeWatchdogMs = 90000;
// Limits per decoded file: any frame past the count or above the size fails that file.
constexpr int MaxFramesPerFile = 6000;
constexpr int MaxFrameWidth = 4096;
constexpr int MaxFrameHeight = 2048;
constexpr qint64 FrameSlackUs = EnvelopeFrameTimeline::FrameSlackUs;
// Delay between EndOfMedia and judging the file, so frames still queued through the delivery are
// counted first.
constexpr int EndOfMediaDelayMs = 50;
// Runs of an envelope that may end with a dropped frame before the job fails; each plays slower
// than the one before (half speed, a quarter, a sixth...).
constexpr int EnvelopeAttempts = 4;
// How long shutting down waits for the worker before leaving it behind.
constexpr int ShutdownWaitMs = 5000;

// Workers that did not stop in time. They stay reachable (not leaked) and may still finish.
std::mutex abandonedMutex;
// Heap vector that is never freed, so threads left running at exit still have somewhere to live;
// access only under abandonedMutex.
std::vector<QThread *> &abandonedWorkers()
{
    static auto *workers = new std::vector<QThread *>(); // never destroyed: may outlive exit
    return *workers;
}

// The owner keeps one copy and the worker another, but they share one cancelled flag, so
// cancelling either copy reaches both. The serial tells a replaced job from a new one with the
// same id, and the identity is checked again before a result is kept.
struct Job
{
    QString id;
    QByteArray cacheKey;
    QByteArray identity;
    QStringList paths;
    Policy policy = AnimationVisibleBounds::SupportLine;
    Analysis analysis;
    bool pending = true;
    quint64 serial = 0;
    std::shared_ptr<std::atomic_bool> cancelled = std::make_shared<std::atomic_bool>(false);

    bool isCancelled() const { return cancelled->load(); }
};

// The way results travel back to the owner: closed when the owner goes away, so a worker that
// outlives it never touches a destroyed object.
struct CompletionGate
{
    std::mutex mutex;
    QObject *owner = nullptr;
    std::function<void(const Job &, const std::optional<Analysis> &)> complete;

    // complete is copied under the lock and queued to the owner's thread; once close has run,
    // nothing more is posted.
    void post(const Job &job, const std::optional<Analysis> &result)
    {
        std::lock_guard lock(mutex);
        if (!owner)
            return;
        auto complete = this->complete;
        QMetaObject::invokeMethod(owner, [complete, job, result] { complete(job, result); }, Qt::QueuedConnection);
    }

    void close()
    {
        std::lock_guard lock(mutex);
        owner = nullptr;
    }
};

// Decodes the clips of one job at a time on the worker thread.
class Reader : public QObject
{
public:
    explicit Reader(std::shared_ptr<CompletionGate> gate)
        : m_gate(std::move(gate))
    {
    }

    ~Reader() override { teardown(); }

    // A job cancelled before it reaches the worker is dropped without posting anything.
    void start(const Job &job)
    {
        if (job.isCancelled())
            return;
        teardown();
        m_job = job;
        m_envelope = MixedVideoEnvelope();
        m_result = Analysis();
        m_result.rect = QRectF();
        // Attempt 1 plays envelope runs at half speed.
        m_attempt = 1;
        m_fileIndex = 0;
        next();
    }

    int framesHandled() const { return m_framesHandled.load(std::memory_order_relaxed); }
    int framesAfterCancel() const { return m_framesAfterCancel.load(std::memory_order_relaxed); }

    void stop() { teardown(); }

private:
    bool supportLine() const { return m_job.policy == AnimationVisibleBounds::SupportLine; }

    // Bumping the ticket makes every timer, signal and frame callback captured for the previous
    // run return without acting.
    void teardown()
    {
        ++m_ticket;
        m_delivery.reset();
        delete m_watchdog;
        m_watchdog = nullptr;
        if (m_player) {
            // The sink goes first, as everywhere a player lets go of one: a stop with the sink
            // attached races the player's rendering thread publishing into it.
            m_player->setVideoSink(nullptr);
            m_player->stop();
            delete m_player;
            m_player = nullptr;
        }
        delete m_sink;
        m_sink = nullptr;
    }

    // Each file gets a fresh sink, player, watchdog and delivery, all tied to the ticket taken
    // here.
    void next()
    {
        teardown();
        if (m_job.isCancelled())
            return;
        m_frameCount = 0;
        m_timeline = EnvelopeFrameTimeline();
        const quint64 ticket = m_ticket;

        m_sink = new QVideoSink(this);
        m_player = new QMediaPlayer(this);
        m_watchdog = new QTimer(this);
        m_watchdog->setSingleShot(true);
        connect(m_watchdog, &QTimer::timeout, this, [this, ticket] { laterFinish(ticket); });
        // A run started again after a dropped frame plays slower, with a watchdog as much longer.
        m_watchdog->start(supportLine() ? SupportLineWatchdogMs : EnvelopeWatchdogMs * m_attempt);

        // Frames are always queued to this thread. Support line keeps the first waiting frame,
        // since only that one is read; the envelope keeps the latest, and any coalescing counts as
        // a dropped frame.
        m_delivery = std::make_unique<VideoFrameDelivery>(
            this, m_sink, [this, ticket](const QVideoFrame &frame) { onFrame(frame, ticket); },
            VideoFrameDelivery::Dispatch::Queued,
            supportLine() ? VideoFrameDelivery::PendingFrame::KeepFirst : VideoFrameDelivery::PendingFrame::KeepLatest);

        connect(m_player, &QMediaPlayer::errorOccurred, this, [this, ticket] { laterFinish(ticket); });
        connect(m_player, &QMediaPlayer::durationChanged, this, [this, ticket](qint64 duration) {
            if (!supportLine() && !EnvelopeFrameTimeline::durationAcceptable(duration))
                laterFinish(ticket);
        });
        connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this, ticket](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia)
                QTimer::singleShot(EndOfMediaDelayMs, this, [this, ticket] { endOfFile(ticket); });
            else if (status == QMediaPlayer::InvalidMedia)
                laterFinish(ticket);
        });
        m_player->setVideoSink(m_sink);
        if (!supportLine())
            m_player->setPlaybackRate(0.5 / m_attempt);
        m_player->setSource(QUrl::fromLocalFile(m_job.paths.at(m_fileIndex)));
        m_player->play();
    }

    // Failures raised inside signal handlers are deferred by a zero timer and only act if no
    // teardown has happened since.
    void laterFinish(quint64 ticket)
    {
        QTimer::singleShot(0, this, [this, ticket] {
            if (ticket == m_ticket)
                fileFailed();
        });
    }

    void advanceLater(quint64 ticket)
    {
        QTimer::singleShot(0, this, [this, ticket] {
            if (ticket == m_ticket)
                advance();
        });
    }

    void advance()
    {
        ++m_fileIndex;
        if (m_fileIndex == m_job.paths.size())
            finish(true);
        else
            next();
    }

    // Support line never fails a job because of one file: the file gets an empty entry, the union
    // becomes the whole unit square, and the next file starts.
    void fileFailed()
    {
        if (!supportLine()) {
            // A frame dropped because this thread fell behind the player says nothing about the
            // clips: the run starts over, slower, a few times, rather than failing the job for good.
            if (m_delivery && m_delivery->framesCoalesced() && m_attempt < EnvelopeAttempts) {
                ++m_attempt;
                m_envelope = MixedVideoEnvelope();
                m_fileIndex = 0;
                next();
                return;
            }
            finish(false);
            return;
        }
        // Keeps one entry per file, so entry i matches path i.
        if (m_result.frames.size() <= m_fileIndex)
            m_result.frames.append(FrameAnalysis());
        m_result.rect = QRectF(0, 0, 1, 1);
        advance();
    }

    void onFrame(const QVideoFrame &frame, quint64 ticket)
    {
        if (ticket != m_ticket)
            return;
        m_framesHandled.fetch_add(1, std::memory_order_relaxed);
        if (m_job.isCancelled()) {
            // Given up by its owner: the playback ends at this frame, not at the clip's end, and
            // the worker is free for the job that replaces it.
            m_framesAfterCancel.fetch_add(1, std::memory_order_relaxed);
            teardown();
            return;
        }
        if (!frame.isValid())
            return;
        // Only a file's first frame counts, and it must start within FrameSlackUs of zero.
        if (supportLine()) {
            if (m_frameCount > 0)
                return;
            if (frame.startTime() < 0 || frame.startTime() > FrameSlackUs) {
                laterFinish(ticket);
                return;
            }
        } else {
            if (!m_timeline.accept(frame.startTime(), frame.endTime())) {
                laterFinish(ticket);
                return;
            }
        }
        // Rotated or mirrored frames, and for the envelope any dropped frame, fail the file; a
        // dropped frame may lead fileFailed to retry.
        if ((!supportLine() && m_delivery->framesCoalesced()) || frame.rotationAngle() != QVideoFrame::Rotation0
            || frame.mirrored()) {
            laterFinish(ticket);
            return;
        }
        // The counter goes up before the check, so frame 6001 is the one that fails.
        if (++m_frameCount > MaxFramesPerFile || frame.width() > MaxFrameWidth || frame.height() > MaxFrameHeight) {
            laterFinish(ticket);
            return;
        }
        const QImage image = frameToRgb32(frame);
        if (!supportLine()) {
            if (!m_envelope.addFrame(image, true, nullptr))
                laterFinish(ticket);
            return;
        }
        // A throwaway envelope per frame yields this frame's rectangle and the profile the
        // support-line detection needs.
        MixedVideoEnvelope envelope;
        MixedVideoEnvelope::Profile profile;
        if (!envelope.addFrame(image, false, &profile)) {
            laterFinish(ticket);
            return;
        }
        FrameAnalysis analysis;
        analysis.rect = envelope.rect;
        analysis.analyzed = true;
        if (const auto line = AlphaSupportLine::detect(image, profile)) {
            analysis.supportLine = line->position;
            analysis.confidence = line->confidence;
        }
        m_result.frames.append(analysis);
        // The union starts empty (zero width) at job start, so the first frame's rectangle is
        // taken as it is.
        if (m_result.rect.width() <= 0 || m_result.rect.height() <= 0)
            m_result.rect = analysis.rect;
        else
            m_result.rect = m_result.rect.united(analysis.rect);
        // Moves to the next file straight after the first frame, without waiting for end of media.
        advanceLater(ticket);
    }

    // Support line reaching here means no first frame advanced the file, so it always fails the
    // file. The envelope needs frames, no dropped frame, and a timeline read through to the
    // player's duration.
    void endOfFile(quint64 ticket)
    {
        if (ticket != m_ticket)
            return;
        const qint64 duration = m_player ? m_player->duration() : 0;
        const bool complete = !supportLine() && m_frameCount > 0 && !m_delivery->framesCoalesced()
            && m_timeline.readThrough(duration);
        if (complete)
            advance();
        else
            laterFinish(ticket);
    }

    // If the files' identity changed while decoding, or the envelope failed or has an invalid
    // rectangle, an empty result is posted, which the owner treats as failure.
    void finish(bool ok)
    {
        std::optional<Analysis> result;
        if (ok && AnimationVisibleBounds::fileIdentity(m_job.paths) == m_job.identity) {
            if (supportLine()) {
                result = m_result;
                result->complete = true;
            } else if (!m_envelope.failed && AnimationVisibleBounds::validRect(m_envelope.rect)) {
                result = Analysis{m_envelope.rect, {}, true};
            }
        }
        teardown();
        m_gate->post(m_job, result);
    }

    std::shared_ptr<CompletionGate> m_gate;
    Job m_job;
    MixedVideoEnvelope m_envelope;
    Analysis m_result;
    QMediaPlayer *m_player = nullptr;
    QVideoSink *m_sink = nullptr;
    QTimer *m_watchdog = nullptr;
    std::unique_ptr<VideoFrameDelivery> m_delivery;
    int m_fileIndex = 0;
    int m_attempt = 0;
    int m_frameCount = 0;
    EnvelopeFrameTimeline m_timeline;
    quint64 m_ticket = 0;
    // Read by the tests from the owner thread.
    std::atomic_int m_framesHandled{0};
    std::atomic_int m_framesAfterCancel{0};
};

} // namespace

// jobs holds one job per id; current is the copy handed to the worker, or empty when none is
// running.
struct AnimationVisibleBounds::Private
{
    QString cacheDirectory;
    QHash<QString, Job> jobs;
    std::optional<Job> current;
    quint64 serial = 0;
    std::unique_ptr<QThread> worker = std::make_unique<QThread>();
    Reader *reader = nullptr;
    std::shared_ptr<CompletionGate> gate = std::make_shared<CompletionGate>();
    int shutdownWaitMs = ShutdownWaitMs;
};

AnimationVisibleBounds::AnimationVisibleBounds(const QString &cacheDirectory, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->cacheDirectory = cacheDirectory;
    d->gate->owner = this;
    // Runs on the owner's thread through the gate's queued call.
    d->gate->complete = [this](const Job &job, const std::optional<Analysis> &result) {
        completed(job.serial, job.id, result);
    };
}

AnimationVisibleBounds::~AnimationVisibleBounds()
{
    // Closing the gate first means no result can be queued to this object once destruction starts.
    d->gate->close();
    if (!d->reader)
        return;
    if (d->current)
        d->current->cancelled->store(true);
    for (const Job &job : std::as_const(d->jobs))
        job.cancelled->store(true);

    // The reader is deleted on its own thread, which then ends. A clip that keeps the decoder
    // busy must not hold the program's shutdown: the wait is bounded and the worker left behind.
    auto done = std::make_shared<QSemaphore>();
    Reader *reader = d->reader;
    d->reader = nullptr;
    const bool posted = QMetaObject::invokeMethod(
        reader,
        [reader, done] {
            delete reader;
            QThread::currentThread()->quit();
            done->release();
        },
        Qt::QueuedConnection);
    const int waitMs = d->shutdownWaitMs;
    // Each wait may take up to waitMs, so shutdown can block for twice that.
    const bool stopped = posted && done->tryAcquire(1, waitMs) && d->worker->wait(waitMs);
    if (!stopped) {
        qCWarning(mediaLog()).noquote() << eventLine(QStringLiteral("visible_bounds_shutdown_timeout"),
                                                    QJsonObject{{QStringLiteral("wait_ms"), waitMs}});
        // Still running: leaving it is safer than destroying a running thread.
        std::lock_guard lock(abandonedMutex);
        abandonedWorkers().push_back(d->worker.release());
    }
}

// Returns straight away with whatever is known, which is an empty Analysis while decoding. Asking
// again with the same id and cache key returns the stored result without restarting; a different
// key cancels the old job. At MaxJobs nothing is queued.
AnimationVisibleBounds::Analysis AnimationVisibleBounds::requestAnalysis(const QString &id, const QByteArray &key,
                                                                         const QStringList &paths, Policy policy)
{
    const QByteArray identity = fileIdentity(paths);
    if (id.isEmpty() || key.isEmpty() || identity.isEmpty()) {
        cancel(id);
        return Analysis();
    }
    const QByteArray cache = cacheKey(policy, key, identity);
    if (const auto it = d->jobs.constFind(id); it != d->jobs.cend() && it->cacheKey == cache)
        return it->analysis;
    cancel(id);
    if (d->jobs.size() >= MaxJobs)
        return Analysis();

    Job job;
    job.id = id;
    job.cacheKey = cache;
    job.identity = identity;
    job.paths = paths;
    job.policy = policy;
    job.serial = ++d->serial;
    // A cache file hit stores the job as finished, so no decoding happens.
    if (const auto cached = readCacheFile(d->cacheDirectory, cache, policy, int(paths.size()))) {
        job.analysis = *cached;
        job.analysis.complete = true;
        job.pending = false;
    }
    d->jobs.insert(id, job);
    startNext();
    return job.analysis;
}

QRectF AnimationVisibleBounds::request(const QString &id, const QByteArray &key, const QStringList &paths,
                                       Policy policy)
{
    return requestAnalysis(id, key, paths, policy).rect;
}

// Stopping is queued to the worker, but current is cleared now, so the next job can start. A late
// completion for the cancelled serial is then ignored in completed.
void AnimationVisibleBounds::cancel(const QString &id)
{
    if (const auto it = d->jobs.find(id); it != d->jobs.end()) {
        it->cancelled->store(true);
        d->jobs.erase(it);
    }
    if (d->current && d->current->id == id) {
        d->current->cancelled->store(true);
        if (Reader *reader = d->reader)
            QMetaObject::invokeMethod(reader, [reader] { reader->stop(); }, Qt::QueuedConnection);
        d->current.reset();
    }
    startNext();
}

// Runs one job at a time and creates the reader and its thread on first need. The next pending job
// follows QHash iteration order, which is unspecified.
void AnimationVisibleBounds::startNext()
{
    if (d->current)
        return;
    auto pending = std::find_if(d->jobs.begin(), d->jobs.end(), [](const Job &job) { return job.pending; });
    if (pending == d->jobs.end())
        return;
    if (!d->reader) {
        d->reader = new Reader(d->gate);
        d->reader->moveToThread(d->worker.get());
        d->worker->start(QThread::LowPriority);
    }
    pending->pending = false;
    d->current = *pending;
    Reader *reader = d->reader;
    const Job job = *pending;
    QMetaObject::invokeMethod(reader, [reader, job] { reader->start(job); }, Qt::QueuedConnection);
}

// On failure the job stays with pending false and an empty analysis. Later requests with the same
// key return that empty result, and decoding is not tried again until the job is cancelled or its
// key changes.
void AnimationVisibleBounds::completed(quint64 serial, const QString &id, const std::optional<Analysis> &result)
{
    if (!d->current || d->current->serial != serial)
        return;
    d->current.reset();
    const auto it = d->jobs.find(id);
    if (it != d->jobs.end() && it->serial == serial && result && fileIdentity(it->paths) == it->identity) {
        const QByteArray cache = it->cacheKey;
        const Policy policy = it->policy;
        // Every job sharing the cache key, under another id too, takes the result.
        for (Job &job : d->jobs) {
            if (job.cacheKey == cache) {
                job.analysis = *result;
                job.pending = false;
            }
        }
        writeCacheFile(d->cacheDirectory, cache, policy, *result);
    }
    startNext();
}

void VisibleBoundsTestAccess::setShutdownWait(AnimationVisibleBounds &service, int milliseconds)
{
    service.d->shutdownWaitMs = milliseconds;
}

bool VisibleBoundsTestAccess::busy(const AnimationVisibleBounds &service)
{
    return service.d->current
        || std::any_of(service.d->jobs.cbegin(), service.d->jobs.cend(), [](const Job &job) { return job.pending; });
}

int VisibleBoundsTestAccess::framesHandled(const AnimationVisibleBounds &service)
{
    const Reader *reader = service.d->reader;
    return reader ? reader->framesHandled() : 0;
}

int VisibleBoundsTestAccess::framesAfterCancel(const AnimationVisibleBounds &service)
{
    const Reader *reader = service.d->reader;
    return reader ? reader->framesAfterCancel() : 0;
}

// Queues a sleep on the worker thread, delaying its events by that long.
bool VisibleBoundsTestAccess::stallWorker(AnimationVisibleBounds &service, int milliseconds)
{
    Reader *reader = service.d->reader;
    return reader
        && QMetaObject::invokeMethod(
            reader, [milliseconds] { QThread::msleep(ulong(milliseconds)); }, Qt::QueuedConnection);
}

// Deletes each abandoned worker that ends within the wait, stopping at the first that does not and
// returning false.
bool VisibleBoundsTestAccess::waitForAbandonedWorkers(int milliseconds)
{
    std::lock_guard lock(abandonedMutex);
    std::vector<QThread *> &workers = abandonedWorkers();
    for (auto it = workers.begin(); it != workers.end();) {
        if (!(*it)->wait(milliseconds))
            return false;
        delete *it;
        it = workers.erase(it);
    }
    return true;
}
