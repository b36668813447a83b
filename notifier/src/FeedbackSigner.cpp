/*
 * Produces the value of the "sign" request header. A JSON payload is built from a timestamp,
 * visitor id, country, body hash and a hash of the Authorization value. That payload is encrypted
 * with AES-256-GCM under a 32-byte key given as 64 hex characters, with "POST\n" plus the request
 * path as additional authenticated data. The output is "v1." followed by base64url of nonce,
 * ciphertext and tag. sign checks the key and path, builds the payload, draws a fresh 12-byte
 * nonce and seals; a failed check at any step gives an empty array, which callers treat as
 * failure.
 */
#include <notifier/FeedbackSigner.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {

// Base64url without '=' padding; used to decode and re-encode visitor ids and to encode the sealed
// output.
constexpr auto Base64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// Refuses control bytes, DEL and above, the double quote and the backslash, so payload can splice
// the value into a JSON string literal without escaping; an empty value passes.
bool plainText(const QByteArray &value)
{
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\')
            return false;
    }
    return true;
}

// Accepts only the exact form sha256 returns, 64 lowercase hex digits; uppercase digits fail here
// even though validKey allows them.
bool lowerHex64(const QByteArray &value)
{
    if (value.size() != 64)
        return false;
    for (char c : value) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Lets seal free the cipher context on each of its early returns.
struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

} // namespace

// One of the only two paths sign accepts; FeedbackUpload also uses it to choose the endpoint URL
// path.
const QString &FeedbackSigner::submitPath()
{
    static const QString path = QStringLiteral("/digital-pet/api/v1/feedback/submit");
    return path;
}

const QString &FeedbackSigner::uploadPath()
{
    static const QString path = QStringLiteral("/digital-pet/api/v1/feedback/attachments/upload");
    return path;
}

// Returns 64 lowercase hex characters, not the raw 32-byte digest; this is the form lowerHex64
// checks and the payload embeds.
QByteArray FeedbackSigner::sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A count outside 1..1024 or a failed RAND_bytes gives an empty array, so callers detect failure
// by the size.
QByteArray FeedbackSigner::randomBytes(int count)
{
    if (count < 1 || count > 1024)
        return {};
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        return {};
    return bytes;
}

// Either letter case is accepted; sign's fromHex turns the 64 characters into the 32 bytes seal
// requires.
bool FeedbackSigner::validKey(const QByteArray &keyHex)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-fA-F]{64}$"));
    return pattern.match(QString::fromLatin1(keyHex)).hasMatch();
}

// Round-trip check: decoding must succeed, yield 32 bytes, and re-encoding must reproduce the
// input exactly, so padded or otherwise non-canonical spellings are refused; 32 bytes always
// encode to 43 characters.
bool FeedbackSigner::validVisitor(const QByteArray &visitorId)
{
    const auto decoded = QByteArray::fromBase64Encoding(visitorId, Base64Url | QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 32 && decoded.decoded.toBase64(Base64Url) == visitorId;
}

QByteArray FeedbackSigner::payload(qint64 timestampMs, const QByteArray &visitorId, const QByteArray &bodyHash,
                                   const QByteArray &country, const QByteArray &authorization)
{
    // Each refusal returns an empty payload, which seal then rejects. An empty authorization is
    // allowed and is hashed as empty input; otherwise it must be "Bearer " plus at least one more
    // byte, with no CR or LF.
    if (country != "cn" && country != "os")
        return {};
    if (!authorization.isEmpty()
        && (authorization.contains('\r') || authorization.contains('\n') || !authorization.startsWith("Bearer ")
            || authorization.size() < 8))
        return {};
    // Visitor id and body hash are inserted unescaped, so these checks are what keep the JSON well
    // formed.
    if (!validVisitor(visitorId) || !lowerHex64(bodyHash) || !plainText(visitorId))
        return {};
    return "{\"timestamp\":" + QByteArray::number(timestampMs) + ",\"visitor_id\":\"" + visitorId + "\",\"country\":\""
        + country + "\",\"body_sha256\":\"" + bodyHash + "\",\"token_sha256\":\"" + sha256(authorization) + "\"}";
}

QByteArray FeedbackSigner::seal(const QByteArray &key, const QByteArray &nonce, const QByteArray &plaintext,
                                const QByteArray &additionalData)
{
    // Key and nonce sizes match AES-256 and a 12-byte GCM IV; the plaintext must be 1 to 4096
    // bytes.
    if (key.size() != 32 || nonce.size() != 12 || plaintext.isEmpty() || plaintext.size() > 4096)
        return {};
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        return {};
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *nonceBytes = reinterpret_cast<const unsigned char *>(nonce.constData());
    int length = 0;
    // Room for the ciphertext plus the 16-byte tag; GCM output is as long as its input, which the
    // check after Final confirms.
    QByteArray cipher(plaintext.size() + 16, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(cipher.data());
    // The cipher is chosen first, the IV length set before key and nonce are supplied, and the AAD
    // is fed with a null output buffer before any plaintext.
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1
        || EVP_EncryptInit_ex(context.get(), nullptr, nullptr, keyBytes, nonceBytes) != 1
        || EVP_EncryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char *>(additionalData.constData()),
                             int(additionalData.size()))
            != 1
        || EVP_EncryptUpdate(context.get(), out, &length, reinterpret_cast<const unsigned char *>(plaintext.constData()),
                             int(plaintext.size()))
            != 1)
        return {};
    int total = length;
    if (EVP_EncryptFinal_ex(context.get(), out + total, &length) != 1)
        return {};
    total += length;
    if (total != plaintext.size()
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, out + total) != 1)
        return {};
    // Example: a 200-byte payload gives 12 + 200 + 16 = 228 bytes, which encode to 304 characters
    // after "v1.".
    cipher.resize(total + 16);
    return "v1." + (nonce + cipher).toBase64(Base64Url);
}

QByteArray FeedbackSigner::uploadHash(const QString &uploadId, const QString &fileName, const QByteArray &archiveHash)
{
    return sha256(uploadId.toUtf8() + "\narchive\n" + fileName.toUtf8() + "\n" + archiveHash);
}

QByteArray FeedbackSigner::sign(const QByteArray &keyHex, const QByteArray &visitorId, const QString &path,
                                const QByteArray &bodyHash, const QByteArray &country, const QByteArray &authorization)
{
    // The path becomes the AAD, so a signature made for one endpoint fails authentication for the
    // other.
    if (!validKey(keyHex) || (path != submitPath() && path != uploadPath()))
        return {};
    const QByteArray additional = "POST\n" + path.toUtf8();
    // The timestamp is taken at signing time, so each attempt, retries included, gets a fresh one.
    const QByteArray plaintext =
        payload(QDateTime::currentMSecsSinceEpoch(), visitorId, bodyHash, country, authorization);
    // If randomBytes fails the nonce is empty and seal returns empty for the wrong nonce size.
    const QByteArray nonce = randomBytes(12);
    return seal(QByteArray::fromHex(keyHex), nonce, plaintext, additional);
}
