#include "FakeBackend.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <LoopbackHttpServer.h>

namespace {

const char *const ApiPrefix = "/digital-pet";
constexpr qint64 PumpChunk = 256 * 1024;
constexpr qint64 PumpHighWater = 1024 * 1024;
constexpr qint64 PatternPeriod = 23;

struct TestTls
{
    QSslCertificate certificate;
    QSslKey key;
    bool made = false;
};

TestTls &testTls()
{
    static TestTls tls;
    if (!tls.made) {
        tls.made = true;
        LoopbackHttpServer::makeCertificate(&tls.certificate, &tls.key);
    }
    return tls;
}

QString scriptKey(const QByteArray &method, const QString &path)
{
    QString normalized = path;
    if (normalized.startsWith(QLatin1String(ApiPrefix) + QLatin1Char('/')))
        normalized = normalized.mid(int(qstrlen(ApiPrefix)));
    return QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + normalized;
}

QByteArray statusText(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

QByteArray parameter(const QByteArray &header, const QByteArray &name)
{
    for (QByteArray piece : header.split(';')) {
        piece = piece.trimmed();
        const qsizetype equals = piece.indexOf('=');
        if (equals <= 0 || piece.left(equals).trimmed().toLower() != name)
            continue;
        QByteArray value = piece.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

QList<FakeBackend::Part> parseMultipart(const QByteArray &contentType, const QByteArray &body)
{
    QList<FakeBackend::Part> parts;
    if (!contentType.toLower().startsWith("multipart/"))
        return parts;
    const QByteArray boundary = parameter(contentType, "boundary");
    if (boundary.isEmpty())
        return parts;
    const QByteArray delimiter = "--" + boundary;
    qsizetype position = body.indexOf(delimiter);
    while (position >= 0) {
        position += delimiter.size();
        if (body.mid(position, 2) == "--")
            break;
        if (body.mid(position, 2) == "\r\n")
            position += 2;
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", position);
        if (headerEnd < 0)
            break;
        const qsizetype next = body.indexOf("\r\n" + delimiter, headerEnd + 4);
        if (next < 0)
            break;
        FakeBackend::Part part;
        for (const QByteArray &line : body.mid(position, headerEnd - position).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                part.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        const QByteArray disposition = part.headers.value("content-disposition");
        part.name = parameter(disposition, "name");
        part.fileName = parameter(disposition, "filename");
        part.contentType = part.headers.value("content-type");
        part.body = body.mid(headerEnd + 4, next - headerEnd - 4);
        parts.append(part);
        position = next + 2;
    }
    return parts;
}

} // namespace

struct FakeBackend::Outgoing
{
    qint64 offset = 0;
    qint64 total = 0;
    qint64 stopAt = 0;   // bytes of the body sent before stalling or closing
    bool closeAtStop = false;
};

QJsonObject FakeBackend::Request::json() const
{
    return QJsonDocument::fromJson(body).object();
}

const FakeBackend::Part *FakeBackend::Request::part(const QByteArray &name) const
{
    for (const Part &candidate : parts) {
        if (candidate.name == name)
            return &candidate;
    }
    return nullptr;
}

QJsonObject FakeBackend::Request::toJson() const
{
    QJsonObject headerObject;
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
        headerObject.insert(QString::fromLatin1(it.key()), QString::fromUtf8(it.value()));
    QJsonObject queryObject;
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        queryObject.insert(key, value);
    QJsonArray partArray;
    for (const Part &p : parts)
        partArray.append(QJsonObject{{QStringLiteral("name"), QString::fromUtf8(p.name)},
                                     {QStringLiteral("filename"), QString::fromUtf8(p.fileName)},
                                     {QStringLiteral("content_type"), QString::fromUtf8(p.contentType)},
                                     {QStringLiteral("size"), p.body.size()}});
    QJsonObject line{{QStringLiteral("method"), QString::fromLatin1(method)},
                     {QStringLiteral("path"), path},
                     {QStringLiteral("api_path"), apiPath},
                     {QStringLiteral("query"), queryObject},
                     {QStringLiteral("headers"), headerObject},
                     {QStringLiteral("parts"), partArray},
                     {QStringLiteral("body_size"), body.size()}};
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isNull())
        line.insert(QStringLiteral("json"), document.isObject() ? QJsonValue(document.object())
                                                                : QJsonValue(document.array()));
    return line;
}

FakeBackend::Reply FakeBackend::Reply::envelope(const QJsonValue &data, int code, const QString &message, int status)
{
    QJsonObject object{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    if (!data.isUndefined())
        object.insert(QStringLiteral("data"), data);
    Reply reply;
    reply.status = status;
    reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return reply;
}

FakeBackend::Reply FakeBackend::Reply::raw(int status, const QByteArray &body, const QByteArray &contentType)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    reply.contentType = contentType;
    return reply;
}

FakeBackend::Reply FakeBackend::Reply::redirect(const QUrl &location, int status)
{
    Reply reply = raw(status, {}, {});
    reply.headers.append({"Location", location.toEncoded()});
    return reply;
}

FakeBackend::Reply FakeBackend::Reply::generated(qint64 size, const QByteArray &contentType)
{
    Reply reply = raw(200, {}, contentType);
    reply.generatedBytes = size;
    return reply;
}

FakeBackend::Reply FakeBackend::Reply::failing(Fault fault, Reply base)
{
    base.fault = fault;
    return base;
}

FakeBackend::Reply FakeBackend::Reply::delayed(int ms) const
{
    Reply copy = *this;
    copy.delayMs = ms;
    return copy;
}

FakeBackend::Reply FakeBackend::Reply::withHeader(const QByteArray &name, const QByteArray &value) const
{
    Reply copy = *this;
    copy.headers.append({name, value});
    return copy;
}

FakeBackend::FakeBackend(QObject *parent) : QObject(parent) {}

FakeBackend::~FakeBackend()
{
    for (const auto &socket : m_sockets) {
        if (socket)
            socket->abort();
    }
    qDeleteAll(m_outgoing);
}

QSslCertificate FakeBackend::certificate()
{
    return testTls().certificate;
}

void FakeBackend::trustCertificate()
{
    const QSslCertificate made = certificate();
    if (made.isNull())
        return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (configuration.caCertificates().contains(made))
        return;
    configuration.addCaCertificate(made);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

bool FakeBackend::writeCertificate(const QString &path)
{
    QFile file(path);
    return !certificate().isNull() && file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(certificate().toPem()) > 0;
}

bool FakeBackend::start(quint16 port)
{
    const TestTls &tls = testTls();
    if (tls.certificate.isNull() || tls.key.isNull())
        return false;
    m_server = new QSslServer(this);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(tls.certificate);
    configuration.setPrivateKey(tls.key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(configuration);
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &FakeBackend::onConnection);
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 FakeBackend::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QUrl FakeBackend::url(const QString &path) const
{
    QUrl result;
    result.setScheme(QStringLiteral("https"));
    result.setHost(QStringLiteral("127.0.0.1"));
    result.setPort(port());
    result.setPath(path);
    return result;
}

QUrl FakeBackend::baseUrl() const
{
    return url(QString::fromLatin1(ApiPrefix));
}

QUrl FakeBackend::telemetryUrl() const
{
    return url(QStringLiteral("/v1/logs"));
}

void FakeBackend::script(const QByteArray &method, const QString &path, const Reply &reply)
{
    m_scripted[scriptKey(method, path)].append(reply);
}

void FakeBackend::always(const QByteArray &method, const QString &path, const Reply &reply)
{
    m_sticky.insert(scriptKey(method, path), reply);
}

void FakeBackend::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

void FakeBackend::reset()
{
    m_scripted.clear();
    m_sticky.clear();
    m_handler = nullptr;
    m_requests.clear();
}

QList<FakeBackend::Request> FakeBackend::requests(const QByteArray &method, const QString &path) const
{
    const QString key = scriptKey(method, path);
    QList<Request> matching;
    for (const Request &request : m_requests) {
        if (scriptKey(request.method, request.path) == key)
            matching.append(request);
    }
    return matching;
}

int FakeBackend::openConnections() const
{
    int count = 0;
    for (const auto &socket : m_sockets) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            ++count;
    }
    return count;
}

void FakeBackend::onConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        m_sockets.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pump(socket); });
        if (auto *tls = qobject_cast<QSslSocket *>(socket))
            connect(tls, &QSslSocket::encryptedBytesWritten, this, [this, socket] { pump(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            delete m_outgoing.take(socket);
            socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0)
            onReadable(socket);
    }
}

void FakeBackend::onReadable(QTcpSocket *socket)
{
    const QPointer<QTcpSocket> guard(socket);
    m_buffers[socket] += socket->readAll();
    // Answering may close the socket (and drop its buffer): look the buffer up on every round.
    while (guard && m_buffers.contains(socket)) {
        QByteArray &buffer = m_buffers[socket];
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        Request request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);

        const QUrl target(QString::fromUtf8(request.target), QUrl::TolerantMode);
        request.path = target.path(QUrl::FullyEncoded);
        request.apiPath = request.path.startsWith(QLatin1String(ApiPrefix) + QLatin1Char('/'))
                              ? request.path.mid(int(qstrlen(ApiPrefix)))
                              : request.path;
        request.query = QUrlQuery(target.query(QUrl::FullyEncoded));
        request.parts = parseMultipart(request.headers.value("content-type"), request.body);
        request.port = port();
        m_requests.append(request);

        const Reply reply = replyFor(request);
        emit requestReceived(request);
        if (reply.fault == Fault::NoAnswer)
            continue;
        if (reply.delayMs > 0) {
            QPointer<QTcpSocket> guarded(socket);
            QTimer::singleShot(reply.delayMs, this, [this, guarded, reply] {
                if (guarded)
                    send(guarded, reply);
            });
        } else {
            send(socket, reply);
        }
    }
}

FakeBackend::Reply FakeBackend::replyFor(const Request &request)
{
    if (m_gate) {
        if (const std::optional<Reply> answer = m_gate(request))
            return *answer;
    }
    const QString key = scriptKey(request.method, request.path);
    auto scripted = m_scripted.find(key);
    if (scripted != m_scripted.end() && !scripted->isEmpty())
        return scripted->takeFirst();
    const auto sticky = m_sticky.constFind(key);
    if (sticky != m_sticky.constEnd())
        return *sticky;
    if (m_handler) {
        if (const std::optional<Reply> answer = m_handler(request))
            return *answer;
    }
    if (request.method == "POST" && request.path == QLatin1String("/v1/logs"))
        return Reply::raw(200, "{}", "application/json");
    return Reply::envelope(QJsonValue(QJsonValue::Null), 404, QStringLiteral("no scripted reply"), 404);
}

void FakeBackend::send(QTcpSocket *socket, const Reply &reply)
{
    if (reply.fault == Fault::Drop) {
        socket->abort();
        return;
    }
    const qint64 total = reply.generatedBytes >= 0 ? reply.generatedBytes : reply.body.size();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + statusText(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty())
        head += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto &[name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    head += "Content-Length: " + QByteArray::number(total) + "\r\n\r\n";
    socket->write(head);

    auto *outgoing = new Outgoing;
    outgoing->total = total;
    outgoing->stopAt = total;
    if (reply.fault == Fault::StallBody || reply.fault == Fault::Truncate) {
        outgoing->stopAt = total / 2;
        outgoing->closeAtStop = reply.fault == Fault::Truncate;
    }
    if (reply.generatedBytes < 0) {
        socket->write(reply.body.left(outgoing->stopAt));
        outgoing->offset = outgoing->stopAt;
    }
    delete m_outgoing.value(socket);
    m_outgoing.insert(socket, outgoing);
    pump(socket);
}

void FakeBackend::pump(QTcpSocket *socket)
{
    Outgoing *outgoing = m_outgoing.value(socket);
    if (!outgoing)
        return;
    // Plain and encrypted bytes still waiting to leave: the body is made only as fast as it goes.
    auto *tls = qobject_cast<QSslSocket *>(socket);
    const auto pending = [socket, tls] { return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0); };
    while (outgoing->offset < outgoing->stopAt && pending() < PumpHighWater) {
        const qint64 size = qMin(PumpChunk, outgoing->stopAt - outgoing->offset);
        static const QByteArray pattern = [] {
            QByteArray bytes(PumpChunk + PatternPeriod, Qt::Uninitialized);
            for (qsizetype i = 0; i < bytes.size(); ++i)
                bytes[i] = generatedByte(i);
            return bytes;
        }();
        socket->write(pattern.constData() + outgoing->offset % PatternPeriod, size);
        outgoing->offset += size;
    }
    if (outgoing->offset < outgoing->stopAt)
        return;
    const bool close = outgoing->closeAtStop;
    delete m_outgoing.take(socket);
    if (close)
        socket->disconnectFromHost();
}
