#include <foundation/DiagnosticLog.h>

#include <foundation/LogCategories.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

std::atomic<quint64> operationSequence{0};

constexpr QRegularExpression::PatternOption caseless = QRegularExpression::CaseInsensitiveOption;

struct Patterns
{
    const QRegularExpression bearer{QStringLiteral(R"(\bBearer\s+(?!<redacted>)[^\s,;"'{}\[\]]+)"), caseless};
    // The key of a pair, quoted or not (also with the escaped quotes of JSON inside a JSON
    // string), up to and with its ":" or "=": the value follows.
    const QRegularExpression pairKey{
        QStringLiteral(R"((?<![A-Za-z0-9_.\-])(\\?["']|)([A-Za-z][A-Za-z0-9_.\-]*)\1[ \t]*[:=][ \t]*)")};
    // An authorization value that is a scheme word, and the credential after it.
    const QRegularExpression authorizationScheme{QStringLiteral(R"(^[A-Za-z][A-Za-z0-9._~+/-]*$)")};
    const QRegularExpression schemeCredential{QStringLiteral(R"([ \t]+[^\s,;"']+)")};
    const QRegularExpression urlQuery{QStringLiteral(R"((https?://[^\s?"'<>]+)\?(?!<redacted>)[^\s"'<>]*)"),
                                      caseless};
    const QRegularExpression sensitiveQuery{
        QStringLiteral(R"(([?&](?:X-Amz-[^=&#\s]+|token|access_token|refresh_token|signature)=)[^&#\s]+)"),
        caseless};
    // An 11-digit mobile number, also with the country code "+86" written in front of it.
    const QRegularExpression phone{QStringLiteral(R"((?<!\d)(?:\+86[ -]?)?1\d{10}(?!\d))")};
    const QRegularExpression macUserPath{QStringLiteral(R"(/Users/[^/\s]+)")};
    const QRegularExpression windowsUserPath{QStringLiteral(R"([A-Za-z]:\\Users\\[^\\\s]+)"), caseless};
    // Linux homes: "/home/<name>" anywhere in a path, and the root account's "/root" where it
    // begins a path (not "/srv/root", not "/rootfs").
    const QRegularExpression linuxUserPath{QStringLiteral(R"(/home/[^/\s]+)")};
    const QRegularExpression rootUserPath{QStringLiteral(R"((?<![\w.~/-])/root(?![\w.~-]))")};
};

const Patterns &patterns()
{
    static const Patterns instance;
    return instance;
}

// One private folder: its path and the pattern that finds it as a whole path or a path's start
// (not inside a longer name: "/srv/al" does not match "/srv/alice" nor "/x/srv/al").
struct PrivateFolder
{
    QString path;
    QRegularExpression pattern;
};
using PrivateFolders = std::vector<PrivateFolder>;

std::shared_ptr<const PrivateFolders> makePrivateFolders(const QStringList &given)
{
    QStringList paths;
    for (const QString &folder : given + QStringList{QDir::homePath()}) {
        if (folder.trimmed().isEmpty())
            continue;
        const QString cleaned = QDir::cleanPath(QDir(folder).absolutePath());
        for (const QString &path : {cleaned, QFileInfo(cleaned).canonicalFilePath()}) {
            // "/" alone would swallow every path.
            if (path.size() > 1 && !paths.contains(path))
                paths.append(path);
        }
    }
    // The longest first, so a data root inside the home goes whole.
    std::sort(paths.begin(), paths.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    auto folders = std::make_shared<PrivateFolders>();
    for (const QString &path : std::as_const(paths))
        folders->push_back({path, QRegularExpression(QStringLiteral(R"((?<![\w.~-])%1(?![\w.~-]))")
                                                         .arg(QRegularExpression::escape(path)))});
    return folders;
}

struct PrivateFolderSet
{
    std::mutex mutex;
    QStringList given;
    std::shared_ptr<const PrivateFolders> folders;
};

PrivateFolderSet &privateFolderSet()
{
    static PrivateFolderSet set;
    return set;
}

std::shared_ptr<const PrivateFolders> privateFolders()
{
    PrivateFolderSet &set = privateFolderSet();
    const std::lock_guard lock(set.mutex);
    if (!set.folders)
        set.folders = makePrivateFolders(set.given);
    return set.folders;
}

const QString &redactedText()
{
    static const QString text = QStringLiteral("<redacted>");
    return text;
}

// Where an unquoted value ends.
bool endsUnquotedValue(QChar c)
{
    return c.isSpace() || c == u',' || c == u';' || c == u'}' || c == u']' || c == u'"';
}

// The words of a key in lower case: split at anything but letters and digits, and where a
// lower-case letter or digit meets an upper-case one ("accessToken", "APIKey", "sessionID").
QStringList keyWords(QStringView key)
{
    QStringList words;
    QString current;
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar c = key.at(i);
        if (!c.isLetterOrNumber()) {
            if (!current.isEmpty())
                words.append(std::exchange(current, QString()));
            continue;
        }
        if (c.isUpper() && !current.isEmpty()) {
            const QChar previous = key.at(i - 1);
            const bool nextLower = i + 1 < key.size() && key.at(i + 1).isLower();
            if (previous.isLower() || previous.isDigit() || (previous.isUpper() && nextLower))
                words.append(std::exchange(current, QString()));
        }
        current.append(c.toLower());
    }
    if (!current.isEmpty())
        words.append(current);
    return words;
}

// Size in bytes of one compact "key":value member.
qsizetype memberBytes(const QString &key, const QJsonValue &value)
{
    QJsonObject single;
    single.insert(key, value);
    return QJsonDocument(single).toJson(QJsonDocument::Compact).size() - 2;
}

} // namespace

QString DiagnosticLog::nextOperationId()
{
    const quint64 id = operationSequence.fetch_add(1, std::memory_order_seq_cst) + 1;
    return QString::number(id, 36);
}

QString DiagnosticLog::defaultRules(bool debugEnabled)
{
    static const QString rules = QStringLiteral("quillorin.*.debug=%1\n"
                                                "default.debug=%1\n"
                                                "qml.debug=%1\n"
                                                "js.debug=%1\n"
                                                "quillorin.trace*.debug=false\n"
                                                "quillorin.trace*.info=false");
    return QString(rules).replace(QStringLiteral("%1"),
                                  debugEnabled ? QStringLiteral("true") : QStringLiteral("false"));
}

void DiagnosticLog::initializePolicy()
{
    QLoggingCategory::setFilterRules(defaultRules(false));
}

namespace {

bool hasLongDigitRun(const QString &text)
{
    int run = 0;
    for (const QChar c : text) {
        run = (c >= u'0' && c <= u'9') ? run + 1 : 0;
        if (run >= 11)
            return true;
    }
    return false;
}

bool containsCaseless(const QString &text, QLatin1StringView word)
{
    return text.contains(word, Qt::CaseInsensitive);
}

// A field whose name holds any of these words, in any case, never shows its value.
bool isSensitiveName(const QString &key)
{
    static const QLatin1StringView words[] = {
        QLatin1StringView("token"),  QLatin1StringView("password"),      QLatin1StringView("secret"),
        QLatin1StringView("authorization"), QLatin1StringView("cookie"), QLatin1StringView("phone"),
        QLatin1StringView("sms"),    QLatin1StringView("verification")};
    return DiagnosticLog::isSecretKey(key)
        || std::any_of(std::begin(words), std::end(words),
                       [&key](QLatin1StringView word) { return key.contains(word, Qt::CaseInsensitive); });
}

} // namespace

bool DiagnosticLog::isSecretKey(QStringView key)
{
    static const QSet<QString> secretWords{
        QStringLiteral("token"),      QStringLiteral("password"),      QStringLiteral("passwd"),
        QStringLiteral("passphrase"), QStringLiteral("secret"),        QStringLiteral("authorization"),
        QStringLiteral("cookie"),     QStringLiteral("credential"),    QStringLiteral("credentials"),
        QStringLiteral("apikey"),     QStringLiteral("accesskey"),     QStringLiteral("privatekey"),
        QStringLiteral("sessionid"),  QStringLiteral("smscode")};
    // Two words in a row: "api key", "session id", ...
    static const QSet<QString> secretPairs{
        QStringLiteral("api key"),  QStringLiteral("access key"), QStringLiteral("private key"),
        QStringLiteral("session id"), QStringLiteral("sms code"),  QStringLiteral("verification code")};
    // Every word and pair above holds one of these: an ASCII key without any of them is not a
    // secret's, without splitting it into words (most keys of a busy log are not).
    static const QLatin1StringView stems[] = {
        QLatin1StringView("token"),      QLatin1StringView("pass"),       QLatin1StringView("secret"),
        QLatin1StringView("authorization"), QLatin1StringView("cookie"),  QLatin1StringView("credential"),
        QLatin1StringView("key"),        QLatin1StringView("session"),    QLatin1StringView("sms"),
        QLatin1StringView("verification")};
    const bool ascii = std::all_of(key.begin(), key.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii && std::none_of(std::begin(stems), std::end(stems), [key](QLatin1StringView stem) {
            return key.contains(stem, Qt::CaseInsensitive);
        }))
        return false;
    const QStringList words = keyWords(key);
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (secretWords.contains(words.at(i)))
            return true;
        if (i + 1 < words.size() && secretPairs.contains(words.at(i) + u' ' + words.at(i + 1)))
            return true;
    }
    return false;
}

QString DiagnosticLog::redactSecretValues(const QString &text, const std::function<bool(QStringView key)> &isSecret)
{
    const Patterns &p = patterns();
    const QString &redacted = redactedText();
    QString result = text;
    qsizetype offset = 0;
    for (;;) {
        const QRegularExpressionMatch match = p.pairKey.match(result, offset);
        if (!match.hasMatch())
            break;
        const qsizetype size = result.size();
        qsizetype valueStart = match.capturedEnd(0);
        qsizetype valueEnd = valueStart;
        QChar quote;
        if (QStringView(result).mid(valueStart).startsWith(QLatin1String("\\\""))) {
            // An escaped quote: the value ends at the next escaped quote.
            quote = u'"';
            valueStart += 2;
            valueEnd = result.indexOf(QLatin1String("\\\""), valueStart);
            const qsizetype lineEnd = result.indexOf(u'\n', valueStart);
            if (valueEnd < 0 || (lineEnd >= 0 && lineEnd < valueEnd))
                valueEnd = lineEnd >= 0 ? lineEnd : size;
        } else if (valueStart < size && (result.at(valueStart) == u'"' || result.at(valueStart) == u'\'')) {
            quote = result.at(valueStart);
            valueEnd = ++valueStart;
            while (valueEnd < size && result.at(valueEnd) != quote && result.at(valueEnd) != u'\n'
                   && result.at(valueEnd) != u'\r') {
                if (quote == u'"' && result.at(valueEnd) == u'\\' && valueEnd + 1 < size)
                    ++valueEnd;
                ++valueEnd;
            }
        } else {
            while (valueEnd < size && !endsUnquotedValue(result.at(valueEnd)))
                ++valueEnd;
        }
        const QStringView key = match.capturedView(2);
        const QStringView value = QStringView(result).mid(valueStart, valueEnd - valueStart);
        if (value.isEmpty() || value == redacted || !isSecret(key)) {
            // Nothing to hide here, but the value may hold pairs of its own.
            offset = valueEnd > valueStart && value != redacted ? valueStart : valueEnd;
            continue;
        }
        if (quote.isNull()) {
            const QStringList words = keyWords(key);
            if (words.contains(QLatin1String("cookie"))) {
                // A cookie header carries every cookie up to the end of its line.
                while (valueEnd < size && result.at(valueEnd) != u'\n' && result.at(valueEnd) != u'\r'
                       && result.at(valueEnd) != u'"')
                    ++valueEnd;
                while (valueEnd > valueStart && result.at(valueEnd - 1).isSpace())
                    --valueEnd;
            } else if (words.contains(QLatin1String("authorization"))
                       && p.authorizationScheme.match(value).hasMatch()) {
                // "Basic dXNl…", "Bearer …", "Token …": the scheme word and its credential.
                const QRegularExpressionMatch credential = p.schemeCredential.match(
                    result, valueEnd, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
                if (credential.hasMatch())
                    valueEnd = credential.capturedEnd(0);
            }
        }
        result.replace(valueStart, valueEnd - valueStart, redacted);
        offset = valueStart + redacted.size();
    }
    return result;
}

void DiagnosticLog::setPrivateFolders(const QStringList &folders)
{
    std::shared_ptr<const PrivateFolders> made = makePrivateFolders(folders);
    PrivateFolderSet &set = privateFolderSet();
    const std::lock_guard lock(set.mutex);
    set.given = folders;
    set.folders = std::move(made);
}

QString DiagnosticLog::sanitize(const QString &text)
{
    const Patterns &p = patterns();
    QString result = text;
    // Each pattern runs only when the text holds the literal it cannot match without.
    if (containsCaseless(result, QLatin1StringView("bearer")))
        result.replace(p.bearer, QStringLiteral("Bearer <redacted>"));
    if (result.contains(u':') || result.contains(u'='))
        result = redactSecretValues(result, &DiagnosticLog::isSecretKey);
    const bool hasQuery = result.contains(u'?');
    if (hasQuery && containsCaseless(result, QLatin1StringView("http")))
        result.replace(p.urlQuery, QStringLiteral("\\1?<redacted>"));
    if ((hasQuery || result.contains(u'&')) && result.contains(u'='))
        result.replace(p.sensitiveQuery, QStringLiteral("?<redacted>"));
    if (hasLongDigitRun(result))
        result.replace(p.phone, QStringLiteral("<redacted>"));
    if (result.contains(QLatin1StringView("/Users/")))
        result.replace(p.macUserPath, QStringLiteral("/Users/<redacted>"));
    if (containsCaseless(result, QLatin1StringView(":\\Users\\")))
        result.replace(p.windowsUserPath, QStringLiteral("C:\\Users\\<redacted>"));
    if (result.contains(QLatin1StringView("/home/")))
        result.replace(p.linuxUserPath, QStringLiteral("/home/<redacted>"));
    if (result.contains(QLatin1StringView("/root")))
        result.replace(p.rootUserPath, QStringLiteral("/<redacted>"));
    // Homes and data roots elsewhere (after the two above, which keep their own forms).
    if (result.contains(u'/')) {
        for (const PrivateFolder &folder : *privateFolders()) {
            if (result.contains(folder.path))
                result.replace(folder.pattern, QStringLiteral("/<redacted>"));
        }
    }
    if (result.size() > MaxSanitizedLength) {
        static const QString marker = QStringLiteral("<truncated>");
        result = result.left(MaxSanitizedLength - marker.size()) + marker;
    }
    return result;
}

QString DiagnosticLog::eventMessage(const QString &event, const QString &operationId, const QJsonObject &fields)
{
    static const QString eventKey = QStringLiteral("event");
    static const QString opKey = QStringLiteral("op_id");
    static const QString redacted = QStringLiteral("<redacted>");

    QJsonObject line;
    line.insert(eventKey, sanitize(event).left(80));
    line.insert(opKey, sanitize(operationId).left(40));
    // A compact object is "{", its members joined by ",", then "}"; track its size member by member.
    qsizetype bytes = 2 + memberBytes(eventKey, line.value(eventKey)) + 1 + memberBytes(opKey, line.value(opKey));
    int omitted = 0;

    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        const QString key = it.key();
        if (key == eventKey || key == opKey)
            continue;
        QJsonValue value = it.value();
        if (isSensitiveName(key)) {
            value = redacted;
        } else if (value.isString()) {
            value = sanitize(value.toString());
        } else if (value.isObject() || value.isArray()) {
            ++omitted;
            continue;
        }
        const QString name = sanitize(key).left(80);
        const qsizetype size = memberBytes(name, value);
        const auto existing = line.constFind(name);
        if (existing != line.constEnd()) {
            // Two keys that sanitise or cut to one name: the later one takes the place if it fits.
            const qsizetype previous = memberBytes(name, existing.value());
            if (name == eventKey || name == opKey || bytes - previous + size > MaxEventBytes) {
                ++omitted;
                continue;
            }
            bytes += size - previous;
        } else {
            if (bytes + 1 + size > MaxEventBytes) {
                ++omitted;
                continue;
            }
            bytes += 1 + size;
        }
        line.insert(name, value);
    }
    if (omitted > 0)
        line.insert(QStringLiteral("fields_omitted"), omitted);
    return QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact));
}

void DiagnosticLog::storageFailure(const QString &operation, const QString &message)
{
    if (!quillorinStorageLog().isWarningEnabled())
        return;
    const QString text = QStringLiteral("operation= ") + sanitize(operation) + QStringLiteral(" message= ")
                         + sanitize(message);
    qCWarning(quillorinStorageLog).noquote().nospace() << text;
}

void DiagnosticLog::networkFailure(const QString &operation, const AppError &error)
{
    if (!quillorinNetworkLog().isWarningEnabled())
        return;
    const QJsonObject fields{
        {QStringLiteral("operation"), operation},
        {QStringLiteral("category"), static_cast<int>(error.category)},
        {QStringLiteral("code"), error.code},
        {QStringLiteral("recoverable"), error.recoverable},
        {QStringLiteral("message"), error.message},
        {QStringLiteral("telemetry.local_only"), true},
    };
    const QString line = eventMessage(QStringLiteral("network.transport.error"), nextOperationId(), fields);
    qCWarning(quillorinNetworkLog).noquote().nospace() << line;
}
