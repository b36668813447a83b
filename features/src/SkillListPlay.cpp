// The skill page's list pet outside training rounds: gestures, the performed skill and the
// walk-out of "away" to the bed.
#include <features/SkillController.h>

using namespace Qt::StringLiterals;

using Posture = PetV5Behavior::Posture;

// The walk and sleep states pin fixed clips; None and Rising follow the page behavior's current
// clip.
QString SkillController::listClip() const
{
    switch (m_listState) {
    case ListState::WalkStart:
        return u"Connect_5_R"_s;
    case ListState::WalkOut:
        return u"Base_2_R"_s;
    case ListState::Asleep:
        return u"Daily_2_sleep_in_bed"_s;
    case ListState::None:
    case ListState::Rising:
        break;
    }
    return m_pageBehavior->clipName();
}

// Clears any list skill and walk state, then restarts the page behavior at the given posture with
// the clips now in m_clipSources.
void SkillController::resetListInteraction(Posture posture)
{
    m_listSkill.clear();
    m_listState = ListState::None;
    m_pageBehavior->setAvailableClips(m_clipSources.keys());
    m_pageBehavior->startAtPosture(posture);
}

// Takes the posture from the session's clip, with Standby_1 sitting and Standby_3 prone, and falls
// back to standing when that clip has no source.
void SkillController::resetDetailInteraction()
{
    const QString clip = m_session.clip();
    Posture posture = Posture::Standing;
    if (m_clipSources.contains(clip)) {
        if (clip == u"Standby_1"_s)
            posture = Posture::Sitting;
        else if (clip == u"Standby_3"_s)
            posture = Posture::Prone;
    }
    resetListInteraction(posture);
}

// Returns whether the gesture was taken; taken input clears the hint, presents only when playback
// or a non-Rising list state changed, and emits changed.
bool SkillController::inputList(const QString &skill)
{
    quint64 revision = 0;
    ListState stateBefore = m_listState;
    // A belly touch on the sleeping pet wakes it to standing when Standby_2 is available, without
    // starting a list skill.
    if (skill == u"belly"_s && m_listState == ListState::Asleep) {
        if (m_source.isEmpty())
            return false;
        revision = m_pageBehavior->playbackRevision();
        stateBefore = m_listState;
        if (!m_clipSources.contains(u"Standby_2"_s))
            return false;
        resetListInteraction(Posture::Standing);
        m_listSkill.clear();
    } else {
        if (m_source.isEmpty() || !available(skill) || m_listState == ListState::WalkStart
            || m_listState == ListState::WalkOut)
            return false;
        revision = m_pageBehavior->playbackRevision();
        stateBefore = m_listState;
        if (skill == u"belly"_s) {
            if (!m_pageBehavior->canPlayEvent(u"Base_5"_s))
                return false;
            m_listState = ListState::None;
            m_pageBehavior->click();
        } else if (skill == u"away"_s) {
            // Away needs a settled, awake pet with both the walk-out and bed clips, and a pet that
            // is not standing must be able to stand.
            if (!m_pageBehavior->stable() || m_pageBehavior->transitionPending()
                || m_pageBehavior->posture() == Posture::Sleep)
                return false;
            if (!m_clipSources.contains(u"Base_3"_s) || !m_clipSources.contains(u"Daily_2_sleep_in_bed"_s))
                return false;
            if (m_pageBehavior->posture() != Posture::Standing && !m_pageBehavior->canRequestSkillPosture(u"stand"_s))
                return false;
            // Rising waits for the pet to stand; continueListAway advances it now or at a later
            // boundary.
            m_listState = ListState::Rising;
            continueListAway();
        } else {
            // Other skills start only from the plain list state, and only if the posture request
            // is accepted.
            if (m_listState != ListState::None || !m_pageBehavior->requestSkillPosture(skill))
                return false;
        }
        m_listSkill = skill;
    }
    m_hint.clear();
    if (m_pageBehavior->playbackRevision() != revision
        || (m_listState != stateBefore && m_listState != ListState::Rising))
        present();
    emit changed();
    return true;
}

// Moves the away sequence on: a settled pet in another posture is asked to stand, then the walk
// starts, skipping WalkStart when Connect_5_R has no source.
void SkillController::continueListAway()
{
    if (m_listState != ListState::Rising || !m_pageBehavior->stable() || m_pageBehavior->transitionPending())
        return;
    if (m_pageBehavior->posture() != Posture::Standing) {
        m_pageBehavior->requestSkillPosture(u"stand"_s);
        return;
    }
    m_listState = m_clipSources.contains(u"Connect_5_R"_s) ? ListState::WalkStart : ListState::WalkOut;
}

// Revision, state and ending clip are captured before the boundary advances playback, so the
// checks below see what changed and which clip just ended.
void SkillController::listBoundary(quint64 generation)
{
    const quint64 revision = m_pageBehavior->playbackRevision();
    const ListState stateBefore = m_listState;
    const QString ended = m_pageBehavior->clipName();
    m_pageBehavior->animationBoundary();
    continueListAway();
    bool done = false;
    const auto settledIn = [this](Posture posture) {
        return m_pageBehavior->stable() && !m_pageBehavior->transitionPending()
               && m_pageBehavior->posture() == posture;
    };
    // Belly and hands finish when their clip ends; sit and stand finish once the pet has settled
    // in that posture.
    if (m_listSkill == u"belly"_s)
        done = ended == u"Base_5"_s;
    else if (m_listSkill == u"hands"_s)
        done = ended == u"Interaction_2_handshake"_s;
    else if (m_listSkill == u"sit"_s)
        done = settledIn(Posture::Sitting);
    else if (m_listSkill == u"stand"_s)
        done = settledIn(Posture::Standing);
    QPointer<SkillController> self(this);
    if (done) {
        finishListSkill();
        if (!self)
            return;
    }
    const bool awayRound = m_session.skill == u"away"_s && m_session.phase == SkillTrainingSession::Phase::Action;
    const bool inRound = m_session.phase == SkillTrainingSession::Phase::Waiting
                         || m_session.phase == SkillTrainingSession::Phase::Action;
    // Redraws only for the current playback generation, outside training rounds except the away
    // action round, and only when playback or the list state changed.
    if (m_opened && generation == m_playbackGeneration && (!inRound || awayRound)
        && (m_pageBehavior->playbackRevision() != revision || m_listState != stateBefore)) {
        present();
        emit changed();
    }
}

void SkillController::finishListExit(quint64 generation)
{
    // Ignores ends from an older playback or ones that come before the current generation is
    // framed; only a finished WalkOut puts the pet to bed.
    if (!m_opened || m_listState != ListState::WalkOut || generation != m_playbackGeneration
        || m_framedGeneration != generation)
        return;
    m_listState = ListState::Asleep;
    m_pageBehavior->startAtPosture(Posture::Sleep);
    present();
    emit changed();
}

void SkillController::finishListSkill()
{
    // The skill is taken and cleared before markLearned, so a re-entrant call finds nothing left
    // to finish.
    const QString skill = m_listSkill;
    m_listSkill.clear();
    if (skill.isEmpty())
        return;
    // Evaluated before marking, so it tells whether the skill was neither learned nor practiced
    // before this performance.
    const bool news = !learned(skill) && !m_practiced.contains(skill);
    const quint64 generation = m_playbackGeneration;
    QPointer<SkillController> self(this);
    const bool marked = markLearned(skill, u"daily"_s);
    if (!self)
        return;
    const bool inRound = m_session.phase == SkillTrainingSession::Phase::Waiting
                         || m_session.phase == SkillTrainingSession::Phase::Action;
    // The success signal needs a newly marked skill, an open page, an unchanged playback
    // generation and no running training round.
    if (news && marked && m_opened && generation == m_playbackGeneration && !inRound)
        emit trainingSucceeded(SkillTrainingSession::name(skill));
}
