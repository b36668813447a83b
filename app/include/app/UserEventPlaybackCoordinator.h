#pragma once

#include <features/UserEventService.h>

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

// Plays the most important ready event of the user-event bucket on the desktop pet and then
// acknowledges it. An event that played but whose acknowledgement could not be saved is held
// here and acknowledged on the next call, before anything else may play, so it is not played
// twice. A change of user or pet drops the held event: its bucket file still has it ready, and
// it plays again when that pet is shown again. Plain value, GUI thread only.
class UserEventPlaybackCoordinator
{
public:
    using ClipPredicate = std::function<bool(const QString &clip)>;

    // Both ids trimmed; a different context drops the held event.
    void activateContext(const QString &userId, const QString &petId);
    bool awaitingAcknowledgement() const { return m_pending.has_value(); }
    const QString &userId() const { return m_userId; }
    const QString &petId() const { return m_petId; }

    // A held event is only acknowledged (the result tells whether that went through). Otherwise
    // the highest ready event plays when canPlay and play accept its clip, and true tells that it
    // played, whether or not its acknowledgement was saved.
    bool consume(UserEventService &service, const ClipPredicate &canPlay, const ClipPredicate &play,
                 bool allowPriorityTwo, const QDateTime &now);

private:
    QString m_userId;
    QString m_petId;
    std::optional<UserEventBucketItem> m_pending;
};
