#pragma once

#include <QByteArray>
#include <QString>

// The "sign" header of feedback requests: a compact JSON payload (time, visitor, body hash,
// region, token hash) sealed with AES-256-GCM under the feedback key, bound to the request path
// as additional data. Every operation returns an empty value instead of failing.
class FeedbackSigner
{
public:
    FeedbackSigner() = delete;

    static QByteArray sha256(const QByteArray &bytes);
    // 1..1024 bytes from the system's random generator; empty otherwise or on failure.
    static QByteArray randomBytes(int count);
    static bool validKey(const QByteArray &keyHex);
    static bool validVisitor(const QByteArray &visitorId);
    static QByteArray payload(qint64 timestampMs, const QByteArray &visitorId, const QByteArray &bodyHash,
                              const QByteArray &country, const QByteArray &authorization);
    static QByteArray seal(const QByteArray &key, const QByteArray &nonce, const QByteArray &plaintext,
                           const QByteArray &additionalData);
    static QByteArray uploadHash(const QString &uploadId, const QString &fileName, const QByteArray &archiveHash);
    static QByteArray sign(const QByteArray &keyHex, const QByteArray &visitorId, const QString &path,
                           const QByteArray &bodyHash, const QByteArray &country, const QByteArray &authorization);

    static const QString &submitPath();
    static const QString &uploadPath();
};
