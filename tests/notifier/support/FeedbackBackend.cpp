/*
 * Answers the feedback endpoints of the local fake backend for in-process tests. The constructor
 * installs a gate that records each feedback request with the result of its signature check. A bad
 * signature is answered with code 20001; otherwise queued scripted replies are used in order, and
 * after that a success envelope fitted to the step. Call start before using the base URL; envelope
 * and hang build the replies that tests queue with script.
 */
#include "FeedbackBackend.h"

#include <QJsonDocument>

FeedbackBackend::FeedbackBackend(const QByteArray &keyHex, QObject *parent)
    : QObject(parent)
    , m_key(QByteArray::fromHex(keyHex))
{
    // Non-feedback paths get no reply from this gate and are not recorded in m_received.
    m_backend.setGate([this](const FakeBackend::Request &request) -> std::optional<FakeBackend::Reply> {
        if (!FeedbackSignatureCheck::isFeedbackPath(request.path))
            return std::nullopt;
        Received received;
        received.path = request.path.toUtf8();
        received.body = request.body;
        received.headers = request.headers;
        for (const FakeBackend::Part &part : request.parts)
            received.parts.insert(part.name, part.body);
        received.signatureProblem = FeedbackSignatureCheck::verify(m_key, request, &received.payload);
        received.signatureValid = received.signatureProblem.isEmpty();
        m_received.append(received);
        // A bad signature is answered before the script is read, so it never uses up a scripted
        // reply.
        if (!received.signatureValid)
            return envelope(20001);
        if (!m_script.isEmpty())
            return m_script.takeFirst();
        if (received.path == uploadPath())
            return envelope(0, {{"attachment_id", "att-" + QString::number(m_received.size())}, {"expires_at", 0}});
        return envelope(0, {{"feedback_id", "fb-" + QString::number(++m_feedbackCounter)}});
    });
}

bool FeedbackBackend::start()
{
    if (!m_backend.start())
        return false;
    // The certificate is trusted only after the server has started; a failed start returns false
    // without trusting it.
    FakeBackend::trustCertificate();
    return true;
}

int FeedbackBackend::count(const QByteArray &path) const
{
    int n = 0;
    for (const Received &received : m_received)
        n += received.path == path ? 1 : 0;
    return n;
}

FakeBackend::Reply FeedbackBackend::envelope(int code, const QJsonObject &data, int status)
{
    QJsonObject object{{"code", code}, {"message", code == 0 ? "ok" : "error"}, {"traceId", "trace-1"}};
    if (!data.isEmpty())
        object.insert("data", data);
    return FakeBackend::Reply::raw(status, QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json");
}

FakeBackend::Reply FeedbackBackend::hang()
{
    return FakeBackend::Reply::failing(FakeBackend::Fault::NoAnswer);
}
