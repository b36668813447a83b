#pragma once

// Small fixtures shared by the notifier tests: run directories with their session records,
// and lock holders in a second process.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QUuid>

#include <memory>

#include <sys/stat.h>

namespace notifier_test {

inline QString runName(int index, const QDateTime &start = QDateTime(QDate(2026, 3, 3), QTime(9, 0), Qt::UTC))
{
    const QDateTime at = start.addSecs(index * 60);
    const QString uuid = QUuid::fromString(QStringLiteral("{00000000-0000-4000-8000-%1}").arg(index, 12, 10, QLatin1Char('0')))
                             .toString(QUuid::WithoutBraces);
    return QStringLiteral("run-") + at.toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz")) + QLatin1Char('-') + uuid;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline bool writeJson(const QString &path, const QJsonObject &object)
{
    return writeFile(path, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

inline QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file's inode number and bytes, "absent" when there is none: a save that puts a file with
// the same bytes in its place still shows as a write.
inline QByteArray fileEntry(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0
               ? QByteArray::number(qulonglong(info.st_ino)) + ' ' + readBytes(path)
               : QByteArray("absent");
}

// A run directory in diagnostics with a session record; extra keys override the defaults.
inline QString makeRun(const QString &diagnostics, int index, const QJsonObject &extra = {})
{
    const QString name = runName(index);
    const QString path = diagnostics + QLatin1Char('/') + name;
    QDir().mkpath(path);
    QJsonObject session{{QStringLiteral("run_id"), name.mid(4)},
                        {QStringLiteral("app_version"), QStringLiteral("1.7.3")},
                        {QStringLiteral("build_id"), QStringLiteral("277")},
                        {QStringLiteral("os"), QStringLiteral("Debian GNU/Linux 12")},
                        {QStringLiteral("outcome"), QStringLiteral("running")},
                        {QStringLiteral("started_at"), QStringLiteral("2026-03-03T09:00:00.000Z")},
                        {QStringLiteral("ui_ready"), true},
                        {QStringLiteral("signed_in"), false}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        session.insert(it.key(), it.value());
    writeJson(path + QStringLiteral("/session.json"), session);
    return path;
}

// Holds a lock file in another process for as long as the object lives.
class LockHolder
{
public:
    LockHolder(const QString &helper, const QString &lockPath)
    {
        m_process.setProgram(helper);
        m_process.setArguments({QStringLiteral("hold"), lockPath});
        m_process.start();
        m_process.waitForReadyRead(30000);
        m_locked = m_process.readAll().startsWith("locked");
    }
    ~LockHolder()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool locked() const { return m_locked; }

private:
    QProcess m_process;
    bool m_locked = false;
};

} // namespace notifier_test
