#include <platform/InstanceLockFile.h>
#include <platform/WindowsSingleInstance.h>

#include "ChildProcessFiles.h"
#include "DamagedFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <optional>

#include <climits>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A file system that cannot lock at all, as some network mounts are: while set, flock on a file
// below this folder fails with this error.
QByteArray g_noLockFolder;
int g_noLockError = 0;

} // namespace

// Stands in for the C library's flock in this test program: every other call goes to the kernel.
extern "C" int flock(int fd, int operation) noexcept
{
    if (g_noLockError != 0) {
        char target[PATH_MAX];
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        if (length > 0 && QByteArray(target, length).startsWith(g_noLockFolder + '/')) {
            errno = g_noLockError;
            return -1;
        }
    }
    return int(::syscall(SYS_flock, fd, operation));
}

namespace {

// flock fails with error below folder while the scope lasts.
class NoLocksBelow
{
public:
    NoLocksBelow(const QString &folder, int error)
    {
        g_noLockFolder = QFile::encodeName(folder);
        g_noLockError = error;
    }
    ~NoLocksBelow() { g_noLockError = 0; }
    NoLocksBelow(const NoLocksBelow &) = delete;
    NoLocksBelow &operator=(const NoLocksBelow &) = delete;
};

const WindowsSingleInstance::Identity TestIdentity{QStringLiteral("Local\\Test.Instance"),
                                                  QStringLiteral("Test.Activation")};

bool connectOnce(const QString &path, const QByteArray &payload)
{
    QLocalSocket socket;
    socket.connectToServer(path, QIODevice::WriteOnly);
    if (!socket.waitForConnected(1000))
        return false;
    if (!payload.isEmpty()) {
        socket.write(payload);
        socket.waitForBytesWritten(1000);
    }
    socket.disconnectFromServer();
    return true;
}

// Generous bounds: the helpers start under ASan on a busy machine. The waits end as soon as the
// awaited output or exit arrives; the bounds only decide when to give up.
constexpr int ProcessBoundMs = 90000;
// Helpers that must stay primary hold until the test kills them.
const QString HoldUntilKilled = QStringLiteral("600000");

QByteArray readLine(QProcess &process, int timeoutMs = ProcessBoundMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!process.canReadLine() && timer.elapsed() < timeoutMs)
        if (!process.waitForReadyRead(int(qMax<qint64>(1, timeoutMs - timer.elapsed())))
            && process.state() != QProcess::Running)
            break;
    return process.readLine().trimmed();
}

// Another user's folder mounted over this user's short-name folder in /tmp, as if that user had
// made it first, in a mount namespace of this thread's own (root only); the temporary folder is
// /tmp meanwhile. Undone when the scope ends.
class ForeignShortNameFolder
{
public:
    explicit ForeignShortNameFolder(const QString &foreign)
        : m_own(QFile::encodeName(QStringLiteral("/tmp/quillorin-%1").arg(::getuid())))
        , m_temporary(qgetenv("TMPDIR"))
    {
        const QByteArray folder = QFile::encodeName(foreign);
        QDir().mkpath(QFile::decodeName(m_own));
        m_mounted = ::geteuid() == 0 && ::chown(folder.constData(), 65534, 65534) == 0 && ::unshare(CLONE_NEWNS) == 0
                    && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                    && ::mount(folder.constData(), m_own.constData(), nullptr, MS_BIND, nullptr) == 0;
        qputenv("TMPDIR", "/tmp");
    }
    ~ForeignShortNameFolder()
    {
        if (m_mounted)
            ::umount2(m_own.constData(), MNT_DETACH);
        qputenv("TMPDIR", m_temporary);
    }
    ForeignShortNameFolder(const ForeignShortNameFolder &) = delete;
    ForeignShortNameFolder &operator=(const ForeignShortNameFolder &) = delete;
    bool mounted() const { return m_mounted; }

private:
    QByteArray m_own;
    QByteArray m_temporary;
    bool m_mounted = false;
};

// The start's environment for the scope: with the private runtime folder given, or without one
// (as su, cron or ssh without a login session start it) when it is empty.
class RuntimeFolder
{
public:
    explicit RuntimeFolder(const QString &runtime)
        : m_saved(qgetenv("XDG_RUNTIME_DIR"))
    {
        if (runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
    ~RuntimeFolder() { qputenv("XDG_RUNTIME_DIR", m_saved); }
    RuntimeFolder(const RuntimeFolder &) = delete;
    RuntimeFolder &operator=(const RuntimeFolder &) = delete;

private:
    QByteArray m_saved;
};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

    QTemporaryDir m_runtime;

    void startHelper(QProcess &process, QStringList args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(SINGLE_INSTANCE_HELPER), args);
        QVERIFY(process.waitForStarted());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        ::chmod(QFile::encodeName(m_runtime.path()).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        QCOMPARE(WindowsSingleInstance::runtimeDirectory(), m_runtime.path());
    }

    void runtimeDirectoryMustBePrivate_data()
    {
        QTest::addColumn<QString>("runtime");
        QTest::newRow("unset") << QString();
        QTest::newRow("relative") << QStringLiteral("relative/dir");
        QTest::newRow("open to others") << QStringLiteral("open");
        QTest::newRow("symlink") << QStringLiteral("link");
    }

    void runtimeDirectoryMustBePrivate()
    {
        QFETCH(QString, runtime);
        QTemporaryDir data;
        const QString open = data.filePath(QStringLiteral("open"));
        QVERIFY(QDir().mkpath(open));
        ::chmod(QFile::encodeName(open).constData(), 0777);
        QVERIFY(QFile::link(m_runtime.path(), data.filePath(QStringLiteral("link"))));
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray savedData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.filePath(QStringLiteral("share"))));
        if (runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.contains(QLatin1Char('/')) ? runtime : data.filePath(runtime)));
        const QString chosen = WindowsSingleInstance::runtimeDirectory();
        qputenv("XDG_RUNTIME_DIR", saved);
        qputenv("XDG_DATA_HOME", savedData);
        QVERIFY2(chosen.startsWith(data.filePath(QStringLiteral("share/"))), qPrintable(chosen));
        QCOMPARE(QFileInfo(chosen).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup),
                 QFile::Permissions());
    }

    // Without a private runtime folder the lock and the socket live in the data root in use,
    // under its rule: a linked instance folder is never written or changed through (both take
    // short private names then), and a socket path past the limit takes a short private name
    // while the lock stays; where the short-name folder is another user's, the lock still holds
    // in the data root and only the activation is lost. Single instance holds in every case. The
    // lock is never written: one with another name (a file outside, or a second name given to the
    // held lock, as a hard-linked copy of the data root makes) is used as it is, never replaced.
    void fallbackInTheDataRoot_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::newRow("the data root in use") << QStringLiteral("plain");
        QTest::newRow("instance linked outside") << QStringLiteral("linked");
        QTest::newRow("socket path past the limit") << QStringLiteral("long");
        QTest::newRow("socket path past the limit, short-name folder taken") << QStringLiteral("long, taken");
        QTest::newRow("lock a hard link to a file outside") << QStringLiteral("hard link");
        QTest::newRow("held lock given a second name") << QStringLiteral("linked while held");
    }

    void fallbackInTheDataRoot()
    {
        QFETCH(QString, layout);
        QTemporaryDir dir;
        const bool taken = layout == QLatin1String("long, taken");
        const QString data = dir.filePath(layout.startsWith(QLatin1String("long")) ? QStringLiteral("data-") + QString(100, u'd')
                                                                                    : QStringLiteral("data"));
        std::optional<ForeignShortNameFolder> foreign;
        if (taken) {
            QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("foreign"))));
            foreign.emplace(dir.filePath(QStringLiteral("foreign")));
            if (!foreign->mounted())
                QSKIP("needs root for a private mount namespace");
        }
        const QString outside = dir.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside) && QDir().mkpath(data));
        QFile keep(outside + QStringLiteral("/keep"));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.write("the user's own");
        keep.close();
        QCOMPARE(::chmod(QFile::encodeName(outside).constData(), 0755), 0);
        if (layout == QLatin1String("linked"))
            QVERIFY(QFile::link(outside, data + QStringLiteral("/instance")));
        const QString plainLock = data + QStringLiteral("/instance/Fallback.Instance.lock");
        const bool hardLink = layout == QLatin1String("hard link");
        if (hardLink) {
            QVERIFY(QDir().mkpath(data + QStringLiteral("/instance")));
            QCOMPARE(::link(QFile::encodeName(keep.fileName()).constData(), QFile::encodeName(plainLock).constData()), 0);
        }
        const damaged::SettledDataRoot settled(data);
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_RUNTIME_DIR");
        const auto restore = qScopeGuard([runtime] { qputenv("XDG_RUNTIME_DIR", runtime); });

        const WindowsSingleInstance::Identity identity{QStringLiteral("Local\\Fallback.Instance"),
                                                       QStringLiteral("Fallback.Activation")};
        const WindowsSingleInstance::Location location = WindowsSingleInstance::locate(identity, data);
        WindowsSingleInstance first(identity, false, data);
        QVERIFY2(first.status() == WindowsSingleInstance::Primary, qPrintable(first.errorString()));
        QSignalSpy activated(&first, &WindowsSingleInstance::activationRequested);
        struct stat held {};
        if (layout == QLatin1String("linked while held")) {
            QCOMPARE(::stat(QFile::encodeName(plainLock).constData(), &held), 0);
            QCOMPARE(::link(QFile::encodeName(plainLock).constData(), QFile::encodeName(dir.filePath("copy.lock")).constData()), 0);
        }
        WindowsSingleInstance second(identity, true, data);
        QCOMPARE(second.status(), int(WindowsSingleInstance::ExistingInstance));
        QCOMPARE(first.hasActivationChannel(), !taken);
        QCOMPARE(second.existingInstanceNotified(), !taken);
        if (taken) {
            QCOMPARE(location.lockPath, plainLock);
            QVERIFY(location.socketPath.isEmpty());
            QVERIFY2(first.errorString().contains(QStringLiteral("Owned by another user: /tmp/quillorin-")),
                     qPrintable(first.errorString()));
            QTest::qWait(200);
            QCOMPARE(activated.count(), 0);
            return;
        }
        QTRY_COMPARE(activated.count(), 1);

        // Nothing outside was created, changed or had its permissions changed.
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("keep")});
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(outside).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0755));
        QVERIFY(QFileInfo(data + QStringLiteral("/instance")).isSymLink() == (layout == QLatin1String("linked")));
        QFile kept(keep.fileName());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("the user's own"));
        if (layout == QLatin1String("plain") || hardLink || layout == QLatin1String("linked while held")) {
            QCOMPARE(location.lockPath, plainLock);
            QCOMPARE(location.socketPath, data + QStringLiteral("/instance/Fallback.Activation"));
            struct stat lock {};
            QCOMPARE(::stat(QFile::encodeName(plainLock).constData(), &lock), 0);
            QCOMPARE(::stat(QFile::encodeName(keep.fileName()).constData(), &info), 0);
            // The file outside serves as the lock where it was planted, and keeps its bytes.
            QCOMPARE(lock.st_ino == info.st_ino, hardLink);
            QCOMPARE(qulonglong(info.st_nlink), hardLink ? 2ull : 1ull);
            if (layout == QLatin1String("linked while held")) {
                QCOMPARE(lock.st_ino, held.st_ino);
                QCOMPARE(qulonglong(lock.st_nlink), 2ull);
            }
            return;
        }
        // The lock stays in the data root unless its folder is linked; the socket takes a short
        // private name, one per user and data root, in a folder of this user's own.
        if (layout == QLatin1String("long"))
            QCOMPARE(location.lockPath, plainLock);
        else
            QCOMPARE(QFileInfo(location.lockPath).absolutePath(), QFileInfo(location.socketPath).absolutePath());
        QVERIFY(QFile::encodeName(location.socketPath).size() < 108);
        QVERIFY2(!location.socketPath.startsWith(data), qPrintable(location.socketPath));
        const QString folder = QFileInfo(location.socketPath).absolutePath();
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0);
        QVERIFY(WindowsSingleInstance::locate(identity, data + QStringLiteral("-other")).socketPath
                != location.socketPath);
    }

    // Every start holds its data root's lock, whatever its environment: a start with a private
    // runtime folder and one without meet on one data root, in either order, and the later
    // brings the first forward. Starts of one session meet as before, also on other data roots;
    // starts without a runtime folder on other data roots run side by side.
    void startsOfEveryEnvironmentMeetOnTheDataRoot_data()
    {
        QTest::addColumn<bool>("firstHasRuntime");
        QTest::addColumn<bool>("secondHasRuntime");
        QTest::addColumn<bool>("sameDataRoot");
        QTest::addColumn<int>("secondStatus");
        QTest::newRow("runtime folder, then none") << true << false << true << int(WindowsSingleInstance::ExistingInstance);
        QTest::newRow("none, then a runtime folder") << false << true << true << int(WindowsSingleInstance::ExistingInstance);
        QTest::newRow("one session, one data root") << true << true << true << int(WindowsSingleInstance::ExistingInstance);
        QTest::newRow("one session, other data roots") << true << true << false << int(WindowsSingleInstance::ExistingInstance);
        QTest::newRow("no runtime folder, other data roots") << false << false << false << int(WindowsSingleInstance::Primary);
    }

    void startsOfEveryEnvironmentMeetOnTheDataRoot()
    {
        QFETCH(bool, firstHasRuntime);
        QFETCH(bool, secondHasRuntime);
        QFETCH(bool, sameDataRoot);
        QFETCH(int, secondStatus);
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        const QString otherData = sameDataRoot ? data : dir.filePath(QStringLiteral("other"));
        const WindowsSingleInstance::Identity identity{QStringLiteral("Local\\Meet.Instance"),
                                                       QStringLiteral("Meet.Activation")};
        std::optional<RuntimeFolder> environment;
        environment.emplace(firstHasRuntime ? m_runtime.path() : QString());
        WindowsSingleInstance first(identity, false, data);
        QVERIFY2(first.status() == WindowsSingleInstance::Primary, qPrintable(first.errorString()));
        QVERIFY2(first.errorString().isEmpty(), qPrintable(first.errorString()));
        QSignalSpy activated(&first, &WindowsSingleInstance::activationRequested);
        QVERIFY(QFileInfo(data + QStringLiteral("/instance/Meet.Instance.lock")).isFile());

        environment.emplace(secondHasRuntime ? m_runtime.path() : QString());
        WindowsSingleInstance second(identity, true, otherData);
        QCOMPARE(second.status(), secondStatus);
        if (secondStatus == WindowsSingleInstance::Primary) {
            QVERIFY(second.hasActivationChannel());
            QVERIFY(!second.existingInstanceNotified());
            return;
        }
        QVERIFY(second.existingInstanceNotified());
        QTRY_COMPARE(activated.count(), 1);
        QVERIFY(first.takePendingActivation());
    }

    // Socket paths on both sides of the limit listen really has: each start listens, in the
    // runtime folder or the data root's folder where the path fits and under a short name in the
    // temporary folder where it does not, and a second start brings it forward.
    void socketPathsAroundTheLimit_data()
    {
        QTest::addColumn<bool>("inRuntime");
        QTest::addColumn<int>("bytes");
        for (const bool inRuntime : {false, true}) {
            for (const int bytes : {105, 106, 107, 108}) {
                QTest::addRow("%s, %d bytes", inRuntime ? "runtime folder" : "data root", bytes) << inRuntime << bytes;
            }
        }
    }

    void socketPathsAroundTheLimit()
    {
        QFETCH(bool, inRuntime);
        QFETCH(int, bytes);
        QTemporaryDir base(QStringLiteral("/tmp/si-XXXXXX"));
        QVERIFY(base.isValid());
        const WindowsSingleInstance::Identity identity{QStringLiteral("Local\\Edge.Instance"),
                                                       QStringLiteral("Quillorin.Hoverkin.Activation")};
        const QString tail = QStringLiteral("/Quillorin.Hoverkin.Activation");
        // The runtime folder or the data root, padded so that the socket's path has the bytes wanted.
        const QString suffix = inRuntime ? QString() : QStringLiteral("/instance");
        const QString stem = base.path() + QStringLiteral("/f");
        const QString owner = stem + QString(bytes - int(stem.size() + suffix.size() + tail.size()), u'f');
        const QString wanted = owner + suffix;
        QCOMPARE(QFile::encodeName(wanted + tail).size(), qsizetype(bytes));
        const QString data = inRuntime ? base.filePath(QStringLiteral("data")) : owner;
        if (inRuntime) {
            QVERIFY(QDir().mkpath(owner));
            QCOMPARE(::chmod(QFile::encodeName(owner).constData(), 0700), 0);
        }
        const RuntimeFolder environment(inRuntime ? owner : QString());
        const WindowsSingleInstance::Location location = WindowsSingleInstance::locate(identity, data);
        const QString socket = inRuntime ? location.sessionSocketPath : location.socketPath;
        QVERIFY2(!socket.isEmpty(), qPrintable(location.activationError + location.sessionActivationError));
        QCOMPARE(socket == wanted + tail, bytes <= 106);

        WindowsSingleInstance first(identity, false, data);
        QVERIFY2(first.status() == WindowsSingleInstance::Primary, qPrintable(first.errorString()));
        QVERIFY2(first.hasActivationChannel() && first.errorString().isEmpty(), qPrintable(first.errorString()));
        QSignalSpy activated(&first, &WindowsSingleInstance::activationRequested);
        QVERIFY(QFileInfo(socket).exists());
        WindowsSingleInstance second(identity, true, data);
        QCOMPARE(second.status(), int(WindowsSingleInstance::ExistingInstance));
        QVERIFY(second.existingInstanceNotified());
        QTRY_COMPARE(activated.count(), 1);
    }

    // A symbolic link planted at the lock path holds no lock and gives way to a lock file, its
    // target untouched. Where another start removed the link meanwhile and made and locked its own
    // lock file there, that file stays and its lock counts: this start finds it held.
    void plantedLinkAtTheLockPath_data()
    {
        QTest::addColumn<bool>("anotherStartMeanwhile");
        QTest::newRow("the link alone") << false;
        QTest::newRow("another start's lock in its place meanwhile") << true;
    }

    void plantedLinkAtTheLockPath()
    {
        QFETCH(bool, anotherStartMeanwhile);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("victim"));
        QVERIFY(writeFile(target, "keep"));
        const QString folder = dir.filePath(QStringLiteral("instance"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/Planted.lock");
        const QByteArray native = QFile::encodeName(path);
        QVERIFY(QFile::link(target, path));

        int otherFd = -1;
        const auto closeOther = qScopeGuard([&otherFd] {
            if (otherFd >= 0)
                ::close(otherFd);
        });
        const auto otherStart = [&] {
            QCOMPARE(::unlink(native.constData()), 0);
            otherFd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            QVERIFY(otherFd >= 0);
            QCOMPARE(::flock(otherFd, LOCK_EX | LOCK_NB), 0);
        };
        const pawsel::InstanceLockFile lock =
            pawsel::openInstanceLock(path, anotherStartMeanwhile ? std::function<void()>(otherStart) : nullptr);
        const auto closeLock = qScopeGuard([&lock] {
            if (lock.fd >= 0)
                ::close(lock.fd);
        });
        QVERIFY2(lock.fd >= 0, qPrintable(qt_error_string(lock.error)));
        QCOMPARE(lock.heldElsewhere, anotherStartMeanwhile);
        struct stat atPath {};
        QCOMPARE(::lstat(native.constData(), &atPath), 0);
        QVERIFY(S_ISREG(atPath.st_mode));
        struct stat held {};
        QCOMPARE(::fstat(anotherStartMeanwhile ? otherFd : lock.fd, &held), 0);
        QCOMPARE(atPath.st_ino, held.st_ino);
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("Planted.lock")});
        QFile kept(target);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep"));
    }

    // The lock file is opened for writing where it can be (file systems that place flock as a
    // POSIX lock need that) and for reading where only that is allowed; it is never written.
    void lockFileOpenedForWritingNeverWritten()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Mode.lock"));
        QVERIFY(writeFile(path, "kept"));
        QFile file(path);
        const pawsel::InstanceLockFile lock = pawsel::openInstanceLock(path);
        QVERIFY(lock.fd >= 0 && !lock.heldElsewhere);
        QCOMPARE(::fcntl(lock.fd, F_GETFL) & O_ACCMODE, O_RDWR);
        ::close(lock.fd);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("kept"));
        file.close();
        if (::geteuid() != 0) {
            QVERIFY(file.setPermissions(QFile::ReadOwner));
            const pawsel::InstanceLockFile readOnly = pawsel::openInstanceLock(path);
            QVERIFY(readOnly.fd >= 0 && !readOnly.heldElsewhere);
            ::close(readOnly.fd);
        }
    }

    // A data root on a file system that cannot lock at all: a start that holds its session's lock
    // goes on, saying what it goes without, and a second start of the session still ends there; a
    // start without a session's lock has nothing to guard it and does not start.
    void dataRootThatCannotLock_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("withRuntime");
        for (const int error : {ENOLCK, EOPNOTSUPP}) {
            for (const bool withRuntime : {true, false}) {
                QTest::addRow("%s, %s", error == ENOLCK ? "ENOLCK" : "EOPNOTSUPP",
                              withRuntime ? "runtime folder" : "none")
                    << error << withRuntime;
            }
        }
    }

    void dataRootThatCannotLock()
    {
        QFETCH(int, error);
        QFETCH(bool, withRuntime);
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        const RuntimeFolder environment{withRuntime ? m_runtime.path() : QString()};
        const WindowsSingleInstance::Identity identity{QStringLiteral("Local\\NoLock.Instance"),
                                                       QStringLiteral("NoLock.Activation")};
        const NoLocksBelow noLocks(data, error);
        WindowsSingleInstance first(identity, false, data);
        if (!withRuntime) {
            QCOMPARE(first.status(), int(WindowsSingleInstance::MutexFailed));
            QVERIFY2(first.errorString().contains(qt_error_string(error)), qPrintable(first.errorString()));
            return;
        }
        QCOMPARE(first.status(), int(WindowsSingleInstance::Primary));
        QVERIFY(first.hasActivationChannel());
        QVERIFY2(first.errorString().startsWith(QStringLiteral("The data root cannot be locked: ")),
                 qPrintable(first.errorString()));
        QSignalSpy activated(&first, &WindowsSingleInstance::activationRequested);
        WindowsSingleInstance second(identity, true, data);
        QCOMPARE(second.status(), int(WindowsSingleInstance::ExistingInstance));
        QVERIFY(second.existingInstanceNotified());
        QTRY_COMPARE(activated.count(), 1);
    }

    // A socket something listens on belongs to a running program, even where its lock is not
    // seen (the lock file renamed over while it runs, as a restore from a backup does): a later
    // start leaves the socket alone, ends as the existing instance and brings it forward, and the
    // first can still be reached afterwards.
    void liveSocketIsLeftAlone()
    {
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        const RuntimeFolder none{QString()};
        const WindowsSingleInstance::Identity identity{QStringLiteral("Local\\Live.Instance"),
                                                       QStringLiteral("Live.Activation")};
        WindowsSingleInstance first(identity, false, data);
        QCOMPARE(first.status(), int(WindowsSingleInstance::Primary));
        QSignalSpy activated(&first, &WindowsSingleInstance::activationRequested);
        const QString lock = data + QStringLiteral("/instance/Live.Instance.lock");
        const QString restored = dir.filePath(QStringLiteral("restored.lock"));
        QVERIFY(writeFile(restored, {}));
        QCOMPARE(::rename(QFile::encodeName(restored).constData(), QFile::encodeName(lock).constData()), 0);
        struct stat socketBefore {};
        const QByteArray socket = QFile::encodeName(data + QStringLiteral("/instance/Live.Activation"));
        QCOMPARE(::lstat(socket.constData(), &socketBefore), 0);

        WindowsSingleInstance second(identity, true, data);
        QCOMPARE(second.status(), int(WindowsSingleInstance::ExistingInstance));
        QVERIFY(second.existingInstanceNotified());
        QTRY_VERIFY(activated.count() >= 1);
        struct stat socketAfter {};
        QCOMPARE(::lstat(socket.constData(), &socketAfter), 0);
        QCOMPARE(socketAfter.st_ino, socketBefore.st_ino);
        activated.clear();
        QVERIFY(connectOnce(QFile::decodeName(socket), "activate\n"));
        QTRY_COMPARE(activated.count(), 1);
    }

    void identitiesAndSmokeFlag()
    {
        const auto normal = WindowsSingleInstance::identityForCurrentBuild(false);
        const auto smoke = WindowsSingleInstance::identityForCurrentBuild(true);
        QCOMPARE(normal.mutexName, QStringLiteral("Local\\Quillorin.Hoverkin.Instance"));
        QCOMPARE(normal.serverName, QStringLiteral("Quillorin.Hoverkin.Activation"));
        QCOMPARE(smoke.mutexName, QStringLiteral("Local\\Quillorin.Hoverkin.Smoke.Instance"));
        QCOMPARE(smoke.serverName, QStringLiteral("Quillorin.Hoverkin.Smoke.Activation"));
        QCOMPARE(WindowsSingleInstance::lockFilePath(normal.mutexName),
                 m_runtime.filePath(QStringLiteral("Quillorin.Hoverkin.Instance.lock")));

        char prog[] = "app", smokeArg[] = "--smoke-test", other[] = "--smoke-tests";
        char *withSmoke[] = {prog, other, smokeArg};
        char *without[] = {prog, other};
        char *programOnly[] = {smokeArg};
        QVERIFY(WindowsSingleInstance::isSmokeTest(3, withSmoke));
        QVERIFY(!WindowsSingleInstance::isSmokeTest(2, without));
        QVERIFY(!WindowsSingleInstance::isSmokeTest(1, programOnly));
    }

    void laterInstanceInSameProcessSeesTheFirst()
    {
        auto first = std::make_unique<WindowsSingleInstance>(TestIdentity, false);
        QCOMPARE(first->status(), int(WindowsSingleInstance::Primary));
        WindowsSingleInstance second(TestIdentity, false);
        QCOMPARE(second.status(), int(WindowsSingleInstance::ExistingInstance));
        QVERIFY(!second.existingInstanceNotified());
        QVERIFY(!second.takePendingActivation());
        first.reset();
        WindowsSingleInstance third(TestIdentity, false);
        QCOMPARE(third.status(), int(WindowsSingleInstance::Primary));
    }

    // A program started by the first instance must not hold the instance lock after it ends.
    void lockIsNotInheritedByChildren()
    {
        WindowsSingleInstance first(TestIdentity, false);
        QCOMPARE(first.status(), int(WindowsSingleInstance::Primary));
        const QStringList inherited = filesInheritedByAChild();
        QVERIFY(!inherited.isEmpty());
        const WindowsSingleInstance::Location location = WindowsSingleInstance::locate(TestIdentity, QString());
        QCOMPARE(location.sessionLockPath, WindowsSingleInstance::lockFilePath(TestIdentity.mutexName));
        QVERIFY(QFileInfo(location.lockPath).isFile());
        for (const QString &lock : {location.sessionLockPath, location.lockPath})
            QVERIFY2(!inherited.contains(lock), qPrintable(inherited.join(' ')));
    }

    void connectionsBecomeOneActivation()
    {
        WindowsSingleInstance first(TestIdentity, false);
        QSignalSpy spy(&first, &WindowsSingleInstance::activationRequested);
        const QString path = WindowsInstanceActivation::socketPath(TestIdentity.serverName);
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
        QVERIFY(connectOnce(path, {}));
        QVERIFY(connectOnce(path, "something else"));
        QVERIFY(connectOnce(path, "activate\n"));
        QTRY_VERIFY(spy.count() >= 1);
        QTest::qWait(50);
        QVERIFY(spy.count() <= 3);
        QVERIFY(first.takePendingActivation());
        QVERIFY(!first.takePendingActivation());

        WindowsInstanceActivation activation(QStringLiteral("Batch.Activation"));
        QSignalSpy batch(&activation, &WindowsInstanceActivation::activationRequested);
        QVERIFY(activation.listen());
        const QString batchPath = activation.fullServerName();
        auto *server = activation.findChild<QLocalServer *>();
        QVERIFY(server);
        server->blockSignals(true); // let three connections queue up before one pass
        QLocalSocket a, b, c;
        for (QLocalSocket *s : {&a, &b, &c}) {
            s->connectToServer(batchPath);
            QVERIFY(s->waitForConnected(1000));
        }
        QTRY_VERIFY(server->hasPendingConnections());
        QTest::qWait(50);
        server->blockSignals(false);
        activation.acceptPendingConnections();
        QCOMPARE(batch.count(), 1);
        QVERIFY(!server->hasPendingConnections());
        QVERIFY(activation.takePendingActivation());
    }

    void notifyWithoutListenerGivesUp_data()
    {
        QTest::addColumn<int>("timeout");
        QTest::newRow("short") << 120;
        QTest::newRow("none left") << 0;
    }

    void notifyWithoutListenerGivesUp()
    {
        QFETCH(int, timeout);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!WindowsInstanceActivation::notifyExisting(QStringLiteral("Nobody.Activation"), timeout));
        QVERIFY(timer.elapsed() >= timeout);
        QVERIFY(timer.elapsed() < timeout + 1000);
    }

    void listenerFailure()
    {
        const WindowsSingleInstance::Identity identity{QStringLiteral("Local\\Deaf.Instance"),
                                                       QStringLiteral("/nonexistent-dir/deaf.socket")};
        WindowsSingleInstance instance(identity, false);
        QCOMPARE(instance.status(), int(WindowsSingleInstance::ListenerFailed));
        QVERIFY(!instance.takePendingActivation());
    }

    void badLockFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("symlink") << "symlink" << int(WindowsSingleInstance::Primary);
        QTest::newRow("foreign") << "foreign" << int(WindowsSingleInstance::Primary);
        QTest::newRow("pipe") << "pipe" << int(WindowsSingleInstance::Primary);
        QTest::newRow("garbage") << "garbage" << int(WindowsSingleInstance::Primary);
        QTest::newRow("directory") << "directory" << int(WindowsSingleInstance::MutexFailed);
    }

    void badLockFiles()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        const WindowsSingleInstance::Identity identity{QStringLiteral("Local\\Bad.") + kind,
                                                       QStringLiteral("Bad.Activation.") + kind};
        const QString lock = WindowsSingleInstance::lockFilePath(identity.mutexName);
        const QByteArray native = QFile::encodeName(lock);
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("victim"));
        QFile victim(target);
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("keep");
        victim.close();
        if (kind == "symlink") {
            QVERIFY(QFile::link(target, lock));
        } else if (kind == "foreign" || kind == "garbage") {
            QFile file(lock);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("\xff\x00 not a lock", 13);
            file.close();
            if (kind == "foreign" && ::getuid() == 0)
                QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        } else if (kind == "pipe") {
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        } else if (kind == "directory") {
            QVERIFY(QDir().mkpath(lock + QStringLiteral("/inner")));
        }
        WindowsSingleInstance instance(identity, false);
        QCOMPARE(instance.status(), status);
        QFile check(target);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("keep")); // the link's target is never touched
        if (status == WindowsSingleInstance::Primary) {
            QFileInfo info(lock);
            QVERIFY(info.isFile() && !info.isSymLink());
        }
    }

    void leftoversAtTheSocketPath_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("stale socket") << "socket" << int(WindowsSingleInstance::Primary);
        QTest::newRow("plain file") << "file" << int(WindowsSingleInstance::Primary);
        QTest::newRow("symlink") << "symlink" << int(WindowsSingleInstance::Primary);
        QTest::newRow("directory") << "directory" << int(WindowsSingleInstance::ListenerFailed);
    }

    void leftoversAtTheSocketPath()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        const WindowsSingleInstance::Identity identity{QStringLiteral("Local\\Left.") + kind,
                                                       QStringLiteral("Left.Activation.") + kind};
        const QString path = WindowsInstanceActivation::socketPath(identity.serverName);
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath(QStringLiteral("victim"));
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
        file.close();
        if (kind == "socket") {
            // A socket file whose listener is gone, as a killed first instance leaves it.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            const QByteArray native = QFile::encodeName(path);
            QVERIFY(size_t(native.size()) < sizeof(address.sun_path));
            std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
            ::close(fd); // bound, never listened on, closed: the file stays behind
            QVERIFY(QFileInfo::exists(path));
        } else if (kind == "file") {
            QFile plain(path);
            QVERIFY(plain.open(QIODevice::WriteOnly));
        } else if (kind == "symlink") {
            QVERIFY(QFile::link(victim, path));
        } else if (kind == "directory") {
            QVERIFY(QDir().mkpath(path + QStringLiteral("/inner")));
        }
        WindowsSingleInstance instance(identity, false);
        QCOMPARE(instance.status(), status);
        QVERIFY(QFile::exists(victim));
        if (status == WindowsSingleInstance::Primary) {
            QSignalSpy spy(&instance, &WindowsSingleInstance::activationRequested);
            QVERIFY(WindowsInstanceActivation::notifyExisting(identity.serverName, 1000));
            QTRY_COMPARE(spy.count(), 1);
        }
    }

    void twoProcesses()
    {
        QProcess first;
        startHelper(first, {QStringLiteral("--hold"), HoldUntilKilled});
        QCOMPARE(readLine(first), QByteArray("status=0 notified=0"));

        QProcess second;
        startHelper(second, {});
        QVERIFY(second.waitForFinished(ProcessBoundMs));
        QCOMPARE(second.readAllStandardOutput().trimmed(), QByteArray("status=1 notified=1"));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(readLine(first), QByteArray("activated pending=1"));

        // The smoke-test names never meet the normal ones.
        QProcess smoke;
        startHelper(smoke, {QStringLiteral("--smoke-test"), QStringLiteral("--hold"), HoldUntilKilled});
        QCOMPARE(readLine(smoke), QByteArray("status=0 notified=0"));
        QProcess smokeLater;
        startHelper(smokeLater, {QStringLiteral("--smoke-test")});
        QVERIFY(smokeLater.waitForFinished(ProcessBoundMs));
        QCOMPARE(smokeLater.readAllStandardOutput().trimmed(), QByteArray("status=1 notified=0"));
        QCOMPARE(smokeLater.exitCode(), 1);
        QVERIFY(!smoke.canReadLine());

        // A first instance killed outright leaves no lock behind.
        first.kill();
        QVERIFY(first.waitForFinished(ProcessBoundMs));
        QProcess next;
        startHelper(next, {QStringLiteral("--hold"), HoldUntilKilled});
        QCOMPARE(readLine(next), QByteArray("status=0 notified=0"));
        QProcess afterNext;
        startHelper(afterNext, {});
        QVERIFY(afterNext.waitForFinished(ProcessBoundMs));
        QCOMPARE(afterNext.readAllStandardOutput().trimmed(), QByteArray("status=1 notified=1"));
        QCOMPARE(readLine(next), QByteArray("activated pending=1"));

        next.kill();
        smoke.kill();
        QVERIFY(next.waitForFinished(ProcessBoundMs));
        QVERIFY(smoke.waitForFinished(ProcessBoundMs));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
