#pragma once

#include <QNetworkAccessManager>
#include <QUrl>

// Host names under the reserved top-level domain "invalid" never resolve; the built-in endpoints
// use them so that a program nobody pointed at a backend stays offline. Asking the system's
// resolver about such a name would still send a query out of the machine, so this manager fails
// requests to them at once, on a later event-loop turn, with HostNotFoundError and no lookup,
// exactly as the resolver's answer would have. Every other request goes out unchanged.
class ReservedHostNetworkAccessManager : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;

    // True for "invalid" and every name below it (any letter case, with or without a final dot).
    static bool neverResolves(const QUrl &url);

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;
};
