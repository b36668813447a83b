/*
 * Test helpers for the local diagnostics recorder. FakeClock and FakeResources stand in for the
 * clocks and the resource sampler, and fakeHooks wires them into LocalDiagnostics::Hooks by
 * reference, so both must outlive any recorder built from those hooks. readLines and linesWhere
 * parse the part-*.log files of a run folder. ForwardScope swaps in a counting message handler, so
 * forwarded messages are counted through Forwarded::count instead of printed. LockHolder starts
 * the test binary again with --hold-lock, and holdLockMain is the child side that holds a
 * ProcessLockFile from another process until it is killed.
 */
#pragma once

// Helpers shared by the local diagnostics tests.

#include <foundation/LocalDiagnostics.h>
#include <foundation/ProcessLockFile.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <sys/stat.h>
#include <cstdio>
#include <memory>

namespace diagtest {

// Anchored at both ends, so a value matches only if it is exactly a UTC timestamp: four-digit
// year, seconds with three fractional digits, and a trailing Z.
inline const QRegularExpression utcTime(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"));

// Clocks the recorder reads, moved by the test.
struct FakeClock
{
    // Atomic, so reads through the hooks and writes by advanceSeconds do not race, whichever
    // threads they run on.
    std::atomic<qint64> monotonicNs{0};
    // Uptime starts at 5,000,000 ms and wall time at 1.8e12 ms, so both begin well above zero.
    std::atomic<qint64> uptimeMs{5'000'000};
    std::atomic<qint64> wallMs{1'800'000'000'000};

    // Moves all three clocks together. For example, 2 seconds adds 2,000,000,000 ns to monotonic
    // time and 2000 ms to both uptime and wall time, so the three never drift apart.
    void advanceSeconds(qint64 seconds)
    {
        monotonicNs += seconds * 1'000'000'000;
        uptimeMs += seconds * 1000;
        wallMs += seconds * 1000;
    }
};

// Resource samples handed to the recorder, set by the test.
struct FakeResources
{
    QMutex mutex;
    // The sample each resourceSample call returns. The mutex guards it and taken, because set may
    // run while the recorder samples.
    QJsonObject next{{"time", "t"}, {"handles", 10}, {"user", 5}, {"gdi", 5}, {"private_bytes", 1000.0},
                     {"working_bytes", 2000.0}, {"threads", 3}};
    int taken = 0;

    void set(const QString &key, double value)
    {
        QMutexLocker lock(&mutex);
        next.insert(key, value);
    }
};

// The lambdas capture clock and resources by reference. The writer interval defaults to 3,600,000
// ms, which is one hour.
inline LocalDiagnostics::Hooks fakeHooks(FakeClock &clock, FakeResources &resources, int writerIntervalMs = 3'600'000)
{
    LocalDiagnostics::Hooks hooks;
    hooks.monotonicNs = [&clock] { return clock.monotonicNs.load(); };
    hooks.uptimeMs = [&clock] { return clock.uptimeMs.load(); };
    hooks.wallClockMs = [&clock] { return clock.wallMs.load(); };
    // Every sample counts itself in taken and returns a copy of next under the lock, so a test can
    // see how often the recorder sampled.
    hooks.resourceSample = [&resources] {
        QMutexLocker lock(&resources.mutex);
        ++resources.taken;
        return resources.next;
    };
    hooks.writerIntervalMs = writerIntervalMs;
    return hooks;
}

// Uses lstat, so a symlink reports its own mode and not its target's. Only the permission bits are
// kept, and a path that cannot be stat'ed yields 0 from the zeroed struct.
inline mode_t modeOf(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

inline QJsonObject readObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Sorted by name, so readLines reads the parts in the lexical order of their file names.
inline QStringList partFiles(const QString &run)
{
    QStringList names = QDir(run).entryList({"part-*.log"}, QDir::Files, QDir::Name);
    for (QString &name : names)
        name = run + u'/' + name;
    return names;
}

// Every log line of a run, all parts in order, parsed.
inline QList<QJsonObject> readLines(const QString &run)
{
    QList<QJsonObject> lines;
    for (const QString &path : partFiles(run)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Empty pieces are skipped, such as the one after a final newline. A line that does not
        // parse still adds an empty object rather than being dropped.
        for (const QByteArray &raw : file.readAll().split('\n')) {
            if (!raw.isEmpty())
                lines << QJsonDocument::fromJson(raw).object();
        }
    }
    return lines;
}

// Compares the value as a string, so a key holding a number or bool only matches an empty value.
inline QList<QJsonObject> linesWhere(const QList<QJsonObject> &lines, const QString &key, const QString &value)
{
    QList<QJsonObject> found;
    for (const QJsonObject &line : lines) {
        if (line.value(key).toString() == value)
            found << line;
    }
    return found;
}

// Messages forwarded past the recorder, counted instead of printed.
struct Forwarded
{
    // Function-local statics give the static handler and ForwardScope one shared mutex and one
    // shared list.
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList &texts()
    {
        static QStringList t;
        return t;
    }
    // Ignores the message type and context and records only the text.
    static void handler(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        QMutexLocker lock(&mutex());
        texts() << text;
    }
    static int count(const QString &text)
    {
        QMutexLocker lock(&mutex());
        return static_cast<int>(texts().count(text));
    }
};

// Installs the counting handler as the one the recorder replaces; restores the test's own.
class ForwardScope
{
public:
    // Clears earlier texts first, so each scope counts only its own messages. The previous handler
    // is kept so the destructor can put it back.
    ForwardScope()
    {
        QMutexLocker lock(&Forwarded::mutex());
        Forwarded::texts().clear();
        m_previous = qInstallMessageHandler(&Forwarded::handler);
    }
    ~ForwardScope() { qInstallMessageHandler(m_previous); }

private:
    QtMessageHandler m_previous = nullptr;
};

// A child process of the test binary that holds a lock file until it is killed.
class LockHolder
{
public:
    // Waits up to 10 s for the child's first output. locked() is true only if that output starts
    // with "locked", so "failed" or a timeout leaves it false.
    explicit LockHolder(const QString &path)
    {
        m_process.setProgram(QCoreApplication::applicationFilePath());
        m_process.setArguments({"--hold-lock", path});
        m_process.start();
        if (m_process.waitForReadyRead(10000))
            m_locked = m_process.readAll().startsWith("locked");
    }
    ~LockHolder() { kill(); }
    bool locked() const { return m_locked; }
    // Kills only a running child and waits up to 10 s for it to end. The destructor calls this, so
    // the child never outlives the holder.
    void kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

private:
    QProcess m_process;
    bool m_locked = false;
};

// Child mode: lock the file, report, then wait until killed.
inline int holdLockMain(const char *path)
{
    // On failure it prints "failed" and exits with 2. On success it flushes "locked" at once, so
    // the parent's waitForReadyRead sees it. The endless sleep keeps the lock held until the
    // parent kills the process.
    ProcessLockFile lock(QString::fromLocal8Bit(path));
    if (!lock.tryLock()) {
        std::puts("failed");
        return 2;
    }
    std::puts("locked");
    std::fflush(stdout);
    for (;;)
        QThread::sleep(60);
}

} // namespace diagtest
