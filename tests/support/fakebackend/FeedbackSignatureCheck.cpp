#include "FeedbackSignatureCheck.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QRegularExpression>

#include <openssl/evp.h>

#include <memory>

namespace {

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

struct ContextDeleter
{
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};

} // namespace

bool FeedbackSignatureCheck::isFeedbackPath(const QString &path)
{
    return path == QLatin1String(UploadPath) || path == QLatin1String(SubmitPath);
}

QByteArray FeedbackSignatureCheck::open(const QByteArray &key, const QByteArray &headerValue, const QByteArray &additionalData)
{
    if (key.size() != 32 || !headerValue.startsWith("v1."))
        return {};
    const auto decoded = QByteArray::fromBase64Encoding(
        headerValue.mid(3), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals
                                | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < 12 + 1 + 16)
        return {};
    const QByteArray &raw = decoded.decoded;
    const QByteArray nonce = raw.left(12);
    const QByteArray cipher = raw.mid(12, raw.size() - 28);
    QByteArray tag = raw.right(16);
    std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> context(EVP_CIPHER_CTX_new());
    QByteArray plain(cipher.size(), '\0');
    int length = 0;
    const auto bytes = [](const QByteArray &array) { return reinterpret_cast<const unsigned char *>(array.constData()); };
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1
        || EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(additionalData), int(additionalData.size())) != 1
        || EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char *>(plain.data()), &length, bytes(cipher),
                             int(cipher.size()))
            != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1)
        return {};
    const int total = length;
    if (EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char *>(plain.data()) + total, &length) != 1)
        return {};
    plain.resize(total + length);
    return plain;
}

QString FeedbackSignatureCheck::verify(const QByteArray &key, const FakeBackend::Request &request, QJsonObject *payloadOut)
{
    if (request.method != "POST" || !isFeedbackPath(request.path))
        return QStringLiteral("not a feedback request");
    const QByteArray plain = open(key, request.header("sign"), "POST\n" + request.path.toUtf8());
    if (plain.isEmpty())
        return QStringLiteral("does not open");
    static const QRegularExpression layout(QStringLiteral(
        "^\\{\"timestamp\":[0-9]+,\"visitor_id\":\"[A-Za-z0-9_-]{43}\",\"country\":\"(cn|os)\",\"body_sha256\":\"[0-9a-f]{64}\","
        "\"token_sha256\":\"[0-9a-f]{64}\"\\}$"));
    if (!layout.match(QString::fromLatin1(plain)).hasMatch())
        return QStringLiteral("layout");
    const QJsonObject payload = QJsonDocument::fromJson(plain).object();
    if (payloadOut)
        *payloadOut = payload;
    QByteArray bodyHash;
    if (request.path == QLatin1String(SubmitPath)) {
        bodyHash = sha256Hex(request.body);
    } else {
        const FakeBackend::Part *file = request.part("file");
        const FakeBackend::Part *uploadId = request.part("upload_request_id");
        const FakeBackend::Part *kind = request.part("kind");
        if (!file || !uploadId || !kind || kind->body != "archive" || file->fileName != "diagnostic.zip")
            return QStringLiteral("multipart layout");
        bodyHash = sha256Hex(uploadId->body + "\narchive\ndiagnostic.zip\n" + sha256Hex(file->body));
    }
    if (payload.value(QLatin1String("body_sha256")).toString().toLatin1() != bodyHash)
        return QStringLiteral("body hash");
    if (payload.value(QLatin1String("token_sha256")).toString().toLatin1() != sha256Hex(request.header("authorization")))
        return QStringLiteral("token hash");
    const qint64 skew = QDateTime::currentMSecsSinceEpoch() - qint64(payload.value(QLatin1String("timestamp")).toDouble());
    if (skew < -300000 || skew > 300000)
        return QStringLiteral("time");
    return {};
}

void FeedbackSignatureCheck::install(FakeBackend &backend, const QByteArray &keyHex)
{
    const QByteArray key = QByteArray::fromHex(keyHex);
    backend.setGate([key](const FakeBackend::Request &request) -> std::optional<FakeBackend::Reply> {
        if (request.method != "POST" || !isFeedbackPath(request.path) || verify(key, request).isEmpty())
            return std::nullopt;
        return FakeBackend::Reply::envelope(QJsonValue(QJsonValue::Null), 20001, QStringLiteral("sign mismatch"));
    });
}
