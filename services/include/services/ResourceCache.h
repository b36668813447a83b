#pragma once

#include <QObject>
#include <QString>

// Promotes a downloaded temporary file into the cache root, under a per-user folder and a
// relative path, after checking its size and SHA-256 digest. GUI thread.
class ResourceCache : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString rootPath READ rootPath CONSTANT)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)

public:
    explicit ResourceCache(QString rootPath, QObject *parent = nullptr);

    QString rootPath() const { return m_rootPath; }
    QString lastError() const { return m_lastError; }

    // The destination path, or an empty text on failure (reason in lastError). expectedSize -1
    // and an empty digest skip those checks.
    Q_INVOKABLE QString promote(const QString &temporaryPath, const QString &userId, const QString &relativePath,
                                qint64 expectedSize = -1, const QByteArray &expectedSha256Hex = QByteArray());

signals:
    void lastErrorChanged();

private:
    void setLastError(const QString &text);

    QString m_rootPath;
    QString m_lastError;
};
