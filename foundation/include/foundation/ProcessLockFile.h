#pragma once

#include <QString>

// An exclusive lock file between processes. It is tried once and never waited for; it is never
// judged stale by age. The lock is an advisory flock() on the file, which the kernel releases
// when the owning process ends, so a file left behind by a process that no longer runs counts
// as free and is taken over. Releasing the lock removes the file. The file holds the owner's
// process id, application name and host name, one per line (the layout QLockFile reads and
// QLockFile also honours the flock), and is never opened through a symbolic link. Below a data
// root a file that has more than one link is refused as the data root's rule refuses a link: it
// is neither locked nor written.
class ProcessLockFile
{
public:
    explicit ProcessLockFile(QString path);
    ~ProcessLockFile();

    ProcessLockFile(const ProcessLockFile &) = delete;
    ProcessLockFile &operator=(const ProcessLockFile &) = delete;

    // One attempt, no waiting. True when this object holds the lock (also when it already did).
    bool tryLock();
    // Removes the file and releases the lock; nothing when the lock is not held.
    void unlock();

    bool isLocked() const { return m_fd >= 0; }
    const QString &path() const { return m_path; }
    // Why the last tryLock refused the file itself (see above); empty when it did not.
    const QString &refusal() const { return m_refusal; }

private:
    QString m_path;
    QString m_refusal;
    int m_fd = -1;
};
