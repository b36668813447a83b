/*
 * Keeps small JSON evidence files in the run directory beside the log parts: recent structured
 * events, a last-alive heartbeat with a clock check, rolling resource samples and an optional
 * capture status. The message handler feeds events through rememberMessage under the recorder
 * mutex. The writer thread calls refreshEvidence after each drain, and each file is saved only
 * when it is due. A failed save is reported once, as a warning line in the log.
 */
#include "LocalDiagnosticsImpl.h"

#include "DiagnosticsFiles.h"

#include <foundation/DiagnosticEvidence.h>
#include <foundation/DiagnosticLog.h>
#include <foundation/ProcessResourceSnapshot.h>

#include <QDateTime>
#include <QJsonDocument>

#include <cstdlib>

using namespace diagnostics_files;
using local_diagnostics::lifecycleCategory;

namespace {

constexpr int recentEventLimit = 128;
// Byte budget for the serialised events object, 48 KiB; the oldest events are dropped to stay
// under it.
constexpr qsizetype recentEventBytesLimit = 49152;
constexpr int sampleLimit = 32;
constexpr qint64 second = 1000000000;
// Saves happen only once more than this has passed, so at most about once a second.
constexpr qint64 eventSaveSpacingNs = 999999999;
constexpr qint64 heartbeatIntervalNs = 30 * second;
// How long sampling stays at 10 s after an elevated sample.
constexpr qint64 fastSamplingNs = 180 * second;
// Allowed drift in ms between wall-clock and uptime progress.
constexpr qint64 clockToleranceMs = 5000;

const QString eventsFile = QStringLiteral("recent-events.json");
const QString aliveFile = QStringLiteral("last-alive.json");
const QString resourcesFile = QStringLiteral("resources.json");
const QString captureFile = QStringLiteral("capture-status.json");

// Only these categories feed recent events; others are still logged.
bool isRememberedCategory(const QString &category)
{
    static const QStringList categories{QStringLiteral("qml"),
                                        QStringLiteral("js"),
                                        QStringLiteral("quillorin.media"),
                                        QStringLiteral("quillorin.interaction"),
                                        QStringLiteral("quillorin.lifecycle"),
                                        QStringLiteral("quillorin.storage")};
    return categories.contains(category);
}

// "^[A-Za-z0-9_.:-]{1,80}$"
bool isCode(const QString &text)
{
    // Example: "media:open-1" passes, while "a b" or an 81-character string fails.
    if (text.isEmpty() || text.size() > 80)
        return false;
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'
               || u == u'.' || u == u':' || u == u'-';
    });
}

qsizetype compactBytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).size();
}

} // namespace

// Per-frame events are skipped so they cannot push everything else out of the bounded list.
void LocalDiagnostics::Impl::rememberMessage(const QString &category, const QJsonObject &message)
{
    if (!isRememberedCategory(category))
        return;
    const QJsonValue eventValue = message.value(QLatin1StringView("event"));
    if (!eventValue.isString())
        return;
    const QString name = eventValue.toString();
    if ((category == QLatin1StringView("qml") || category == QLatin1StringView("js"))
        && !name.startsWith(QLatin1StringView("media_")))
        return;
    if (name == QLatin1StringView("media_frame") || name == QLatin1StringView("video_frame"))
        return;

    static const QStringList keys{QStringLiteral("event"),  QStringLiteral("op_id"),
                                  QStringLiteral("generation"), QStringLiteral("playback_generation"),
                                  QStringLiteral("reason"), QStringLiteral("phase"),
                                  QStringLiteral("state")};
    QJsonObject event;
    for (const QString &key : keys) {
        const QJsonValue value = message.value(key);
        // Numbers and booleans are copied as they are; arrays, objects and null are left out.
        if (value.isDouble() || value.isBool())
            event.insert(key, value);
        else if (value.isString()) {
            // The same sanitising as the log line itself: a code that is a phone number or a
            // credential never reaches the file.
            const QString text = DiagnosticLog::sanitize(value.toString());
            // A value that is not a short code becomes a placeholder, so the key's presence still
            // shows.
            event.insert(key, isCode(text) ? QJsonValue(text) : QJsonValue(QStringLiteral("<redacted>")));
        }
    }
    event.insert(QStringLiteral("category"), category);
    rememberEvent(std::move(event));
}

void LocalDiagnostics::Impl::rememberEvent(QJsonObject event)
{
    event.insert(QStringLiteral("time"), utcNow());
    // The two lists are kept parallel, so both drop their first entry together.
    if (recentEvents.size() >= recentEventLimit) {
        recentEvents.removeFirst();
        recentEventBytes.removeFirst();
    }
    recentEvents.append(event);
    recentEventBytes.append(compactBytes(event));
    eventsChanged = true;
    // {"events":[e1,e2,...]}: 11 bytes before the list, 2 after, commas between events.
    qsizetype total = 13;
    for (const qsizetype bytes : recentEventBytes)
        total += bytes;
    total += std::max<qsizetype>(0, recentEventBytes.size() - 1);
    // Example: three 20,000-byte events give 13+60000+2 = 60015 > 49152, so the oldest goes,
    // leaving 13+40000+1 = 40014.
    while (total > recentEventBytesLimit && !recentEvents.isEmpty()) {
        total -= recentEventBytes.takeFirst() + (recentEventBytes.isEmpty() ? 0 : 1);
        recentEvents.removeFirst();
    }
}

void LocalDiagnostics::Impl::evidenceFailure()
{
    // Repeated save failures produce only one log line per recorder.
    if (evidenceFailureLogged)
        return;
    evidenceFailureLogged = true;
    write(record(QtWarningMsg, lifecycleCategory, QStringLiteral("diagnostic_evidence_write_failed")));
    flushPart();
}

void LocalDiagnostics::Impl::writeCaptureStatus()
{
    QJsonObject status = probe();
    status.insert(QStringLiteral("checked_at"), utcNow());
    if (!DiagnosticEvidence::save(runDirectory, captureFile, status))
        evidenceFailure();
}

// final forces the events file and heartbeat regardless of their timers; a resource sample still
// waits for its own due time.
void LocalDiagnostics::Impl::refreshEvidence(bool final)
{
    if (!isAvailable)
        return;
    const qint64 t = hooks.monotonicNs();

    // eventsChanged is cleared even when the save fails, so the next save waits for a new event.
    if (eventsChanged && (final || !eventsSavedOnce || t - eventsSavedNs > eventSaveSpacingNs)) {
        const QJsonObject file{{QStringLiteral("schema"), 1}, {QStringLiteral("events"), recentEvents}};
        if (!DiagnosticEvidence::save(runDirectory, eventsFile, file))
            evidenceFailure();
        eventsChanged = false;
        eventsSavedOnce = true;
        eventsSavedNs = t;
    }

    if (final || t >= heartbeatDueNs) {
        const qint64 tick = hooks.uptimeMs();
        const qint64 wall = hooks.wallClockMs();
        // Both clocks should advance equally since start. A backwards uptime or a gap over 5 s,
        // e.g. wall +70,000 ms against uptime +60,000 ms, marks the clock unreliable for the rest
        // of the run.
        if (clockReliable
            && (tick < startTickMs || std::llabs((wall - startWallMs) - (tick - startTickMs)) > clockToleranceMs))
            clockReliable = false;
        const QJsonObject alive{
            {QStringLiteral("schema"), 1},
            {QStringLiteral("observed_at"),
             QDateTime::fromMSecsSinceEpoch(wall, Qt::UTC).toString(Qt::ISODateWithMs)},
            {QStringLiteral("uptime_ms"), static_cast<double>(tick)},
            {QStringLiteral("clock_reliable"), clockReliable},
        };
        if (!DiagnosticEvidence::save(runDirectory, aliveFile, alive))
            evidenceFailure();
        heartbeatDueNs = t + heartbeatIntervalNs;
    }

    if (t >= sampleDueNs) {
        QJsonObject sample = hooks.resourceSample ? hooks.resourceSample() : ProcessResourceSnapshot::collect();
        const QJsonObject previous = samples.isEmpty() ? QJsonObject{} : samples.last().toObject();
        // Matches the spacing set for the next sample below: 10 s inside the fast window, else 60
        // s.
        int interval = 60;
        if (ProcessResourceSnapshot::elevated(sample, previous)) {
            fastSamplingUntilNs = t + fastSamplingNs;
            interval = 10;
        } else if (t < fastSamplingUntilNs) {
            interval = 10;
        }
        sample.insert(QStringLiteral("interval_seconds"), interval);
        if (samples.size() >= sampleLimit)
            samples.removeFirst();
        samples.append(sample);
        const QJsonObject file{{QStringLiteral("schema"), 1}, {QStringLiteral("samples"), samples}};
        if (!DiagnosticEvidence::save(runDirectory, resourcesFile, file))
            evidenceFailure();
        // Each sample also goes straight into the log as an info line, bypassing the queue.
        write(record(QtInfoMsg, QStringLiteral("quillorin.resources"),
                     QString::fromUtf8(QJsonDocument(sample).toJson(QJsonDocument::Compact))));
        flushPart();
        // Capture status follows the sampling schedule and only when a probe is set.
        if (probe)
            writeCaptureStatus();
        sampleDueNs = t + (t < fastSamplingUntilNs ? 10 : 60) * second;
    }
}
