/*
 * Plays at most one ready user event per consume call and makes sure the service learns it was
 * played: an event that played but could not be acknowledged is kept and retried before any new
 * event is peeked. Switching to another user or pet drops that retry.
 */
#include "app/UserEventPlaybackCoordinator.h"

void UserEventPlaybackCoordinator::activateContext(const QString &userId, const QString &petId)
{
    const QString user = userId.trimmed();
    const QString pet = petId.trimmed();
    // The ids are compared after trimming, so a call that differs only in surrounding whitespace
    // keeps the pending retry.
    if (user == m_userId && pet == m_petId)
        return;
    m_userId = user;
    m_petId = pet;
    m_pending.reset();
}

bool UserEventPlaybackCoordinator::consume(UserEventService &service, const ClipPredicate &canPlay,
                                           const ClipPredicate &play, bool allowPriorityTwo, const QDateTime &now)
{
    if (m_pending) {
        const bool acknowledged = service.acknowledgeReadyEvent(*m_pending, now);
        if (acknowledged)
            m_pending.reset();
        return acknowledged;
    }
    const std::optional<UserEventBucketItem> entry = service.peekHighestPriorityReadyEvent(now, allowPriorityTwo);
    if (!entry || !canPlay(entry->animation) || !play(entry->animation))
        return false;
    // The clip has already played, so the call still reports true; the unacknowledged entry is
    // retried on the next call instead of playing again.
    if (!service.acknowledgeReadyEvent(*entry, now))
        m_pending = entry;
    return true;
}
