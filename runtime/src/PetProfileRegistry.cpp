/*
 * Holds the pet profiles of one active account, keyed by trimmed id. A separate id list keeps
 * display order, and a map records which profile each actor has selected; the selection of the
 * "primary" actor is what currentProfile reports. activateAccount switches accounts and empties
 * all of this state. replaceAll checks a whole batch against the active account before swapping it
 * in, and upsert adds or updates a single profile. The static status helpers classify avatarStatus
 * strings for restoredProfileId and the creation checks.
 */
#include <runtime/PetProfileRegistry.h>

#include <algorithm>

namespace {

// currentProfile reads this actor's selection, and upsert and selectForActor raise
// currentProfileChanged only when this actor is affected.
const QString kPrimaryActor = QStringLiteral("primary");

// Status checks ignore surrounding whitespace and case, so " Success " counts as completed.
QString normalizedStatus(const QString &status)
{
    return status.trimmed().toLower();
}

} // namespace

QVariantMap PetProfile::toVariantMap() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("userId"), userId},
        {QStringLiteral("name"), name},
        {QStringLiteral("avatarStatus"), avatarStatus},
        {QStringLiteral("birthday"), QVariant::fromValue<qint64>(birthday)},
        {QStringLiteral("gender"), gender},
        {QStringLiteral("personality"), personality},
        {QStringLiteral("ownerCall"), ownerCall},
        {QStringLiteral("avatarSource"), avatarSource},
        {QStringLiteral("presentationReady"), presentationReady},
        {QStringLiteral("species"), species},
        {QStringLiteral("desktopToyReady"), desktopToyReady},
    };
}

PetProfileRegistry::PetProfileRegistry(QObject *parent) : QObject(parent) {}

bool PetProfileRegistry::isGeneratingStatus(const QString &status)
{
    const QString s = normalizedStatus(status);
    // "priority" counts as still generating, so such a profile blocks additionalCreationAvailable
    // just as "generating" does.
    return s == QLatin1String("generating") || s == QLatin1String("priority");
}

bool PetProfileRegistry::isCompletedStatus(const QString &status)
{
    return normalizedStatus(status) == QLatin1String("success");
}

bool PetProfileRegistry::isFailedStatus(const QString &status)
{
    const QString s = normalizedStatus(status);
    // Any status ending in "_failed" counts, e.g. "render_failed" as well as plain "failed";
    // restoredProfileId skips these profiles.
    return s == QLatin1String("failed") || s.endsWith(QLatin1String("_failed"));
}

void PetProfileRegistry::activateAccount(const QString &userId)
{
    const QString trimmed = userId.trimmed();
    // Activating the same trimmed id again keeps everything. Any other id, including an empty one,
    // drops the profiles, order, selections and capacities, because they belonged to the previous
    // account.
    if (trimmed == m_activeUserId)
        return;
    m_activeUserId = trimmed;
    m_profiles.clear();
    m_profileOrder.clear();
    m_actorProfiles.clear();
    m_usedCapacity = m_maximumCapacity = m_availableCapacity = 0;
    emit activeAccountChanged();
    emit profilesChanged();
    emit currentProfileChanged();
}

bool PetProfileRegistry::replaceAll(const QList<PetProfile> &profiles, int usedCapacity,
                                    int maximumCapacity, int availableCapacity)
{
    // The batch is built in locals so that a rejected batch leaves the registry exactly as it was.
    QHash<QString, PetProfile> table;
    QStringList order;
    table.reserve(profiles.size());
    order.reserve(profiles.size());
    for (const PetProfile &profile : profiles) {
        const QString id = profile.id.trimmed();
        // One bad entry rejects the whole batch: no active account, a blank id, another account's
        // userId, or a repeated id. An empty list passes and empties the registry.
        if (m_activeUserId.isEmpty() || id.isEmpty())
            return false;
        if (profile.userId.trimmed() != m_activeUserId)
            return false;
        if (table.contains(id))
            return false;
        table.insert(id, profile);
        order.append(id);
    }

    // The primary actor's map is taken before the swap, so currentProfileChanged fires only if
    // that map actually differs afterwards.
    const QVariantMap before = currentProfile();
    m_profiles = std::move(table);
    m_profileOrder = std::move(order);
    // Selections that point to ids missing from the new set are dropped. Selections that remain
    // now resolve to the replacement data.
    for (auto it = m_actorProfiles.begin(); it != m_actorProfiles.end();) {
        if (!m_profiles.contains(it.value()))
            it = m_actorProfiles.erase(it);
        else
            ++it;
    }
    // Negative capacities are stored as zero, e.g. -3 becomes 0, which makes
    // additionalCreationAvailable false.
    m_usedCapacity = std::max(0, usedCapacity);
    m_maximumCapacity = std::max(0, maximumCapacity);
    m_availableCapacity = std::max(0, availableCapacity);

    emit profilesChanged();
    if (currentProfile() != before)
        emit currentProfileChanged();
    return true;
}

bool PetProfileRegistry::upsert(const PetProfile &profile)
{
    const QString id = profile.id.trimmed();
    if (m_activeUserId.isEmpty() || id.isEmpty() || profile.userId.trimmed() != m_activeUserId)
        return false;
    // A new id goes to the front of the order, while an existing id keeps its place, so profiles()
    // lists newly added profiles first.
    if (!m_profiles.contains(id))
        m_profileOrder.prepend(id);
    m_profiles.insert(id, profile);
    emit profilesChanged();
    // Capacities are not touched here, and currentProfileChanged fires only when the updated
    // profile is the primary actor's selection.
    if (m_actorProfiles.value(kPrimaryActor) == id)
        emit currentProfileChanged();
    return true;
}

bool PetProfileRegistry::selectForActor(const QString &actorId, const QString &profileId)
{
    const QString actor = actorId.trimmed();
    const QString id = profileId.trimmed();
    // An empty profileId means "clear this actor's selection". A non-empty id must name a known
    // profile.
    if (actor.isEmpty())
        return false;
    if (!id.isEmpty() && !m_profiles.contains(id))
        return false;
    // An unchanged selection returns false without any signal. Clearing an actor that has no
    // selection ends here too, because value() yields an empty string.
    if (m_actorProfiles.value(actor) == id)
        return false;
    if (id.isEmpty())
        m_actorProfiles.remove(actor);
    else
        m_actorProfiles.insert(actor, id);
    // Both ids in the signal are trimmed. The primary actor also raises currentProfileChanged.
    emit actorProfileChanged(actor, id);
    if (actor == kPrimaryActor)
        emit currentProfileChanged();
    return true;
}

PetProfile PetProfileRegistry::profile(const QString &profileId) const
{
    return m_profiles.value(profileId.trimmed());
}

QString PetProfileRegistry::profileIdForActor(const QString &actorId) const
{
    return m_actorProfiles.value(actorId.trimmed());
}

PetProfile PetProfileRegistry::profileForActor(const QString &actorId) const
{
    const QString id = profileIdForActor(actorId);
    // An actor without a selection gets a default PetProfile, so its map carries default values
    // rather than being empty.
    return id.isEmpty() ? PetProfile{} : m_profiles.value(id);
}

QVariantMap PetProfileRegistry::profileMapForActor(const QString &actorId) const
{
    return profileForActor(actorId).toVariantMap();
}

QVariantMap PetProfileRegistry::currentProfile() const
{
    return profileMapForActor(kPrimaryActor);
}

QVariantList PetProfileRegistry::profiles() const
{
    QVariantList list;
    list.reserve(m_profileOrder.size());
    for (const QString &id : m_profileOrder)
        list.append(m_profiles.value(id).toVariantMap());
    return list;
}

// The preferred id wins if it exists and has not failed; otherwise the first non-failed id in
// display order is used. Example: preferred "a" failed and the order is [b failed, c generating]
// gives "c". The result is empty when every profile failed.
QString PetProfileRegistry::restoredProfileId(const QString &preferredProfileId) const
{
    const QString preferred = preferredProfileId.trimmed();
    if (!preferred.isEmpty()) {
        const auto it = m_profiles.constFind(preferred);
        if (it != m_profiles.cend() && !isFailedStatus(it->avatarStatus))
            return preferred;
    }
    for (const QString &id : m_profileOrder) {
        if (!isFailedStatus(m_profiles.value(id).avatarStatus))
            return id;
    }
    return {};
}

bool PetProfileRegistry::hasGeneratingProfile() const
{
    return std::any_of(m_profileOrder.cbegin(), m_profileOrder.cend(), [this](const QString &id) {
        return isGeneratingStatus(m_profiles.value(id).avatarStatus);
    });
}

bool PetProfileRegistry::hasCompletedProfile() const
{
    return std::any_of(m_profileOrder.cbegin(), m_profileOrder.cend(), [this](const QString &id) {
        return isCompletedStatus(m_profiles.value(id).avatarStatus);
    });
}

bool PetProfileRegistry::additionalCreationAvailable() const
{
    // Creation needs spare capacity and no profile in progress, e.g. an available capacity of 2
    // with one "priority" profile gives false.
    return m_availableCapacity > 0 && !hasGeneratingProfile();
}

void PetProfileRegistry::clear()
{
    m_profiles.clear();
    m_profileOrder.clear();
    m_actorProfiles.clear();
    m_usedCapacity = m_maximumCapacity = m_availableCapacity = 0;
    emit profilesChanged();
    emit currentProfileChanged();
}
