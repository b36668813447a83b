#include <foundation/DiagnosticLog.h>

#include <foundation/LogCategories.h>

#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <iterator>

namespace {

std::atomic<quint64> operationSequence{0};

constexpr QRegularExpression::PatternOption caseless = QRegularExpression::CaseInsensitiveOption;

struct Patterns
{
    const QRegularExpression bearer{QStringLiteral(R"(\bBearer\s+(?!<redacted>)[^\s,;"'{}\[\]]+)"), caseless};
    const QRegularExpression sensitiveField{
        QStringLiteral(R"((\b(?:access_token|refresh_token|token|password|secret|authorization|cookie|)"
                       R"(verification_code|sms_code)\b["']?\s*[:=]\s*)("[^"\r\n]*"|'[^'\r\n]*'|[^\s,;}]+))"),
        caseless};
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

QString redactSensitiveFields(QString text)
{
    const QRegularExpression &re = patterns().sensitiveField;
    qsizetype offset = 0;
    for (;;) {
        const QRegularExpressionMatch match = re.match(text, offset);
        if (!match.hasMatch())
            break;
        const QString value = match.captured(2);
        QString replacement = match.captured(1);
        const QChar first = value.isEmpty() ? QChar() : value.front();
        if (first == u'"' || first == u'\'')
            replacement += first + QStringLiteral("<redacted>") + first;
        else
            replacement += QStringLiteral("<redacted>");
        text.replace(match.capturedStart(0), match.capturedLength(0), replacement);
        offset = match.capturedStart(0) + replacement.size();
    }
    return text;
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
    return std::any_of(std::begin(words), std::end(words),
                       [&key](QLatin1StringView word) { return key.contains(word, Qt::CaseInsensitive); });
}

} // namespace

QString DiagnosticLog::sanitize(const QString &text)
{
    const Patterns &p = patterns();
    QString result = text;
    // Each pattern runs only when the text holds the literal it cannot match without.
    if (containsCaseless(result, QLatin1StringView("bearer")))
        result.replace(p.bearer, QStringLiteral("Bearer <redacted>"));
    if (containsCaseless(result, QLatin1StringView("token")) || containsCaseless(result, QLatin1StringView("password"))
        || containsCaseless(result, QLatin1StringView("secret"))
        || containsCaseless(result, QLatin1StringView("authorization"))
        || containsCaseless(result, QLatin1StringView("cookie"))
        || containsCaseless(result, QLatin1StringView("verification_code"))
        || containsCaseless(result, QLatin1StringView("sms_code")))
        result = redactSensitiveFields(std::move(result));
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
