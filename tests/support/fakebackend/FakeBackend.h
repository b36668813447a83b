#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

// A local stand-in for the backend (and the telemetry collector): HTTPS on 127.0.0.1 with a
// certificate made at test time (openssl), scripted replies per method and path, a record of
// every request, and fault injection. Nothing ever leaves loopback.
//
// In-process, under Qt Test (link target `hoverkin_fakebackend`):
//
//   FakeBackend backend;
//   QVERIFY(backend.start());                      // listens on 127.0.0.1, random port
//   FakeBackend::trustCertificate();               // before the client's network manager exists
//   ApiClient client;
//   client.setBaseUrlOverride(backend.baseUrl());  // https://127.0.0.1:<port>/digital-pet
//   backend.script("GET", "/api/v1/pets", FakeBackend::Reply::envelope(QJsonObject{{"pets", QJsonArray{}}}));
//   backend.script("POST", "/api/v1/auth/refresh", FakeBackend::Reply::envelope(tokens).delayed(200));
//   backend.always("GET", "/api/v1/fs/s3/download", FakeBackend::Reply::generated(50 << 20));
//   ... run the client ...
//   QTRY_COMPARE(backend.requests("GET", "/api/v1/pets").size(), 1);
//   backend.requests().last().header("authorization"); // names in lower case
//   backend.requests().last().parts.first().fileName;  // multipart/form-data parsed
//
// Paths are matched as sent (percent-encoded: "/api/v1/pets/a%2Fb/update") without the query,
// either exactly or below "/digital-pet" (so
// "/api/v1/pets" matches "/digital-pet/api/v1/pets"). A path given with a query
// ("/api/v1/wallpapers?pet_id=p2") matches only requests whose query holds each of its items
// (others may follow, in any order): script replies by request this way wherever two requests to
// one path can be in flight at once, since parallel connections deliver them in either order.
// script() replies are used once each, the first that matches; always() replies are used
// whenever no scripted one matches, one for a named query before one for any; setHandler() sees every
// request that has neither and may answer it. Without any answer the backend replies HTTP 404
// with the envelope {"code": 404, "message": "no scripted reply", "data": null}. A POST to
// "/v1/logs" (the collector) is answered 200 "{}" unless scripted.
//
// Faults: delayed(ms) answers late; Fault::NoAnswer never answers; Fault::Drop closes the
// connection without a reply; Fault::StallBody sends the headers and half the body, then
// nothing; Fault::Truncate announces the whole body, sends half and closes. Any status and body
// can be scripted (raw()); redirect() answers 302 with a Location (for example to a second
// FakeBackend on another port, or to one started with startPlain(), which speaks plain HTTP);
// generated(n) streams n bytes of a fixed pattern (generatedByte) without holding them in memory,
// for bodies over 64 KiB, and framed(prefix, suffix) puts fixed bytes around them (a huge but
// valid JSON document); endless() streams the pattern until the client goes away, and
// undeclared() leaves out the Content-Length (the body ends when the connection closes).
// bodyBytesSent() tells how much of the bodies has been handed to the sockets so far.
//
// Standalone, for whole-program tests: the program `hoverkin-fakebackend` (see main.cpp for the
// script format) prints the three environment lines the programs read
// (HOVERKIN_BACKEND_URL=..., HOVERKIN_TELEMETRY_URL=..., HOVERKIN_EXTRA_CA_FILE=...) and then a
// line "READY", and serves until it is terminated; every request is appended to the record file
// as one JSON line.
class FakeBackend : public QObject
{
    Q_OBJECT

public:
    struct Part
    {
        QByteArray name;
        QByteArray fileName;
        QByteArray contentType;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    struct Request
    {
        QByteArray method;
        QByteArray target;  // as sent: path and query
        QString path;       // path as sent (percent-encoded), without the query
        QString apiPath;    // path below "/digital-pet" (the path itself when not below it)
        QUrlQuery query;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QList<Part> parts;  // multipart/form-data bodies, parsed
        quint16 port = 0;   // the backend's port that received it

        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
        bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
        QJsonObject json() const;
        const Part *part(const QByteArray &name) const;
        QJsonObject toJson() const; // the record line of the standalone program
    };

    enum class Fault { None, NoAnswer, Drop, StallBody, Truncate };

    struct Reply
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;
        Fault fault = Fault::None;
        qint64 generatedBytes = -1; // >= 0: stream this many pattern bytes instead of body
        QByteArray prefix, suffix;  // around the generated bytes
        bool declaresLength = true; // false: no Content-Length; the connection closes after the body

        // {"code": code, "message": message, "data": data}; data left out when undefined.
        static Reply envelope(const QJsonValue &data = QJsonValue(QJsonValue::Undefined), int code = 0,
                              const QString &message = QStringLiteral("ok"), int status = 200);
        static Reply raw(int status, const QByteArray &body, const QByteArray &contentType = "text/plain");
        static Reply redirect(const QUrl &location, int status = 302);
        static Reply generated(qint64 size, const QByteArray &contentType = "application/octet-stream");
        static Reply failing(Fault fault, Reply base = envelope());
        // A body that never ends (no Content-Length).
        static Reply endless(const QByteArray &contentType = "application/octet-stream");

        Reply delayed(int ms) const;
        Reply withHeader(const QByteArray &name, const QByteArray &value) const;
        Reply framed(const QByteArray &before, const QByteArray &after) const;
        Reply undeclared() const;
    };

    using Handler = std::function<std::optional<Reply>(const Request &)>;

    explicit FakeBackend(QObject *parent = nullptr);
    ~FakeBackend() override;

    // Listens on 127.0.0.1 (port 0: any free port). False when no certificate could be made.
    bool start(quint16 port = 0);
    // The same without TLS: plain HTTP, and url() and baseUrl() have the scheme "http".
    bool startPlain(quint16 port = 0);
    quint16 port() const;
    QUrl baseUrl() const;                   // https://127.0.0.1:<port>/digital-pet
    QUrl url(const QString &path) const;    // https://127.0.0.1:<port><path>
    QUrl telemetryUrl() const;              // https://127.0.0.1:<port>/v1/logs

    // The process-wide test certificate (made once) and its trust.
    static QSslCertificate certificate();
    static void trustCertificate();          // adds it to the default TLS configuration
    static bool writeCertificate(const QString &path);

    void script(const QByteArray &method, const QString &path, const Reply &reply);
    void always(const QByteArray &method, const QString &path, const Reply &reply);
    void setHandler(Handler handler);
    // Sees every request before the scripted replies; an answer it gives is the reply (the
    // feedback signature check answers a bad "sign" header this way).
    void setGate(Handler gate) { m_gate = std::move(gate); }
    void reset();                            // scripts, handler, records and bodyBytesSent()

    const QList<Request> &requests() const { return m_requests; }
    QList<Request> requests(const QByteArray &method, const QString &path) const; // path may name a query
    void clearRequests() { m_requests.clear(); }
    int openConnections() const;
    qint64 bodyBytesSent() const { return m_bodyBytesSent; }

    // Byte i of a generated body.
    static char generatedByte(qint64 index) { return static_cast<char>('a' + index % 23); }

signals:
    void requestReceived(const FakeBackend::Request &request);

private:
    struct Connection;
    struct Outgoing;
    void onConnection();
    void onReadable(QTcpSocket *socket);
    Reply replyFor(const Request &request);
    void send(QTcpSocket *socket, const Reply &reply);
    void pump(QTcpSocket *socket);

    bool listen(QTcpServer *server, quint16 port);

    QTcpServer *m_server = nullptr;
    bool m_tls = true;
    qint64 m_bodyBytesSent = 0;
    struct Scripted
    {
        QList<QPair<QString, QString>> query; // items the request's query must hold
        Reply reply;
    };
    QHash<QString, QList<Scripted>> m_scripted;
    QHash<QString, QList<Scripted>> m_sticky;
    Handler m_handler;
    Handler m_gate;
    QList<Request> m_requests;
    QMap<QTcpSocket *, QByteArray> m_buffers;
    QMap<QTcpSocket *, Outgoing *> m_outgoing;
    QList<QPointer<QTcpSocket>> m_sockets;
};
Q_DECLARE_METATYPE(FakeBackend::Reply)
