/*
 * Watches one process for exit through a Linux process descriptor and reports how it ended. The
 * identity of a process is its start time, read from /proc; arm opens a descriptor only when the
 * process id still carries the identity the caller recorded earlier, and keeps it in the Holder.
 * wait blocks on that descriptor, and exitObservation reads the exit status without reaping it.
 * Each arm first replaces the Holder, which closes the previous descriptor, so a failed arm leaves
 * the monitor disarmed.
 */
#include <platform/ProcessExitMonitor.h>

#include <QDateTime>
#include <QFile>

#include <cerrno>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

struct ProcessExitMonitor::Holder
{
    int pidfd = -1;
    ~Holder()
    {
        if (pidfd >= 0)
            ::close(pidfd);
    }
};

ProcessExitMonitor::ProcessExitMonitor()
    : m_holder(std::make_unique<Holder>())
{
}

ProcessExitMonitor::~ProcessExitMonitor() = default;

QString ProcessExitMonitor::identity(qint64 processId)
{
    // Ids outside the range of the pid_t cast in arm are refused. An empty result means unknown,
    // and it can never match, because arm refuses an empty expected identity.
    if (processId < 1 || processId > 2147483647)
        return {};
    QFile stat(QStringLiteral("/proc/%1/stat").arg(processId));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.read(4096);
    // The command name is in parentheses and may hold blanks or parentheses itself.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return {};
    // Example: for the line "1234 (a b) S 1 ...", the slice starts at "S", so index 0 is field 3
    // and index 19 is field 22.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // After the name: state is field 3, start time field 22 of the whole line.
    constexpr int StartTimeIndex = 22 - 3;
    if (fields.size() <= StartTimeIndex)
        return {};
    bool ok = false;
    const quint64 start = fields.at(StartTimeIndex).toULongLong(&ok);
    return ok ? QString::number(start) : QString();
}

bool ProcessExitMonitor::arm(qint64 processId, const QString &expectedIdentity)
{
    m_holder = std::make_unique<Holder>();
    if (expectedIdentity.isEmpty() || identity(processId) != expectedIdentity)
        return false;
    const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0);
    if (fd < 0)
        return false;
    m_holder->pidfd = static_cast<int>(fd);
    // The descriptor pins the process it was opened for: if the identity still matches now,
    // it is the verified process and not a successor with the same id.
    if (identity(processId) != expectedIdentity) {
        m_holder = std::make_unique<Holder>();
        return false;
    }
    return true;
}

bool ProcessExitMonitor::wait()
{
    if (m_holder->pidfd < 0)
        return false;
    pollfd entry {m_holder->pidfd, POLLIN, 0};
    for (;;) {
        // The infinite timeout blocks until the process exits. An interrupted poll is retried, and
        // any other error gives up with false.
        const int ready = ::poll(&entry, 1, -1);
        if (ready > 0)
            return (entry.revents & POLLIN) != 0;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

QJsonObject ProcessExitMonitor::exitObservation() const
{
    QJsonObject observation{
        {QStringLiteral("schema"), 1},
        {QStringLiteral("source"), QStringLiteral("os_process_wait")},
        {QStringLiteral("observed_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
    if (m_holder->pidfd >= 0) {
        pollfd entry {m_holder->pidfd, POLLIN, 0};
        siginfo_t info {};
        // WNOHANG and the zero-timeout poll keep this call from blocking, and WNOWAIT leaves the
        // status in place for a later waitid. A process ended by a signal fails the CLD_EXITED
        // test and gets the unavailable status instead.
        if (::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN)
            && ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(m_holder->pidfd), &info,
                        WEXITED | WNOHANG | WNOWAIT) == 0
            && info.si_pid != 0 && info.si_code == CLD_EXITED) {
            const quint32 code = static_cast<quint32>(info.si_status);
            observation.insert(QStringLiteral("exit_code"), static_cast<qint64>(code));
            observation.insert(QStringLiteral("exit_code_hex"),
                               QStringLiteral("0x%1").arg(code, 8, 16, QLatin1Char('0')));
            return observation;
        }
    }
    observation.insert(QStringLiteral("status"), QStringLiteral("exit_code_unavailable"));
    return observation;
}
