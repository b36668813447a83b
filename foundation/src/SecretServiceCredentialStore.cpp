// The platform credential store: the desktop's Secret Service, reached through libsecret.
// glib names struct members "signals", so its headers come before anything that may define the
// toolkit's keyword macros.
#ifdef signals
#undef signals
#endif
#include <libsecret/secret.h>

#include <foundation/CredentialStore.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

namespace {

// The schema has one string attribute, "target", and the entry with a null name closes the
// attribute list. The function-local static is built once, so the pointer returned here stays
// valid for every libsecret call below.
const SecretSchema *credentialSchema()
{
    static const SecretSchema schema = {
        "com.velorin.quillorin",
        SECRET_SCHEMA_NONE,
        {
            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// Callers may pass a null error pointer. Each store method sets the error on every path and clears
// it on success, so no stale message is left behind.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Takes ownership of the GError and frees it here, so callers must not use it after this call.
QString secretServiceError(GError *error)
{
    const QString text = QStringLiteral("Secret Service error %1: %2")
                             .arg(error->code)
                             .arg(QString::fromUtf8(error->message));
    g_error_free(error);
    return text;
}

// Without a session bus address the D-Bus library would try to launch a bus of its own, which
// would outlive this process; no bus means no Secret Service.
bool sessionBusReachable()
{
    // Either an explicit bus address or the standard per-user socket counts as reachable. For
    // example, with the address unset and XDG_RUNTIME_DIR=/tmp/rt, the bus is reachable only if
    // /tmp/rt/bus exists.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtimeDir.isEmpty() && QFile::exists(runtimeDir + QStringLiteral("/bus"));
}

QString unavailableText()
{
    return QStringLiteral("Secret Service unavailable: no session bus");
}

class SecretServiceCredentialStore final : public CredentialStore
{
public:
    bool write(const QString &key, const QByteArray &value, QString *error) override
    {
        if (!sessionBusReachable()) {
            setError(error, unavailableText());
            return false;
        }
        // read and remove map the key the same way, so an item written here is found again under
        // the same target attribute.
        const QByteArray target = targetName(key).toUtf8();
        // The content type marks the value as raw bytes. The reference is dropped right after the
        // store call, whether or not the store succeeded.
        SecretValue *secret = secret_value_new(value.constData(), value.size(), "application/octet-stream");
        GError *failure = nullptr;
        // The item goes into the default collection, and the target string serves both as the
        // item's label and as its lookup attribute.
        const gboolean stored = secret_password_store_binary_sync(
            credentialSchema(), SECRET_COLLECTION_DEFAULT, target.constData(), secret, nullptr, &failure,
            "target", target.constData(), nullptr);
        secret_value_unref(secret);
        // Both the boolean and the GError are checked: a false result with no GError still fails,
        // with the generic message.
        if (!stored || failure) {
            setError(error, failure ? secretServiceError(failure) : QStringLiteral("Secret Service error"));
            return false;
        }
        setError(error, QString());
        return true;
    }

    QByteArray read(const QString &key, QString *error) override
    {
        if (!sessionBusReachable()) {
            setError(error, unavailableText());
            return {};
        }
        const QByteArray target = targetName(key).toUtf8();
        GError *failure = nullptr;
        SecretValue *secret = secret_password_lookup_binary_sync(credentialSchema(), nullptr, &failure,
                                                                  "target", target.constData(), nullptr);
        // Any value returned together with an error is released before the error is reported.
        if (failure) {
            if (secret)
                secret_value_unref(secret);
            setError(error, secretServiceError(failure));
            return {};
        }
        setError(error, QString());
        // A missing item is not an error: the error is cleared and an empty array is returned.
        // Callers can tell "absent" from "failed" only by the error text.
        if (!secret)
            return {};
        gsize length = 0;
        const gchar *bytes = secret_value_get(secret, &length);
        // The bytes are copied before the value is unreferenced, because the pointer points into
        // the SecretValue.
        QByteArray result(bytes, static_cast<qsizetype>(length));
        secret_value_unref(secret);
        return result;
    }

    bool remove(const QString &key, QString *error) override
    {
        if (!sessionBusReachable()) {
            setError(error, unavailableText());
            return false;
        }
        const QByteArray target = targetName(key).toUtf8();
        GError *failure = nullptr;
        // The result only tells whether an item was found; a missing item counts as removed.
        secret_password_clear_sync(credentialSchema(), nullptr, &failure, "target", target.constData(), nullptr);
        if (failure) {
            setError(error, secretServiceError(failure));
            return false;
        }
        setError(error, QString());
        return true;
    }
};

} // namespace

// Each call returns a new, independent store; all of them share the one static schema.
std::unique_ptr<CredentialStore> CredentialStore::createPlatform()
{
    return std::make_unique<SecretServiceCredentialStore>();
}
