#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// Secure key/value store for secrets that must never sit in plain files (the signed-in user's
// tokens). Values are opaque bytes.
//
// Error protocol of every implementation: on success the error text, when given, is reset to
// empty; on failure it receives a message and the result is false (empty bytes for read). A
// missing key is no failure: read returns empty bytes with an empty error text and remove
// returns true.
class CredentialStore
{
public:
    virtual ~CredentialStore();

    virtual bool write(const QString &key, const QByteArray &value, QString *error) = 0;
    virtual QByteArray read(const QString &key, QString *error) = 0;
    virtual bool remove(const QString &key, QString *error) = 0;

    // The desktop's secure store (the Secret Service). Each key is kept as one item whose
    // "target" attribute is targetName(key). There is no clear-text fallback: when no Secret
    // Service answers, every operation fails with its error.
    static std::unique_ptr<CredentialStore> createPlatform();
    // An empty in-memory store that forgets everything when it is destroyed.
    static std::unique_ptr<CredentialStore> createVolatile();

    // "com.velorin.quillorin/" followed by the key, unchanged.
    static QString targetName(const QString &key);

protected:
    CredentialStore() = default;
    CredentialStore(const CredentialStore &) = default;
    CredentialStore &operator=(const CredentialStore &) = default;
};
