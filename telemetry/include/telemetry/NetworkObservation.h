#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

#include <foundation/ReservedHostNetworkAccess.h>
#include <telemetry/TelemetryContext.h>

class QNetworkReply;
class QNetworkRequest;

// One observation event per finished HTTP(S) reply: "api.request.completed" or
// "api.request.failed" for backend calls, "network.request.completed" or
// "network.request.failed" for everything else; a reply its caller gave up on purpose
// (abortOnPurpose) ends as "api.request.cancelled" or "network.request.cancelled" instead. The event carries the route template or reduced
// address, method, status, duration, network error, scrubbed request and response bodies where
// possible and, for backend calls, the envelope's business code and trace id. It goes to the
// options' callback, or to the context's network sink; a local "quillorin.network" line without
// the bodies is logged unless a callback took the event.
class NetworkObservation
{
public:
    NetworkObservation() = delete;

    using Callback = std::function<void(const QString &name, const QJsonObject &fields, QtMsgType level)>;

    struct Options
    {
        QString role;              // "api", "cdn", "qml", "crash_notifier": reported as "network.source"
        bool backendReply = false; // the reply is a backend envelope whose "code" must be a number
        Callback callback;         // when set, receives the event instead of the sink and the log
        std::shared_ptr<TelemetryContext> context; // identity source and network sink; may be empty
        // The caller follows a redirect the network layer refused (another origin) with a new
        // request of its own: such a hop is not the request's outcome, so its event is held until
        // the caller settles it with settleRedirect(), and dropped when the hop is followed.
        bool callerFollowsRedirects = false;
    };

    // Stores the scrubbed capture of a JSON request body in the request (not for export requests).
    static void tagJsonRequest(QNetworkRequest &request, const QByteArray &body);

    // Attaches the observer to the reply (at most once per reply) and returns the reply. The
    // observer lives as long as the reply and the context object (the reply itself when null).
    // Export requests and replies of other schemes are left alone.
    static QNetworkReply *observe(QNetworkReply *reply, QObject *contextObject, Options options);

    // Settles the held event of a refused redirect (see Options::callerFollowsRedirects):
    // followed drops it, the next request's event telling how the request ended; otherwise it is
    // published now. A held event nobody settles is published when its reply is destroyed.
    // Nothing happens for a reply with no held event.
    static void settleRedirect(QNetworkReply *reply, bool followed);

    // Aborts a reply that its caller gives up on purpose (the program quits, the account's
    // requests are dropped): a cancellation, not a failure, so its event is the "cancelled" one
    // at info level. Nothing happens for a null or finished reply.
    static void abortOnPurpose(QNetworkReply *reply);
    // Whether abortOnPurpose ended the reply: its body is gone and it is not to be retried.
    static bool abortedOnPurpose(const QNetworkReply *reply);

    static constexpr qsizetype MaxEnvelopeBytes = 65536;
};

// A network access manager that tags and observes every request created through it.
class TelemetryNetworkAccessManager : public ReservedHostNetworkAccessManager
{
public:
    TelemetryNetworkAccessManager(QString role, NetworkObservation::Callback callback, QObject *parent = nullptr,
                                  std::shared_ptr<TelemetryContext> context = {});
    ~TelemetryNetworkAccessManager() override;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;

private:
    QString m_role;
    NetworkObservation::Callback m_callback;
    std::shared_ptr<TelemetryContext> m_context;
};
