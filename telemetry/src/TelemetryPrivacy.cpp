/*
 * Redacts secrets and personal data from HTTP bodies, outside URLs and backend routes before they
 * reach telemetry. Bodies are parsed as JSON and walked by scrub, scrubObject and scrubArray.
 * Values under sensitive keys are redacted, every other string goes through safeText, and anything
 * nested too deep is replaced. A string that holds a JSON object or array is parsed and walked one
 * level deeper. Free text goes through scrubText, which stacks the log sanitiser, credential
 * removal and pattern replacements. Every function reads one shared set of compiled expressions
 * from patterns().
 */
#include <telemetry/TelemetryPrivacy.h>

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QRegularExpression>
#include <QSet>

#include <foundation/DiagnosticLog.h>

#include "TelemetryPatterns.h"

namespace {

// A value at this depth becomes "<redacted-depth>": the top-level container is depth 0, so values
// inside up to twelve containers are kept.
constexpr int MaxDepth = 13;
constexpr qsizetype MaxKeyLength = 128;
// Character limits on the encoded input URL, its decoded path and the rebuilt URL. Going over any
// of them makes externalAddress return an empty object.
constexpr qsizetype MaxEncodedUrl = 8192;
constexpr qsizetype MaxOutsidePath = 2048;
constexpr qsizetype MaxReducedUrl = 2048;
// Extra percent-decoding rounds after Qt's own decoding. A path that still holds an escape after
// these rounds is refused.
constexpr int DecodePasses = 3;

const QString Redacted = QStringLiteral("<redacted>");

// The fragment and word sets are matched against normalized keys, so they hold only lowercase
// letters and digits. routeSegments is matched against raw path segments.
struct Patterns
{
    static constexpr auto caseless = QRegularExpression::CaseInsensitiveOption;

    const QRegularExpression nonAlphanumeric{QStringLiteral("[^a-z0-9]")};
    const QRegularExpression base64Run{QStringLiteral(R"(^[A-Za-z0-9+/=\s]{128,}$)")};
    const QRegularExpression auth{QStringLiteral(R"(\b(?:Bearer|Basic)\s+[^\s,;"']+)"), caseless};
    const QRegularExpression email{QStringLiteral(R"([A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,})"), caseless};
    const QRegularExpression url{QStringLiteral(R"((?:https?|file|ftp|wss?)://[^\s"'<>]+)"), caseless};
    const QRegularExpression path{QStringLiteral(R"((?:[A-Za-z]:[\\/]|/)(?:[^\s"'<>]+[\\/])+[^\s"'<>]*)")};
    // Runs of 4 to 8 digits standing as a word: "ab 2024 cd" loses 2024, while "abc2024" or a
    // 9-digit run does not match.
    const QRegularExpression number{QStringLiteral(R"(\b[0-9]{4,8}\b)")};
    // Tested against a JSON number printed without decimals, so 12345678901 matches but a
    // ten-digit or negative number does not.
    const QRegularExpression elevenDigitNumber{QStringLiteral(R"(^1[0-9]{10}$)")};

    // Outside addresses.
    const QRegularExpression percentEscape{QStringLiteral(R"(%[0-9a-fA-F]{2})")};
    // User homes (also the Linux "/root"), drive letters and embedded addresses.
    const QRegularExpression personalPath{
        QStringLiteral(R"((?:/(?:Users|home)/|/root(?:/|$)|[A-Za-z]:[/\\]|(?:https?|file)://))")};
    // Eleven digits starting with 1 and then 3-9, optionally grouped by blanks or dashes and led
    // by +86, 0086 or 86, with no digit touching either end.
    const QRegularExpression addressPhone{
        QStringLiteral(R"((?<![0-9])(?:(?:\+|00)?86[ -]?)?1[3-9][0-9](?:[ -]?[0-9]){8}(?![0-9]))")};
    // Names of secrets that may stand in a path, as a segment of their own or before "=" or ":".
    static constexpr const char *secretNames =
        R"((?:access[_-]?token|refresh[_-]?token|token|password|secret|authorization|cookie|signature|x-amz-signature|x-goog-signature|verification[_-]?code|sms[_-]?code))";
    // Keeps "/token/" as group 1 so only the following segment, up to the next "/", is replaced.
    const QRegularExpression secretSegment{
        QStringLiteral("(/%1/)[^/]+").arg(QLatin1String(secretNames)), caseless};
    // Catches "password=value" or "token:value" anywhere in a segment, keeping the name and
    // separator.
    const QRegularExpression secretAssignment{
        QStringLiteral("(%1[=:])[^/]+").arg(QLatin1String(secretNames)), caseless};
    const QRegularExpression webToken{QStringLiteral(R"(eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)")};

    // Backend routes.
    const QRegularExpression petSegment{
        QStringLiteral(R"((/pets/)(?!avatar(?:/|$)|list(?:/|$)|recognize(?:/|$))[^/]+)")};
    const QRegularExpression shareOrWallpaperSegment{QStringLiteral(R"((/(?:shares|wallpapers)/)[^/]+)")};
    // Must run after shareOrWallpaperSegment, which has already turned the share identifier into
    // the literal ":id" this expression looks for.
    const QRegularExpression shareMediaSegment{QStringLiteral(R"((/shares/:id/media/)[^/]+)")};

    const QStringList sensitiveFragments{
        QStringLiteral("token"),      QStringLiteral("password"),    QStringLiteral("passwd"),
        QStringLiteral("passphrase"), QStringLiteral("secret"),      QStringLiteral("authorization"),
        QStringLiteral("cookie"),     QStringLiteral("credential"),  QStringLiteral("signature"),
        QStringLiteral("ticket"),     QStringLiteral("session"),     QStringLiteral("apikey"),
        QStringLiteral("privatekey"), QStringLiteral("email"),       QStringLiteral("phone"),
        QStringLiteral("telephone"),  QStringLiteral("base64"),      QStringLiteral("filecontent"),
        QStringLiteral("filedata"),   QStringLiteral("path")};
    const QSet<QString> sensitiveWords{QStringLiteral("sourceothertext"), QStringLiteral("sign"),
                                       QStringLiteral("sig"), QStringLiteral("otp"), QStringLiteral("pin"),
                                       QStringLiteral("mobile")};
    const QSet<QString> routeSegments{
        QStringLiteral("digital-pet"), QStringLiteral("api"),       QStringLiteral("v1"),
        QStringLiteral("bi"),          QStringLiteral("auth"),      QStringLiteral("sms"),
        QStringLiteral("send"),        QStringLiteral("login"),     QStringLiteral("phone"),
        QStringLiteral("logout"),      QStringLiteral("refresh"),   QStringLiteral("config"),
        QStringLiteral("pets"),        QStringLiteral("list"),      QStringLiteral("recognize"),
        QStringLiteral("avatar"),      QStringLiteral("start"),     QStringLiteral("generation"),
        QStringLiteral("actions"),     QStringLiteral("learn"),     QStringLiteral("update"),
        QStringLiteral("shares"),      QStringLiteral("media"),     QStringLiteral("wallpapers"),
        QStringLiteral("mobile"),      QStringLiteral("generate"),  QStringLiteral("fs"),
        QStringLiteral("s3"),          QStringLiteral("upload"),    QStringLiteral("download"),
        QStringLiteral("algo_download"), QStringLiteral("events"),  QStringLiteral("collect"),
        QStringLiteral("feedback"),    QStringLiteral("attachments"), QStringLiteral("submit"),
        QStringLiteral(":id")};
};

const Patterns &patterns()
{
    static const Patterns compiled;
    return compiled;
}

// Lowercases and drops everything but a-z and 0-9, so "Access-Token" and "access_token" both
// become "accesstoken".
QString normalized(const QString &text)
{
    QString result = text.toLower();
    result.remove(patterns().nonAlphanumeric);
    return result;
}

// Takes a normalized key. The key is sensitive if it contains any listed fragment or equals a
// listed word: "useremail" and "pin" are sensitive, "pinned" is not. Any key ending in "code" is
// sensitive, except the bare key "code" as a top-level member of a response body. So a top-level
// response "code" survives, while "smscode" or a nested "code" is redacted.
bool sensitive(const QString &key, bool strict, int depth)
{
    const Patterns &p = patterns();
    for (const QString &fragment : p.sensitiveFragments) {
        if (key.contains(fragment))
            return true;
    }
    if (p.sensitiveWords.contains(key))
        return true;
    if (key.endsWith(QLatin1String("code")))
        return key != QLatin1String("code") || depth > 0 || strict;
    return false;
}

// Short texts of letters, "_", "." and "-" only (most keys and many values): no rule below, nor
// any of the log sanitiser's, can match them (each needs a digit, blank, ":", "=", "/", "\\",
// "@", "?" or "&", 128 characters, or a signed web token's "eyJ"), so they are returned as they are.
bool plainWord(const QString &text)
{
    if (text.size() >= 128 || text.contains(QLatin1String("eyJ")))
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == '.' || u == '-'))
            return false;
    }
    return true;
}

QString safeText(const QString &text)
{
    if (plainWord(text))
        return text;
    const Patterns &p = patterns();
    // A data URL, or a whole text of 128 or more base64 characters and blanks, is replaced
    // outright rather than scanned.
    if (text.startsWith(QLatin1String("data:"), Qt::CaseInsensitive) || p.base64Run.match(text).hasMatch())
        return QStringLiteral("<redacted-binary>");

    return telemetry_patterns::scrubText(text);
}

QJsonValue scrub(const QJsonValue &value, bool strict, int depth);

QJsonObject scrubObject(const QJsonObject &object, bool strict, int depth)
{
    QJsonObject result;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // Sensitivity is judged on the normalized key, but the emitted key is the original one,
        // scrubbed as text and cut to 128 characters.
        const QString key = normalized(it.key());
        QJsonValue value;
        if (sensitive(key, strict, depth)) {
            value = Redacted;
            // A phone value can survive only in a response body, and only when its trimmed string
            // matches maskedPhone(). A non-string value is tested as an empty string.
            if (!strict && key.contains(QLatin1String("phone"))) {
                const QString phone = it.value().toString().trimmed();
                if (telemetry_patterns::maskedPhone().match(phone).hasMatch())
                    value = phone;
            }
        } else {
            // The sensitive branch never descends, so a whole object under a key like
            // "credentials" becomes a single "<redacted>".
            value = scrub(it.value(), strict, depth + 1);
        }
        // Keys that scrub to the same text collapse: the later insert overwrites the earlier one.
        result.insert(safeText(it.key()).left(MaxKeyLength), value);
    }
    return result;
}

QJsonArray scrubArray(const QJsonArray &array, bool strict, int depth)
{
    QJsonArray result;
    for (const QJsonValue &element : array)
        result.append(scrub(element, strict, depth + 1));
    return result;
}

QJsonValue scrub(const QJsonValue &value, bool strict, int depth)
{
    if (depth >= MaxDepth)
        return QStringLiteral("<redacted-depth>");
    switch (value.type()) {
    case QJsonValue::Object:
        return scrubObject(value.toObject(), strict, depth);
    case QJsonValue::Array:
        return scrubArray(value.toArray(), strict, depth);
    case QJsonValue::String: {
        const QString text = value.toString();
        // Only text containing a brace or bracket is tried as JSON. Empty or other text is
        // scrubbed as plain text.
        if (text.isEmpty() || (!text.contains(QLatin1Char('{')) && !text.contains(QLatin1Char('['))))
            return safeText(text);
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
        // The parsed value stands one level deeper than the text that held it.
        if ((document.isObject() || document.isArray()) && depth + 1 >= MaxDepth)
            return QStringLiteral("<redacted-depth>");
        if (document.isObject())
            return QString::fromUtf8(
                QJsonDocument(scrubObject(document.object(), strict, depth + 1)).toJson(QJsonDocument::Compact));
        if (document.isArray())
            return QString::fromUtf8(
                QJsonDocument(scrubArray(document.array(), strict, depth + 1)).toJson(QJsonDocument::Compact));
        // Text with a brace or bracket that is not a JSON object or array, such as "see [notes]"
        // or broken JSON, is dropped whole.
        return QStringLiteral("<redacted-structured>");
    }
    case QJsonValue::Double:
        // The number is rounded to a whole value with no exponent, so 12345678901.4 is tested as
        // "12345678901" and redacted.
        if (patterns().elevenDigitNumber.match(QString::number(value.toDouble(), 'f', 0)).hasMatch())
            return Redacted;
        return value;
    default:
        return value;
    }
}

} // namespace

// Passes sensitive() with strict true and depth 1 as the secret-key test, so a bare "code" key
// also counts as secret. Phone runs, Bearer or Basic credentials and signed web tokens are then
// replaced, in that order.
QString telemetry_patterns::withoutCredentials(const QString &text)
{
    const Patterns &p = patterns();
    // The log sanitiser's pair scrubbing, with the wider set of names telemetry treats as secret.
    QString result = DiagnosticLog::redactSecretValues(
        text, [](QStringView key) { return sensitive(normalized(key.toString()), true, 1); });
    result.replace(mobileNumber(), QStringLiteral("<redacted-phone>"));
    result.replace(p.auth, QStringLiteral("<redacted-auth>"));
    result.replace(p.webToken, QStringLiteral("<redacted-auth>"));
    return result;
}

QString telemetry_patterns::scrubText(const QString &text)
{
    const Patterns &p = patterns();
    // URLs are replaced before paths; otherwise the path rule would match from a URL's "//" and
    // leave "https:" behind. Numbers go last, so digits inside an email, URL or path leave with
    // the whole match.
    QString result = withoutCredentials(DiagnosticLog::sanitize(text));
    result.replace(p.email, QStringLiteral("<redacted-email>"));
    result.replace(p.url, QStringLiteral("<redacted-url>"));
    result.replace(p.path, QStringLiteral("<redacted-path>"));
    result.replace(p.number, QStringLiteral("<redacted-number>"));
    return result;
}

// Only the kinds "request" and "response" with a non-empty body produce anything. Oversized
// bodies, unparsable bodies and bare JSON scalars produce a "<kind>.body_omitted" reason instead.
// Requests are scrubbed strictly, which also redacts a top-level "code". The size is checked again
// after scrubbing because placeholders such as "<redacted-number>" can make the text longer than
// the input.
QJsonObject TelemetryPayload::capture(const QByteArray &body, const QString &kind)
{
    if ((kind != QLatin1String("request") && kind != QLatin1String("response")) || body.isEmpty())
        return {};
    const QString omitted = kind + QStringLiteral(".body_omitted");
    if (body.size() > MaxBodyBytes)
        return {{omitted, QStringLiteral("too_large")}};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !(document.isObject() || document.isArray()))
        return {{omitted, QStringLiteral("invalid_json")}};
    const bool strict = kind == QLatin1String("request");
    const QJsonDocument scrubbed = document.isObject() ? QJsonDocument(scrubObject(document.object(), strict, 0))
                                                       : QJsonDocument(scrubArray(document.array(), strict, 0));
    const QByteArray text = scrubbed.toJson(QJsonDocument::Compact);
    if (text.size() > MaxBodyBytes)
        return {{omitted, QStringLiteral("too_large")}};
    return {{kind + QStringLiteral(".body"), QString::fromUtf8(text)}};
}

// Returns url.full and url.path for an http or https URL with a host, and an empty object when any
// check fails. The rebuilt URL keeps scheme, host, port and the masked path, and drops user info,
// query and fragment.
QJsonObject TelemetryPrivacy::externalAddress(const QUrl &url)
{
    const Patterns &p = patterns();
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host(QUrl::FullyDecoded).isEmpty())
        return {};
    if (url.toEncoded(QUrl::FullyEncoded).size() > MaxEncodedUrl)
        return {};

    QString path = url.path(QUrl::FullyDecoded);
    // Each pass removes one layer of percent-encoding, and the loop stops once a pass changes
    // nothing.
    for (int pass = 0; pass < DecodePasses; ++pass) {
        const QString decoded = QUrl::fromPercentEncoding(path.toUtf8());
        if (decoded == path)
            break;
        path = decoded;
    }
    if (path.size() > MaxOutsidePath || telemetry_patterns::controlCharacter().match(path).hasMatch()
        || p.percentEscape.match(path).hasMatch())
        return {};

    // A home folder, drive letter or embedded URL anywhere in the path hides the whole path behind
    // one placeholder.
    if (p.personalPath.match(path).hasMatch()) {
        path = QStringLiteral("/redacted-path");
    } else {
        const qsizetype question = path.indexOf(QLatin1Char('?'));
        const qsizetype hash = path.indexOf(QLatin1Char('#'));
        // A "?" or "#" in a decoded path came from an escape; everything from the first one onward
        // is cut.
        if (question >= 0 || hash >= 0)
            path.truncate(question < 0 ? hash : hash < 0 ? question : std::min(question, hash));
        path.replace(p.email, QStringLiteral(":redacted"));
        path.replace(p.addressPhone, QStringLiteral(":redacted"));
        // "/v1/token/abc/x" becomes "/v1/token/:redacted/x", and "/a/sig;password=abc" becomes
        // "/a/sig;password=:redacted".
        path.replace(p.secretSegment, QStringLiteral("\\1:redacted"));
        path.replace(p.secretAssignment, QStringLiteral("\\1:redacted"));
        path.replace(p.webToken, QStringLiteral(":redacted"));
    }
    // A URL with no path is reported with "/".
    if (path.isEmpty())
        path = QStringLiteral("/");

    QUrl reduced = url;
    reduced.setUserInfo(QString());
    reduced.setQuery(QString());
    reduced.setFragment(QString());
    reduced.setScheme(scheme);
    QString host = url.host(QUrl::FullyDecoded);
    host.replace(p.addressPhone, QStringLiteral("redacted"));
    reduced.setHost(host, QUrl::DecodedMode);
    reduced.setPath(path, QUrl::DecodedMode);

    const QString full = QString::fromUtf8(reduced.toEncoded(QUrl::FullyEncoded));
    // Re-escaping can push the rebuilt URL past the limit, in which case nothing is returned.
    if (full.size() > MaxReducedUrl)
        return {};
    return {{QStringLiteral("url.full"), full}, {QStringLiteral("url.path"), reduced.path(QUrl::FullyEncoded)}};
}

// Reduces a route to a template of known segments. "/api/pets/42/actions?x=1" keeps only its path,
// gets "/digital-pet" prepended, and 42 becomes ":id", giving "/digital-pet/api/pets/:id/actions".
// Routes outside "/digital-pet/api/" collapse to "/digital-pet/api/unknown".
QString TelemetryPrivacy::apiRoute(const QString &route)
{
    const Patterns &p = patterns();
    QString path = QUrl(route, QUrl::TolerantMode).path(QUrl::FullyEncoded);
    if (path.startsWith(QLatin1String("/api/")))
        path.prepend(QStringLiteral("/digital-pet"));
    if (!path.startsWith(QLatin1String("/digital-pet/api/")))
        return QStringLiteral("/digital-pet/api/unknown");
    // The targeted replacements run first, so an identifier that happens to spell a known segment,
    // as in "/pets/learn", still becomes ":id".
    path.replace(p.petSegment, QStringLiteral("\\1:id"));
    path.replace(p.shareOrWallpaperSegment, QStringLiteral("\\1:id"));
    path.replace(p.shareMediaSegment, QStringLiteral("\\1:id"));
    // Empty segments are skipped, so doubled or trailing slashes vanish from the result.
    QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (QString &piece : pieces) {
        if (!p.routeSegments.contains(piece))
            piece = QStringLiteral(":id");
    }
    return QLatin1Char('/') + pieces.join(QLatin1Char('/'));
}
