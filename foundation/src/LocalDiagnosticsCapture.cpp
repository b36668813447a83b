/*
 * Routes every Qt log message through one process-wide handler into the active recorder. The
 * recorder turns each message into one JSON line, folds repeated warnings into summaries, and
 * either queues the line or writes it at once to size-capped part files in the run directory. The
 * handler takes handlerMutex and then the recorder's mutex. The writer thread wakes on an interval
 * or on stop, drains the queue, writes pending summaries, prune refusals and a dropped-message
 * count, then refreshes evidence. Each message that is not lost or suppressed is forwarded to the
 * previous handler, or to stderr.
 */
#include "LocalDiagnosticsImpl.h"

#include "DiagnosticsFiles.h"
#include "DiagnosticsPruning.h"

#include <foundation/DiagnosticLog.h>

#include <QCryptographicHash>
#include <QJsonDocument>

#include <cstdio>
#include <utility>

using namespace diagnostics_files;
using local_diagnostics::lifecycleCategory;
using local_diagnostics::storageCategory;

namespace {

// Most distinct repeat keys kept at once; at the limit the entry seen first is summarised and
// evicted to make room.
constexpr int repeatTableLimit = 128;

// Any type other than the four named ones, QtFatalMsg included, becomes "fatal".
QLatin1StringView levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QLatin1StringView("debug");
    case QtInfoMsg:
        return QLatin1StringView("info");
    case QtWarningMsg:
        return QLatin1StringView("warning");
    case QtCriticalMsg:
        return QLatin1StringView("critical");
    default:
        return QLatin1StringView("fatal");
    }
}

// Formats the message with Qt's configured pattern in the local 8-bit encoding and flushes stderr
// at once, so the text survives a crash right after.
void printFallback(QtMsgType type, const QMessageLogContext &context, const QString &sanitized)
{
    const QByteArray text = qFormatLogMessage(type, context, sanitized).toLocal8Bit();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The message as a JSON object when it is one (structured event lines are).
QJsonObject parseStructured(const QString &text)
{
    // A cheap pre-check: only text whose first non-blank character is '{' reaches the JSON parser.
    // Example: "  {...}" is parsed, while "x {}" returns empty at once.
    for (const QChar c : text) {
        if (c == u'{')
            break;
        if (!c.isSpace())
            return {};
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Arrays, scalars and malformed JSON all give an empty object, which callers treat as not
    // structured.
    return error.error == QJsonParseError::NoError && doc.isObject() ? doc.object() : QJsonObject{};
}

} // namespace

void LocalDiagnostics::Impl::messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Waiting here would deadlock on a mutex this thread already holds; such a message is also not
    // forwarded or printed.
    if (local_diagnostics::handlingFlag())
        return; // logged from inside the handler or under a recorder's lock: lost
    // The flag stays set until return, so anything logged by sanitize, the observer or the
    // forwarded handler below is dropped by the check above.
    local_diagnostics::HandlingScope scope;

    // The sanitised text feeds the file line, the observer and forwarding; the raw text is used
    // only for JSON parsing and the repeat key.
    const QString sanitized = DiagnosticLog::sanitize(text);
    QtMessageHandler forward = nullptr;
    {
        std::unique_lock handlerLock(handlerMutex);
        Impl *d = active;
        // The handler lock is released before printing, so stderr output never blocks other
        // threads logging.
        if (!d) {
            handlerLock.unlock();
            printFallback(type, context, sanitized);
            return;
        }
        // Copied under the lock and called after both locks are released.
        forward = d->previousHandler;
        const QJsonObject structured = parseStructured(text);
        const QJsonValue event = structured.value(QLatin1StringView("event"));
        const QString eventName = event.isString() ? event.toString() : QString();
        // Phase starts ("*_begin") and "quit_requested" are written and flushed at once like
        // warnings, so they are on disk if the process dies in that phase.
        const bool important =
            eventName.endsWith(QLatin1StringView("_begin")) || eventName == QLatin1StringView("quit_requested");
        const QString category = context.category ? QString::fromUtf8(context.category) : QString();

        std::lock_guard recorderLock(d->mutex);
        // Built before the repeat check because suppressRepeat stores this line as the first
        // record of a new entry.
        const QByteArray line = d->record(type, category, sanitized);
        // Events are remembered for evidence even when the line is then suppressed as a repeat.
        if (!structured.isEmpty())
            d->rememberMessage(category, structured);
        // A suppressed repeat skips the observer, the file and forwarding alike.
        if (d->suppressRepeat(type, context, text, line)) {
            d->flushPart(); // an expired summary may have been written
            return;
        }
        // The observer runs with the recorder mutex held; anything it logs is dropped by the
        // handling flag.
        if (d->observer)
            d->observer(type, category, sanitized);
        if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg || important) {
            // Queued lines go first so the file keeps message order; a fatal message also
            // summarises every pending repeat, not only the expired ones.
            d->drain(type == QtFatalMsg);
            d->write(line);
            d->flushPart();
        } else if (d->queue.size() >= static_cast<size_t>(d->limits.queueLimit)) {
            ++d->dropped;
        } else {
            d->queue.push_back(line);
        }
    }
    if (forward)
        forward(type, context, sanitized);
    else
        printFallback(type, context, sanitized);
}

namespace {

// Text that a compact JSON document writes as it is, between its quotes.
bool isPlainJsonText(QStringView text)
{
    // Rejects exactly what JSON would escape or encode: control characters, non-ASCII, quote and
    // backslash. Example: a tab or 'é' fails.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u >= 0x7f || u == u'"' || u == u'\\')
            return false;
    }
    return true;
}

// Appends "key":"value" with no escaping; each UTF-16 unit is narrowed to one byte, which is
// lossless only for text that passed isPlainJsonText.
void appendMember(QByteArray &line, QLatin1StringView key, QStringView value)
{
    line += '"';
    line += QByteArrayView(key.data(), key.size());
    line += "\":\"";
    for (const QChar c : value)
        line += static_cast<char>(c.unicode());
    line += '"';
}

void appendMember(QByteArray &line, QLatin1StringView key, QLatin1StringView value)
{
    appendMember(line, key, QString(value));
}

} // namespace

// The category is cut to 128 characters before sanitising. The fast path also needs runId to be a
// string; any other value takes the document path.
QByteArray LocalDiagnostics::Impl::record(QtMsgType type, const QString &category,
                                          const QString &sanitizedMessage) const
{
    // Most lines are plain ASCII: written straight, as the JSON writer below would write them
    // (members in key order), without building a document for each message.
    const QString cleanCategory = DiagnosticLog::sanitize(category.left(128));
    const QString runIdText = runId.toString();
    // Hex digits only, so it needs no check below.
    const QString thread = QString::number(currentThreadId(), 16);
    const QString time = utcNow();
    if (runId.isString() && isPlainJsonText(cleanCategory) && isPlainJsonText(sanitizedMessage)
        && isPlainJsonText(runIdText) && isPlainJsonText(time)) {
        QByteArray line;
        line.reserve(96 + cleanCategory.size() + sanitizedMessage.size() + runIdText.size());
        line += '{';
        appendMember(line, QLatin1StringView("category"), cleanCategory);
        line += ',';
        appendMember(line, QLatin1StringView("level"), levelName(type));
        line += ',';
        appendMember(line, QLatin1StringView("message"), sanitizedMessage);
        line += ',';
        appendMember(line, QLatin1StringView("run_id"), runIdText);
        line += ',';
        appendMember(line, QLatin1StringView("thread"), thread);
        line += ',';
        appendMember(line, QLatin1StringView("time"), time);
        line += "}\n";
        return line;
    }
    // The document writer escapes the text and orders members by key, which is why the fast path
    // writes its members alphabetically.
    const QJsonObject line{
        {QStringLiteral("category"), cleanCategory},
        {QStringLiteral("level"), levelName(type)},
        {QStringLiteral("message"), sanitizedMessage},
        {QStringLiteral("run_id"), runId},
        {QStringLiteral("thread"), thread},
        {QStringLiteral("time"), time},
    };
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

// Rotates to a new part when the line would push the current one past maxPartBytes. Example with
// maxPartBytes 1000: partSize 950 and a 60-byte line open a new part first; a line over 1000 bytes
// can never fit and is counted as dropped.
void LocalDiagnostics::Impl::write(const QByteArray &line)
{
    if (writeFailed)
        return;
    if (line.size() > limits.maxPartBytes) {
        ++dropped;
        return;
    }
    if (!part.isOpen() || partSize + line.size() > limits.maxPartBytes) {
        if (!openPart())
            return;
    }
    const qint64 written = part.write(line);
    // A short write is not retried; partSize counts only bytes actually written.
    if (written != line.size()) {
        failure();
        return;
    }
    partSize += written;
}

bool LocalDiagnostics::Impl::openPart()
{
    part.close();
    // Six zero-padded digits, e.g. part-000000.log then part-000001.log, so names sort in write
    // order; the counter advances even when the open fails.
    const QString path = runDirectory + QStringLiteral("/part-%1.log").arg(partCounter++, 6, 10, QChar(u'0'));
    part.setFileName(path);
    // NewOnly refuses an existing file rather than reusing it; permissions are owner read and
    // write only.
    if (!part.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        failure();
        return false;
    }
    partSize = 0;
    // Refusals are collected here and logged later by drain as storage warnings.
    pruneRefusals += diagnostics_pruning::prune({root, runDirectory, path, limits.maxRuns, limits.retentionDays});
    return true;
}

void LocalDiagnostics::Impl::flushPart()
{
    if (part.isOpen() && !part.flush())
        failure();
}

// Called with the recorder mutex held; when final is set, every pending repeat is summarised, not
// only the expired ones.
void LocalDiagnostics::Impl::drain(bool final)
{
    while (!queue.empty()) {
        write(queue.front());
        queue.pop_front();
    }
    flushRepeats(final);
    // Taken first: writing them may open a new part, which prunes again.
    for (const QString &refusal : std::exchange(pruneRefusals, QStringList()))
        write(record(QtWarningMsg, storageCategory, DiagnosticLog::sanitize(refusal)));
    // Reset before writing so the reported count is exact; a line dropped during this write waits
    // for the next drain.
    if (dropped != 0) {
        const qint64 count = dropped;
        dropped = 0;
        write(record(QtWarningMsg, lifecycleCategory, QStringLiteral("dropped_messages=%1").arg(count)));
    }
    flushPart();
}

// The key is a SHA-256 over type, category, file, line, thread and raw text, each length-prefixed
// so field boundaries cannot shift: "ab"+"c" and "a"+"bc" hash differently.
bool LocalDiagnostics::Impl::suppressRepeat(QtMsgType type, const QMessageLogContext &context, const QString &text,
                                            const QByteArray &line)
{
    if (type != QtWarningMsg && type != QtCriticalMsg)
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    auto feed = [&hash](const QByteArray &partBytes) {
        hash.addData(QByteArray::number(partBytes.size()));
        hash.addData(QByteArrayView(":"));
        hash.addData(partBytes);
    };
    // The same text as warning and as critical gives two separate entries.
    feed(QByteArray::number(type == QtWarningMsg ? 1 : 2));
    feed(context.category ? QByteArray(context.category) : QByteArrayLiteral("default"));
    feed(context.file ? QByteArray(context.file) : QByteArray());
    feed(QByteArray::number(context.line));
    feed(QByteArray::number(currentThreadId()));
    feed(text.toUtf8());
    const QByteArray key = hash.result();

    // Expired entries are summarised before the lookup, so the window runs from first sight and a
    // later copy starts a fresh, written entry.
    flushRepeats(false);
    const auto found = repeats.find(key);
    if (found != repeats.end()) {
        ++found->count;
        found->lastAt = utcNow();
        return true;
    }
    // The scan for the smallest firstSeenNs is linear over at most 128 entries.
    if (repeats.size() >= repeatTableLimit) {
        auto oldest = repeats.begin();
        for (auto it = repeats.begin(); it != repeats.end(); ++it) {
            if (it->firstSeenNs < oldest->firstSeenNs)
                oldest = it;
        }
        writeRepeat(*oldest);
        repeats.erase(oldest);
    }
    RepeatedMessage entry;
    // count starts at 0 and counts only suppressed copies; the first copy is written normally.
    entry.firstRecord = QJsonDocument::fromJson(line).object();
    entry.lastAt = entry.firstRecord.value(QLatin1StringView("time")).toString();
    entry.firstSeenNs = hooks.monotonicNs();
    repeats.insert(key, entry);
    return false;
}

// With repeatWindowMs 5000, the window is 5,000,000,000 ns from first sight.
void LocalDiagnostics::Impl::flushRepeats(bool all)
{
    if (repeats.isEmpty())
        return;
    const qint64 now = hooks.monotonicNs();
    const qint64 window = static_cast<qint64>(limits.repeatWindowMs) * 1000000;
    for (auto it = repeats.begin(); it != repeats.end();) {
        if (all || now - it->firstSeenNs >= window) {
            writeRepeat(*it);
            it = repeats.erase(it);
        } else {
            ++it;
        }
    }
}

void LocalDiagnostics::Impl::writeRepeat(const RepeatedMessage &entry)
{
    // A message that never repeated was already written as a normal line, so it needs no summary.
    if (entry.count == 0)
        return;
    // time is replaced with now, and the first copy's time is kept as first_at.
    QJsonObject summary = entry.firstRecord;
    summary.insert(QStringLiteral("event"), QStringLiteral("log_repeated"));
    summary.insert(QStringLiteral("first_at"), entry.firstRecord.value(QLatin1StringView("time")));
    summary.insert(QStringLiteral("last_at"), entry.lastAt);
    summary.insert(QStringLiteral("time"), utcNow());
    summary.insert(QStringLiteral("repeat_count"), static_cast<double>(entry.count));
    write(QJsonDocument(summary).toJson(QJsonDocument::Compact) + '\n');
}

// Holds the recorder mutex except while waiting; a stop request still gets one last drain and
// evidence refresh before the loop exits.
void LocalDiagnostics::Impl::writerLoop()
{
    local_diagnostics::HandlingScope scope; // this thread logs nothing of its own
    std::unique_lock lock(mutex);
    const auto interval = std::chrono::milliseconds(hooks.writerIntervalMs);
    for (;;) {
        const auto deadline = std::chrono::steady_clock::now() + interval;
        wake.wait_until(lock, deadline, [this] { return stopRequested; });
        drain(false);
        refreshEvidence(false);
        if (stopRequested)
            break;
    }
}
