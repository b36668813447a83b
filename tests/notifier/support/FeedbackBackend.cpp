#include "FeedbackBackend.h"

#include <notifier/FeedbackSigner.h>

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QStandardPaths>
#include <QUuid>

namespace {

QMap<QByteArray, QByteArray> parseMultipart(const QByteArray &contentType, const QByteArray &body)
{
    QMap<QByteArray, QByteArray> parts;
    const qsizetype at = contentType.indexOf("boundary=");
    if (at < 0)
        return parts;
    QByteArray boundary = contentType.mid(at + 9);
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
    const QByteArray delimiter = "--" + boundary;
    qsizetype position = body.indexOf(delimiter);
    while (position >= 0) {
        const qsizetype start = position + delimiter.size();
        if (body.mid(start, 2) == "--")
            break;
        const qsizetype next = body.indexOf("\r\n" + delimiter, start);
        if (next < 0)
            break;
        const QByteArray part = body.mid(start + 2, next - start - 2);
        const qsizetype split = part.indexOf("\r\n\r\n");
        const QByteArray headers = part.left(split);
        const qsizetype nameAt = headers.indexOf("name=\"");
        if (split >= 0 && nameAt >= 0) {
            const qsizetype nameEnd = headers.indexOf('"', nameAt + 6);
            parts.insert(headers.mid(nameAt + 6, nameEnd - nameAt - 6), part.mid(split + 4));
        }
        position = next + 2;
    }
    return parts;
}

} // namespace

FeedbackBackend::FeedbackBackend(const QByteArray &keyHex, QObject *parent)
    : QObject(parent)
    , m_key(QByteArray::fromHex(keyHex))
{
    m_server.setHandler([this](const LoopbackHttpServer::Request &request) { return answer(request); });
}

bool FeedbackBackend::start()
{
    QSslCertificate certificate;
    QSslKey key;
    if (!LoopbackHttpServer::makeCertificate(&certificate, &key) || !m_server.start(certificate, key))
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(configuration);
    m_caFile = QDir::tempPath() + QStringLiteral("/feedback-backend-%1.pem").arg(QUuid::createUuid().toString(QUuid::Id128));
    QFile file(m_caFile);
    if (file.open(QIODevice::WriteOnly))
        file.write(certificate.toPem());
    return true;
}

QUrl FeedbackBackend::baseUrl() const
{
    QUrl url = m_server.url(QStringLiteral("/digital-pet"));
    return url;
}

int FeedbackBackend::count(const QByteArray &path) const
{
    int n = 0;
    for (const Received &received : m_received)
        n += received.path == path ? 1 : 0;
    return n;
}

LoopbackHttpServer::Answer FeedbackBackend::envelope(int code, const QJsonObject &data, int status)
{
    LoopbackHttpServer::Answer answer;
    answer.status = status;
    QJsonObject object{{"code", code}, {"message", code == 0 ? "ok" : "error"}, {"traceId", "trace-1"}};
    if (!data.isEmpty())
        object.insert("data", data);
    answer.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return answer;
}

QString FeedbackBackend::verify(const QByteArray &key, const LoopbackHttpServer::Request &request, Received *out)
{
    const QByteArray path = request.target;
    out->path = path;
    out->body = request.body;
    out->headers = request.headers;
    if (path == uploadPath())
        out->parts = parseMultipart(request.headers.value("content-type"), request.body);
    if (request.method != "POST" || (path != uploadPath() && path != submitPath()))
        return QStringLiteral("unknown request");
    const QByteArray plain = FeedbackSigner::open(key, request.headers.value("sign"), "POST\n" + path);
    if (plain.isEmpty())
        return QStringLiteral("does not open");
    const QJsonDocument document = QJsonDocument::fromJson(plain);
    const QJsonObject payload = document.object();
    out->payload = payload;
    // Exactly five members in this order, written without blanks.
    static const QRegularExpression layout(QStringLiteral(
        "^\\{\"timestamp\":[0-9]+,\"visitor_id\":\"[A-Za-z0-9_-]{43}\",\"country\":\"(cn|os)\",\"body_sha256\":\"[0-9a-f]{64}\","
        "\"token_sha256\":\"[0-9a-f]{64}\"\\}$"));
    if (!layout.match(QString::fromLatin1(plain)).hasMatch())
        return QStringLiteral("layout");
    QByteArray bodyHash;
    if (path == submitPath()) {
        bodyHash = FeedbackSigner::sha256(request.body);
    } else {
        const QByteArray archive = out->parts.value("file");
        bodyHash = FeedbackSigner::uploadHash(QString::fromUtf8(out->parts.value("upload_request_id")),
                                              QStringLiteral("diagnostic.zip"), FeedbackSigner::sha256(archive));
        if (out->parts.value("kind") != "archive")
            return QStringLiteral("kind");
    }
    if (payload.value("body_sha256").toString().toLatin1() != bodyHash)
        return QStringLiteral("body hash");
    if (payload.value("token_sha256").toString().toLatin1() != FeedbackSigner::sha256(request.headers.value("authorization")))
        return QStringLiteral("token hash");
    const qint64 skew = QDateTime::currentMSecsSinceEpoch() - qint64(payload.value("timestamp").toDouble());
    if (skew < -300000 || skew > 300000)
        return QStringLiteral("time");
    if (request.headers.value("x-client-type") != "win" || request.headers.value("x-client-version").isEmpty())
        return QStringLiteral("client headers");
    return {};
}

LoopbackHttpServer::Answer FeedbackBackend::answer(const LoopbackHttpServer::Request &request)
{
    Received received;
    received.signatureProblem = verify(m_key, request, &received);
    received.signatureValid = received.signatureProblem.isEmpty();
    m_received.append(received);
    if (!received.signatureValid)
        return envelope(20001, {}, 200);
    if (!m_script.isEmpty())
        return m_script.takeFirst();
    if (request.target == uploadPath())
        return envelope(0, {{"attachment_id", "att-" + QString::number(m_received.size())}, {"expires_at", 0}});
    return envelope(0, {{"feedback_id", "fb-" + QString::number(++m_feedbackCounter)}});
}
