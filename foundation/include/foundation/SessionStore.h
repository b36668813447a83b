#pragma once

#include <foundation/CredentialStore.h>

#include <QObject>
#include <QString>

#include <memory>

class SessionModel;

// Keeps the signed-in session across runs: the non-secret fields in "qt_client/session.json"
// under the data root, the two tokens in the credential store under "active-session". Takes
// over the older client's signed-in account once, from its "local_accounts.json".
//
// The main program and the crash notifier use the same file and credential; the last writer
// wins.
class SessionStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)

public:
    // A null credential store makes the session store create the platform store and own it;
    // a given store is borrowed and must outlive this object. An empty legacy directory
    // becomes the data root.
    SessionStore(const QString &dataRoot, const QString &legacyDirectory, CredentialStore *credentials,
                 QObject *parent = nullptr);
    ~SessionStore() override;

    // True when a stored session was restored into the model. False with an empty lastError
    // when nothing is stored.
    bool load(SessionModel *model);
    // True when both the credential and the session file were written. When the file cannot
    // be written after the credential was, the previous credential is put back, so the stored
    // tokens always belong to the user the session file names.
    bool save(const SessionModel &model);
    // True when neither a credential nor a session file remains.
    bool clear();
    bool importLegacy(SessionModel *model);

    QString lastError() const { return m_lastError; }
    void setLastError(const QString &error);
    // The session file's folder when the last save failed at the file (the credential was
    // written); empty when it failed at the credential or did not fail.
    QString failedFolder() const { return m_failedFolder; }

    static QString credentialKey();
    QString canonicalPath() const;
    QString legacyPath() const;

signals:
    void lastErrorChanged();

private:
    void restorePreviousCredential(const QByteArray &previous, bool previousKnown);
    // Stores the error text, logs the failure of the operation and returns false.
    bool fail(const QString &operation, const QString &error);

    QString m_dataRoot;
    QString m_legacyDirectory;
    QString m_lastError;
    QString m_failedFolder;
    std::unique_ptr<CredentialStore> m_ownedCredentials;
    CredentialStore *m_credentials = nullptr;
};
