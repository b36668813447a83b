/*
 * Defines the credential store's base destructor, an in-memory store whose values live in a hash
 * only as long as the object, and the prefixed target name for a key.
 */
#include <foundation/CredentialStore.h>

#include <QHash>

namespace {

void clearError(QString *error)
{
    if (error)
        error->clear();
}

// Every operation succeeds and clears the error text. Reading a missing key returns an empty
// array, and removing one does nothing.
class VolatileCredentialStore final : public CredentialStore
{
public:
    bool write(const QString &key, const QByteArray &value, QString *error) override
    {
        m_values.insert(key, value);
        clearError(error);
        return true;
    }

    QByteArray read(const QString &key, QString *error) override
    {
        clearError(error);
        return m_values.value(key);
    }

    bool remove(const QString &key, QString *error) override
    {
        m_values.remove(key);
        clearError(error);
        return true;
    }

private:
    QHash<QString, QByteArray> m_values;
};

} // namespace

CredentialStore::~CredentialStore() = default;

std::unique_ptr<CredentialStore> CredentialStore::createVolatile()
{
    return std::make_unique<VolatileCredentialStore>();
}

// Puts a fixed namespace prefix in front of the key, which is neither escaped nor checked.
QString CredentialStore::targetName(const QString &key)
{
    return QStringLiteral("com.velorin.quillorin/") + key;
}
