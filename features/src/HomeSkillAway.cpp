// The skill-away record of HomeSleepController: a skill "away" sleep that survives a restart.
#include <features/HomeSleepController.h>

#include <foundation/DataRootPaths.h>

#include "ActivityFiles.h"

#include <foundation/DiagnosticLog.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QVideoSink>

#include <cmath>

using namespace Qt::StringLiterals;

// There is one record per user, named with sha256Hex of m_userId under skills/ in the data root.
QString HomeSleepController::skillAwayFile() const
{
    return QDir(m_dataRoot).filePath(u"skills/away_"_s + pawsel::activity::sha256Hex(m_userId) + u".json"_s);
}

bool HomeSleepController::startSkillAway(const QPointF &returnPoint, const QString &screenName)
{
    // A skill-away starts only from an idle state with exactly one sleep clip, a return clip and a
    // finite return point. The point and screen are stored before the start, so persistSkillAway
    // can write them.
    if (m_activity != 0 || m_returning || m_returnClipPlaying || m_blocked || m_sleepSources.size() != 1
        || m_returnSource.isEmpty() || !std::isfinite(returnPoint.x()) || !std::isfinite(returnPoint.y()))
        return false;
    m_returnPoint = returnPoint;
    m_returnScreen = screenName;
    m_requestOpId = DiagnosticLog::nextOperationId();
    // Success means startActivity returned 0, the accepted result.
    return startActivity(false, RequestSource::SkillAway) == 0;
}

bool HomeSleepController::persistSkillAway()
{
    if (!m_skillAway || m_dataRoot.isEmpty() || m_userId.isEmpty())
        return false;
    // The deadline is stored as a JSON double; restoreSkillAway checks its range before converting
    // it back.
    const QJsonObject record{{u"away_until"_s, double(m_deadlineMs)},
                             {u"pet_id"_s, m_petId},
                             {u"return_x"_s, m_returnPoint.x()},
                             {u"return_y"_s, m_returnPoint.y()},
                             {u"screen"_s, m_returnScreen},
                             {u"source"_s, u"skill_away"_s}};
    // The record is written in compact form through writeAtomically.
    return pawsel::activity::writeAtomically(skillAwayFile(), QJsonDocument(record).toJson(QJsonDocument::Compact));
}

void HomeSleepController::clearSkillAway()
{
    // The file is removed only while a skill-away is marked, but the flags are reset in every
    // case.
    if (m_skillAway && !m_dataRoot.isEmpty())
        pawsel::removeDataFile(skillAwayFile());
    m_skillAway = false;
    m_awayPersisted = false;
    m_returnClipPlaying = false;
    m_returnClipPlayed = false;
}

void HomeSleepController::restoreSkillAway()
{
    // A restore happens only into a fully idle controller that has a sink and exactly one sleep
    // clip. In any running, returning or stopping state this returns and leaves the file alone.
    if (m_destroying || m_stoppingPlayback || m_activity != 0 || m_returning || m_returnClipPlaying || m_finishing
        || m_restoringDesktop || m_dataRoot.isEmpty() || m_petId.isEmpty() || m_sleepSources.size() != 1 || !m_sink)
        return;
    // At most MaxAwayRecordBytes are read. Unreadable data, another pet's record or a different
    // source all end the restore quietly.
    const auto bytes = pawsel::activity::readCapped(skillAwayFile(), MaxAwayRecordBytes);
    if (!bytes)
        return;
    const QJsonObject record = QJsonDocument::fromJson(*bytes).object();
    if (record.value(u"source"_s).toString() != u"skill_away"_s || record.value(u"pet_id"_s).toString() != m_petId)
        return;
    const QJsonValue untilValue = record.value(u"away_until"_s);
    const double untilDouble = untilValue.toDouble(0);
    // Range-checked before the conversion: a garbled number never becomes an end time.
    if (!(untilDouble > 0 && untilDouble < 9.0e15))
        return;
    const qint64 awayUntil = qint64(untilDouble);
    const QJsonValue xValue = record.value(u"return_x"_s);
    const QJsonValue yValue = record.value(u"return_y"_s);
    // Non-numeric coordinates become NaN, so the finiteness check below rejects them.
    const double x = xValue.isDouble() ? xValue.toDouble() : std::nan("");
    const double y = yValue.isDouble() ? yValue.toDouble() : std::nan("");
    if (awayUntil <= 0 || !std::isfinite(x) || !std::isfinite(y))
        return;
    // Each emit below can re-enter the controller; a changed generation or a destroyed object
    // aborts the restore.
    const quint64 generation = ++m_activityGeneration;
    QPointer<HomeSleepController> self(this);
    m_returnPoint = QPointF(x, y);
    m_returnScreen = record.value(u"screen"_s).toString();
    m_skillAway = true;
    m_awayPersisted = true;
    m_eating = false;
    emit entering();
    if (!self || generation != m_activityGeneration)
        return;
    m_activityStartedMs = nowMs();
    m_activityPetId = m_petId;
    m_activityUserId = m_userId;
    // The deadline comes from the record instead of SleepLength, so the sleep ends when it was due
    // to.
    if (m_activity == 0) {
        m_exitPending = false;
        m_activity = 1;
        m_deadlineMs = awayUntil;
        m_playCount = 0;
    }
    m_tickTimer->start();
    playPhase(false);
    if (!self || generation != m_activityGeneration)
        return;
    emit changed();
    if (!self || generation != m_activityGeneration)
        return;
    // An away time that has already passed ends at once through sleep_timeout, which can still
    // play the return clip.
    if (nowMs() >= awayUntil) {
        if (m_activity != 0 && !m_exitPending) {
            m_exitPending = true;
            m_activity = 0;
        }
        finish(u"sleep_timeout"_s, true);
    }
}
