/*
 * Holds the signed-in account's identity (user id, masked phone, pet names) under one mutex and
 * turns it into identity objects for requests and events. A separately locked sink receives
 * network events. setAccount and setPets fill the state, while snapshot, forEvent and forRequest
 * read it through snapshotLocked, which expects the identity mutex to be held already. tagRequest
 * stores forRequest's result on the request for observe() to pick up.
 */
#include <telemetry/TelemetryContext.h>

#include <QNetworkRequest>
#include <QRegularExpression>
#include <QVariant>

#include <foundation/DiagnosticLog.h>

#include "TelemetryPatterns.h"

namespace {

const QRegularExpression &identifierPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^[A-Za-z0-9_.:-]{1,128}$)"));
    return pattern;
}

// Text that does not trim to 1 to 128 of the listed characters becomes empty, which callers treat
// as absent.
QString identifier(const QString &text)
{
    const QString trimmed = text.trimmed();
    return identifierPattern().match(trimmed).hasMatch() ? trimmed : QString();
}

} // namespace

// A change of user clears the pet names, so names from a previous account never attach. The phone
// is kept only with a valid user id and in masked form, e.g. "+86****1234"; a plain number fails
// for lack of stars.
void TelemetryContext::setAccount(const QString &userId, const QString &phone)
{
    const QString id = identifier(userId);
    const QString trimmedPhone = phone.trimmed();
    QMutexLocker lock(&m_identityMutex);
    if (id != m_userId)
        m_petNames.clear();
    m_userId = id;
    const bool masked = telemetry_patterns::maskedPhone().match(trimmedPhone).hasMatch();
    m_phone = !id.isEmpty() && masked ? trimmedPhone : QString();
}

void TelemetryContext::setPets(const QString &userId, const QHash<QString, QString> &names)
{
    // Clean the names before taking the lock: sanitising needs no shared state.
    QHash<QString, QString> cleaned;
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        // Entries whose id is invalid or whose cleaned name is empty are dropped; kept names are
        // cut to MaxPetNameLength.
        const QString id = identifier(it.key());
        QString name = DiagnosticLog::sanitize(it.value());
        // Names leave the process as they are: no phone number in any spelling goes with them.
        name.replace(telemetry_patterns::mobileNumber(), QStringLiteral("<redacted>"));
        name.remove(telemetry_patterns::controlCharacter());
        name = name.trimmed();
        if (!id.isEmpty() && !name.isEmpty())
            cleaned.insert(id, name.left(MaxPetNameLength));
    }
    QMutexLocker lock(&m_identityMutex);
    // Names for any user other than the current one are discarded, so a late update from a
    // previous account changes nothing.
    if (m_userId.isEmpty() || userId != m_userId)
        return;
    // Replaces the whole map; pets absent from names lose their entries.
    m_petNames = std::move(cleaned);
}

QJsonObject TelemetryContext::snapshotLocked(const QString &petId) const
{
    // With no user, no pet fields are returned either.
    if (m_userId.isEmpty())
        return {};
    QJsonObject identity{{QStringLiteral("user_id"), m_userId}};
    if (!m_phone.isEmpty())
        identity.insert(QStringLiteral("phone"), m_phone);
    const QString pet = identifier(petId);
    if (!pet.isEmpty()) {
        identity.insert(QStringLiteral("pet_id"), pet);
        const auto name = m_petNames.constFind(pet);
        if (name != m_petNames.constEnd())
            identity.insert(QStringLiteral("pet_name"), name.value());
    }
    return identity;
}

QJsonObject TelemetryContext::snapshot(const QString &petId) const
{
    QMutexLocker lock(&m_identityMutex);
    return snapshotLocked(petId);
}

QJsonObject TelemetryContext::forEvent(const QJsonObject &fields) const
{
    const QJsonValue userValue = fields.value(QStringLiteral("user_id"));
    // uid is used only when user_id is not a string.
    const QString eventUser = userValue.isString() ? userValue.toString()
                                                   : fields.value(QStringLiteral("uid")).toString();
    const QJsonValue petValue = fields.value(QStringLiteral("pet_id"));
    // A non-string pet_id reads as empty and is treated as no pet.
    const QString eventPet = petValue.toString();
    const bool hasPet = !eventPet.isEmpty();

    QMutexLocker lock(&m_identityMutex);
    // An event about another user gets no identity at all.
    if (!eventUser.isEmpty() && eventUser != m_userId)
        return {};
    if (!hasPet)
        return snapshotLocked(QString());
    if (m_petNames.contains(eventPet))
        return snapshotLocked(eventPet);
    // A pet unknown to m_petNames gets no identity either, unlike forRequest.
    return {};
}

QJsonObject TelemetryContext::forRequest(const QUrl &url) const
{
    const QStringList pieces = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString petId;
    // Example: "/digital-pet/api/v1/pets/abc/feed" gives pet "abc";
    // "/digital-pet/api/v1/pets/list" gives none. An unknown but valid id still yields pet_id
    // without a name.
    if (pieces.size() >= 5 && pieces[0] == QLatin1String("digital-pet") && pieces[1] == QLatin1String("api")
        && pieces[2] == QLatin1String("v1") && pieces[3] == QLatin1String("pets")
        && pieces[4] != QLatin1String("list") && pieces[4] != QLatin1String("avatar")
        && pieces[4] != QLatin1String("recognize"))
        petId = pieces[4];
    QMutexLocker lock(&m_identityMutex);
    return snapshotLocked(petId);
}

void TelemetryContext::tagRequest(QNetworkRequest &request) const
{
    request.setAttribute(TelemetryContextAttribute, QVariant::fromValue(forRequest(request.url())));
}

void TelemetryContext::setNetworkSink(NetworkSink sink)
{
    NetworkSink old;
    {
        QMutexLocker lock(&m_sinkMutex);
        old = std::exchange(m_networkSink, std::move(sink));
    }
    // The old sink is destroyed outside the lock: its captures may own objects whose destruction
    // must not run under it.
}

// The sink runs with m_sinkMutex held, so setNetworkSink waits until the call returns.
bool TelemetryContext::publishNetwork(const QString &name, const QJsonObject &fields,
                                      const QJsonObject &requestContext, QtMsgType level) const
{
    QMutexLocker lock(&m_sinkMutex);
    if (!m_networkSink)
        return false;
    m_networkSink(name, fields, requestContext, level);
    return true;
}
