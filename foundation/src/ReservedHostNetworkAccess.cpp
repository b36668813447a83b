#include <foundation/ReservedHostNetworkAccess.h>

#include <QNetworkReply>
#include <QTimer>

namespace {

// A reply that fails like a lookup of an unknown host: no body, HostNotFoundError, then finished.
// Like the replies of the network stack it is owned by the manager and deleted by whoever owns
// replies there (the caller, or the manager's automatic deletion).
class UnresolvedHostReply : public QNetworkReply
{
public:
    UnresolvedHostReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setError(HostNotFoundError, QStringLiteral("Host %1 not found").arg(request.url().host()));
        QTimer::singleShot(0, this, [this] {
            setFinished(true);
            emit errorOccurred(HostNotFoundError);
            emit finished();
        });
    }

    void abort() override {}

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

} // namespace

bool ReservedHostNetworkAccessManager::neverResolves(const QUrl &url)
{
    QString host = url.host(QUrl::FullyDecoded).toLower();
    if (host.endsWith(u'.'))
        host.chop(1);
    return host == QLatin1String("invalid") || host.endsWith(QLatin1String(".invalid"));
}

QNetworkReply *ReservedHostNetworkAccessManager::createRequest(Operation operation, const QNetworkRequest &request,
                                                               QIODevice *outgoingData)
{
    if (neverResolves(request.url()))
        return new UnresolvedHostReply(request, operation, this);
    return QNetworkAccessManager::createRequest(operation, request, outgoingData);
}
