/*
 * Reads endpoint settings from environment variables and can add extra CA certificates to the
 * process-wide TLS default. fromEnvironment keeps a backend or telemetry address only when the
 * trimmed value parses in strict mode as https with a non-empty host; anything else leaves an
 * empty QUrl. installExtraCertificates adds the PEM certificates of the configured file to
 * QSslConfiguration's default, which only affects configurations taken from the default after the
 * call.
 */
#include <services/EndpointEnvironment.h>

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace {

QUrl secureUrl(const char *variable)
{
    const QString text = qEnvironmentVariable(variable).trimmed();
    if (text.isEmpty())
        return {};
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return {};
    return url;
}

} // namespace

EndpointEnvironment EndpointEnvironment::fromEnvironment()
{
    EndpointEnvironment environment;
    environment.backendUrl = secureUrl(BackendUrlVariable);
    environment.telemetryUrl = secureUrl(TelemetryUrlVariable);
    environment.extraCaFile = qEnvironmentVariable(ExtraCaFileVariable).trimmed();
    return environment;
}

bool EndpointEnvironment::installExtraCertificates(QString *error) const
{
    // With no file configured there is nothing to add, so this counts as success.
    if (extraCaFile.isEmpty())
        return true;
    QFile file(extraCaFile);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Only the first 1 MiB of the file is parsed, so certificates past that point are ignored, and
    // a file with no PEM certificate in that range fails.
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.read(1024 * 1024), QSsl::Pem);
    if (certificates.isEmpty()) {
        if (error)
            *error = QStringLiteral("no certificate in %1").arg(extraCaFile);
        return false;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}
