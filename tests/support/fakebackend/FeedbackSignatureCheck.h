#pragma once

#include "FakeBackend.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The feedback service's side of the "sign" header: the value must open with the shared
// AES-256-GCM key and the additional data "POST\n" + path, hold exactly the five payload members
// in their order, and match the request (body hash, or the attachment hash of the multipart
// upload; the authorization's hash; the time within five minutes). A request that fails any check
// is answered with code 20001.
class FeedbackSignatureCheck
{
public:
    FeedbackSignatureCheck() = delete;

    static constexpr const char *UploadPath = "/digital-pet/api/v1/feedback/attachments/upload";
    static constexpr const char *SubmitPath = "/digital-pet/api/v1/feedback/submit";

    // Checks every request to the two feedback paths before any scripted reply.
    static void install(FakeBackend &backend, const QByteArray &keyHex);

    // Empty when the request's signature is sound, else what is wrong; payload receives the
    // opened payload.
    static QString verify(const QByteArray &key, const FakeBackend::Request &request, QJsonObject *payload = nullptr);
    // The plaintext of a sealed header value, empty when it does not open.
    static QByteArray open(const QByteArray &key, const QByteArray &headerValue, const QByteArray &additionalData);
    static bool isFeedbackPath(const QString &path);
};
