// SkillController: the clip catalogue, the page and its training rounds, the learning store and
// activation. The learning sync and the list pet's play live in their own files.
#include <features/SkillController.h>

#include "ActivityFiles.h"

#include <foundation/DiagnosticLog.h>
#include <media/PetMediaController.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(skillLog, "quillorin.skills")

namespace {

// Clips loaded into the catalogue in addition to every skill's chain; the list is built once on
// first use.
const QStringList &extraCatalogueClips()
{
    static const QStringList clips{u"Connect_3"_s, u"Connect_5_R"_s, u"Connect_7"_s,
                                   u"Base_3"_s,    u"Base_4"_s,      u"Health_1_exit"_s};
    return clips;
}

// A URL that is not a local file maps to an empty path and fails, as does a missing, non-regular
// or zero-byte file.
bool regularNonEmpty(const QUrl &url)
{
    if (url.isEmpty())
        return false;
    const QFileInfo info(url.toLocalFile());
    return info.isFile() && info.size() > 0;
}

} // namespace

SkillController::SkillController(const QString &dataRoot, QObject *parent, ActivityTime time)
    : QObject(parent), m_time(std::move(time)), m_storageRoot(dataRoot), m_pageBehavior(new PetV5Behavior(this))
{
    // The sync timer is single-shot and runs syncLearning each time it fires; the timeout timer
    // gets no callback here.
    m_syncTimer = m_time.timers()->createTimer();
    m_syncTimer->setSingleShot(true);
    m_syncTimer->setCallback([this] { syncLearning(); });
    m_syncTimeoutTimer = m_time.timers()->createTimer();
    m_syncTimeoutTimer->setSingleShot(true);
}

SkillController::~SkillController()
{
    // Both timers are stopped so that no callback capturing this runs after destruction.
    ++m_syncGeneration;
    m_syncTimer->stop();
    m_syncTimeoutTimer->stop();
}

// --- Catalogue ------------------------------------------------------------------------------

QByteArray SkillController::sourceIdentity(const QUrl &url)
{
    // An identity is the encoded URL, then the modification time in ms and the size, ending in a
    // newline (for example url:12345:2048), or url:missing. Comparing identities detects a file
    // replaced at the same path.
    const QFileInfo info(url.toLocalFile());
    const QByteArray encoded = url.toEncoded(QUrl::FullyEncoded);
    if (!info.exists())
        return encoded + ":missing\n";
    return encoded + ':' + QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + ':'
           + QByteArray::number(info.size()) + '\n';
}

bool SkillController::hasSources(const QStringList &clips) const
{
    // With no user, or an empty clip list such as an unknown skill's chain, nothing counts as
    // available.
    if (m_userId.isEmpty() || clips.isEmpty())
        return false;
    return std::all_of(clips.begin(), clips.end(),
                       [this](const QString &clip) { return regularNonEmpty(m_clipSources.value(clip)); });
}

bool SkillController::available(const QString &skill) const
{
    return hasSources(SkillTrainingSession::chain(skill));
}

bool SkillController::desktopAvailable(const QString &skill) const
{
    // The away skill on the desktop needs these three clips instead of its training chain.
    if (skill == u"away"_s)
        return hasSources({u"Standby_2"_s, u"Health_1_exit"_s, u"Daily_2_sleep_in_bed"_s});
    return available(skill);
}

// For each clip without a source, generation state 4 returns failed at once, and states 1 or 2
// mark the skill as generating. Any other clip counts as preparing only if it has missing keys and
// all of them are pending. Precedence: available, failed, generating, then missing (unavailable
// without a pet id, otherwise unknown), and preparing last.
QString SkillController::resourceState(const QString &skill) const
{
    if (available(skill))
        return u"available"_s;
    const QStringList clips = SkillTrainingSession::chain(skill);
    if (m_userId.isEmpty() || clips.isEmpty())
        return u"unavailable"_s;
    bool generating = false;
    bool missing = false;
    for (const QString &clip : clips) {
        if (hasSources({clip}))
            continue;
        const auto state = m_generationStates.constFind(clip);
        if (state != m_generationStates.constEnd() && state.value() == 4)
            return u"failed"_s;
        if (state != m_generationStates.constEnd() && (state.value() == 1 || state.value() == 2)) {
            generating = true;
            continue;
        }
        const QStringList keys = m_missingResourceKeys.value(clip);
        // An empty key list counts as missing, because all_of over an empty list would otherwise
        // be true.
        const bool preparing = !keys.isEmpty() && std::all_of(keys.begin(), keys.end(), [this](const QString &key) {
            return m_pendingResourceKeys.contains(key);
        });
        if (!preparing)
            missing = true;
    }
    if (generating)
        return u"generating"_s;
    if (missing)
        return m_petId.isEmpty() ? u"unavailable"_s : u"unknown"_s;
    return u"preparing"_s;
}

QVariantList SkillController::skills() const
{
    QVariantList list;
    for (const QString &id : SkillTrainingSession::ids()) {
        const QStringList clips = SkillTrainingSession::chain(id);
        // Chain entry 1 is the detail source, and away's card uses entry 2. Each chain from ids()
        // must therefore have at least two entries, or three for away, for at() to be valid.
        const QUrl source = m_clipSources.value(clips.at(1));
        const QUrl cardSource = id == u"away"_s ? m_clipSources.value(clips.at(2)) : source;
        list.append(QVariantMap{{u"id"_s, id},
                                {u"name"_s, SkillTrainingSession::name(id)},
                                {u"learned"_s, learned(id)},
                                {u"available"_s, available(id)},
                                {u"resourceState"_s, resourceState(id)},
                                {u"practiced"_s, m_practiced.contains(id)},
                                {u"source"_s, source},
                                {u"cardSource"_s, cardSource}});
    }
    return list;
}

void SkillController::setGenerationStates(const QString &userId, const QString &petId,
                                          const QHash<QString, int> &states)
{
    // States for another user or pet, or identical states, are dropped without emitting changed.
    if (userId != m_userId || petId != m_petId || states == m_generationStates)
        return;
    m_generationStates = states;
    emit changed();
}

void SkillController::setResourcePreparation(const QString &userId, const QString &petId,
                                             const QStringList &pendingKeys)
{
    // Compared as a set, so a reordered or duplicated key list does not count as a change.
    const QSet<QString> keys(pendingKeys.begin(), pendingKeys.end());
    if (userId != m_userId || petId != m_petId || keys == m_pendingResourceKeys)
        return;
    m_pendingResourceKeys = keys;
    emit changed();
}

SkillController::Catalogue SkillController::rebuildCatalogue(const PetInfo &pet, const QString &resourceDirectory)
{
    Catalogue catalogue;
    // Cleared before the early return, so with no user or no directory every clip also loses its
    // missing-key record.
    m_missingResourceKeys.clear();
    if (m_userId.isEmpty() || resourceDirectory.isEmpty())
        return catalogue;
    QStringList clips = extraCatalogueClips();
    for (const QString &id : SkillTrainingSession::ids())
        clips += SkillTrainingSession::chain(id);
    for (const QString &clip : std::as_const(clips)) {
        // Only clips already in the catalogue are skipped, so a clip that is named twice and
        // failed to load is loaded again.
        if (catalogue.sources.contains(clip))
            continue;
        PetMediaController media;
        // A pet with no id loads from the package; otherwise from the pet's own resources.
        const bool loaded = pet.id.isEmpty() ? media.loadPackage(resourceDirectory, clip)
                                             : media.loadPet(resourceDirectory, pet, clip);
        // The declared key is kept even when the load fails, so actionKey can still name the
        // skill.
        if (!media.declaredAnimationKey().isEmpty())
            catalogue.declaredKeys.insert(clip, media.declaredAnimationKey());
        if (media.failureReason() == PetMediaController::DeclaredResourceMissing) {
            QStringList kept;
            for (const QString &key : media.missingLogicalKeys())
                if (clip == u"Interaction_2_handshake"_s || key.endsWith(u"/mixed"_s))
                    kept.append(key);
            m_missingResourceKeys.insert(clip, kept);
        }
        const QUrl source = media.primarySource();
        // A clip gets a source only if it loaded, is side-by-side mixed media and is a non-empty
        // regular file; only such clips get an identity.
        if (loaded && media.mixedSideBySide() && regularNonEmpty(source)) {
            catalogue.sources.insert(clip, source);
            catalogue.identities.insert(clip, sourceIdentity(source));
        }
    }
    return catalogue;
}

QString SkillController::actionKey(const QString &skill) const
{
    const QStringList clips = SkillTrainingSession::chain(skill);
    // A skill's action key is the declared key of chain entry 1; a skill with no chain has an
    // empty key.
    return clips.isEmpty() ? QString() : m_declaredKeys.value(clips.at(1));
}

// --- Page -----------------------------------------------------------------------------------

QString SkillController::phase() const
{
    // The array is indexed by the Phase value, so its order must match the enum.
    static const char *const names[] = {"preview", "waiting", "action", "completed"};
    return QString::fromLatin1(names[int(m_session.phase)]);
}

void SkillController::report(const QString &name, QJsonObject fields)
{
    // Nothing is reported without a user; every report carries uid and pet_id.
    if (m_userId.isEmpty())
        return;
    fields.insert(u"uid"_s, m_userId);
    fields.insert(u"pet_id"_s, m_petId);
    emit eventRecorded(name, fields);
}

void SkillController::endRound(const QString &reason)
{
    // Only a round in Waiting or Action reports not_completed; the phase returns to Preview in
    // every case.
    if (m_session.phase == SkillTrainingSession::Phase::Waiting
        || m_session.phase == SkillTrainingSession::Phase::Action)
        report(u"skill_training_result"_s,
               {{u"skill_id"_s, m_selectedSkill}, {u"result"_s, u"not_completed"_s}, {u"end_reason"_s, reason}});
    m_session.phase = SkillTrainingSession::Phase::Preview;
}

QString SkillController::presentedClip() const
{
    const bool inRound = m_session.phase == SkillTrainingSession::Phase::Waiting
                         || m_session.phase == SkillTrainingSession::Phase::Action;
    // The away round's Action step runs through the list pet states, so it shows the list clip
    // instead of the session clip.
    if (inRound && !(m_session.skill == u"away"_s && m_session.phase == SkillTrainingSession::Phase::Action))
        return m_session.clip();
    return listClip();
}

void SkillController::present()
{
    // A new generation with m_framedGeneration reset makes callbacks for the previous source fail
    // their generation checks until a frame of this one is noted.
    ++m_playbackGeneration;
    m_framedGeneration = 0;
    m_source = m_opened ? m_clipSources.value(presentedClip()) : QUrl();
    emit playbackChanged();
}

void SkillController::clearSourceWithNewGeneration()
{
    ++m_playbackGeneration;
    m_framedGeneration = 0;
    m_source = QUrl();
    emit playbackChanged();
}

QUrl SkillController::preloadSource() const
{
    if (!m_opened)
        return {};
    // Connect_5_R is the exit clip when catalogued, otherwise Base_2_R.
    const QString exitClip = m_clipSources.contains(u"Connect_5_R"_s) ? u"Connect_5_R"_s : u"Base_2_R"_s;
    QString clip;
    switch (m_listState) {
    case ListState::WalkStart:
        clip = u"Base_2_R"_s;
        break;
    case ListState::WalkOut:
        clip = u"Daily_2_sleep_in_bed"_s;
        break;
    case ListState::Rising: {
        const QString current = m_pageBehavior->clipName();
        // Rising from Standby_1 preloads Connect_6, from Standby_3 Connect_3, and from any other
        // clip the exit clip.
        clip = current == u"Standby_1"_s ? u"Connect_6"_s : current == u"Standby_3"_s ? u"Connect_3"_s : exitClip;
        break;
    }
    case ListState::None:
    case ListState::Asleep:
        if (m_selectedSkill == u"away"_s
            && (m_session.phase == SkillTrainingSession::Phase::Preview
                || m_session.phase == SkillTrainingSession::Phase::Waiting))
            clip = exitClip;
        break;
    }
    // A clip with no catalogued source gives an empty URL.
    return clip.isEmpty() ? QUrl() : m_clipSources.value(clip);
}

void SkillController::setPageVisible(bool visible)
{
    m_pageVisible = visible;
    if (visible) {
        // Exposure is reported once per visible stretch; hiding the page closes it as page_leave
        // and re-arms the report.
        if (!m_exposureReported && !m_userId.isEmpty()) {
            m_exposureReported = true;
            report(u"skill_entry_exposure"_s);
        }
        return;
    }
    if (m_opened)
        closeOpenPage(u"page_leave"_s);
    m_exposureReported = false;
}

bool SkillController::open()
{
    if (m_userId.isEmpty() || !m_pageVisible || m_opened)
        return false;
    m_opened = true;
    m_selectedSkill.clear();
    m_session.skill.clear();
    m_hint.clear();
    m_session.phase = SkillTrainingSession::Phase::Preview;
    resetListInteraction(PetV5Behavior::Posture::Standing);
    // A copy is saved, so m_store changes only if the save succeeds; a failed save leaves only the
    // hint and the page still opens.
    QJsonObject store = m_store;
    store.insert(u"entry_seen"_s, true);
    if (!save(store))
        m_hint = u"学习记录保存失败，请重试"_s;
    present();
    emit changed();
    report(u"skill_panel_open"_s);
    return true;
}

void SkillController::close(const QString &reason)
{
    if (m_opened)
        closeOpenPage(reason);
}

void SkillController::closeOpenPage(const QString &reason)
{
    // endRound runs before the selection is cleared, so its report still carries the selected
    // skill.
    endRound(reason);
    m_opened = false;
    m_session.phase = SkillTrainingSession::Phase::Preview;
    m_session.skill.clear();
    m_selectedSkill.clear();
    m_hint.clear();
    m_listSkill.clear();
    m_listState = ListState::None;
    present();
    emit changed();
}

void SkillController::back()
{
    if (!m_opened)
        return;
    // Like closing, but the page stays open on the list in the Standing posture.
    endRound(u"back"_s);
    m_session.phase = SkillTrainingSession::Phase::Preview;
    m_session.skill.clear();
    m_selectedSkill.clear();
    m_hint.clear();
    resetListInteraction(PetV5Behavior::Posture::Standing);
    present();
    emit changed();
}

bool SkillController::select(const QString &skill)
{
    if (!m_opened || !SkillTrainingSession::ids().contains(skill))
        return false;
    const bool isAvailable = available(skill);
    const QString state = resourceState(skill);
    // A skill whose state is unavailable can still be selected, with a hint; every other
    // unavailable state only sends feedback and keeps the current selection.
    if (!isAvailable && state != u"unavailable"_s) {
        const QString message = state == u"generating"_s || state == u"preparing"_s ? u"本领还在生成中，请稍候"_s
                                : state == u"failed"_s                             ? u"本领生成失败"_s
                                                                                   : u"正在获取本领状态"_s;
        emit resourceFeedbackRequested(message);
        return false;
    }
    endRound(u"switch_skill"_s);
    m_session.phase = SkillTrainingSession::Phase::Preview;
    m_session.skill.clear();
    m_selectedSkill = skill;
    // The session skill is set only for a skill with a chain; train refuses to start a round
    // without one.
    if (!SkillTrainingSession::chain(skill).isEmpty())
        m_session.skill = skill;
    resetDetailInteraction();
    m_hint = isAvailable ? QString() : u"暂不可用"_s;
    present();
    emit changed();
    report(u"skill_detail_click"_s, {{u"skill_id"_s, skill}, {u"learned_status"_s, learned(skill)}});
    return true;
}

bool SkillController::train()
{
    if (!m_opened || !available(m_selectedSkill))
        return false;
    // A round already in progress is reported as not_completed with the reason retry before the
    // new one starts.
    endRound(u"retry"_s);
    if (SkillTrainingSession::chain(m_session.skill).isEmpty())
        return false;
    m_session.phase = SkillTrainingSession::Phase::Waiting;
    resetListInteraction(PetV5Behavior::Posture::Standing);
    m_hint.clear();
    present();
    emit changed();
    return true;
}

bool SkillController::input(const QString &skill)
{
    if (!m_opened)
        return false;
    // Outside a round the input goes to the list pet, and during Action it is ignored.
    switch (m_session.phase) {
    case SkillTrainingSession::Phase::Preview:
    case SkillTrainingSession::Phase::Completed:
        return inputList(skill);
    case SkillTrainingSession::Phase::Action:
        return false;
    case SkillTrainingSession::Phase::Waiting:
        break;
    }
    // A wrong input keeps the round in Waiting and only updates the hint.
    if (skill != m_selectedSkill) {
        m_hint = u"试试提示中的操作吧～"_s;
        emit changed();
        return false;
    }
    if (!available(skill)) {
        // Lost resources end the round through the same path as a playback failure of the current
        // generation.
        playbackFailed(m_playbackGeneration);
        return false;
    }
    if (skill != m_session.skill)
        return false;
    m_session.phase = SkillTrainingSession::Phase::Action;
    // The away action starts the list pet rising, and its round completes once the pet shows
    // asleep.
    if (skill == u"away"_s) {
        resetListInteraction(PetV5Behavior::Posture::Standing);
        m_listState = ListState::Rising;
        continueListAway();
    }
    m_hint.clear();
    present();
    emit changed();
    return true;
}

void SkillController::noteFrame(quint64 generation)
{
    if (!m_opened || generation != m_playbackGeneration)
        return;
    // The noted generation lets playbackBoundary ignore clip ends for a source that never showed a
    // frame.
    m_framedGeneration = generation;
    const bool inRound = m_session.phase == SkillTrainingSession::Phase::Waiting
                         || m_session.phase == SkillTrainingSession::Phase::Action;
    // On the list, the first frame after falling asleep finishes the away list skill; in the away
    // round the same frame completes the round.
    if (!inRound && m_listState == ListState::Asleep && m_listSkill == u"away"_s) {
        finishListSkill();
    } else if (m_selectedSkill == u"away"_s && m_session.phase == SkillTrainingSession::Phase::Action
               && m_listState == ListState::Asleep) {
        playbackBoundary(generation);
    }
}

void SkillController::playbackBoundary(quint64 generation)
{
    if (!m_opened || generation != m_playbackGeneration || m_framedGeneration != generation)
        return;
    // The walk-out start hands over to the walk-out clip; the end of the walk-out clip itself is
    // ignored.
    if (m_listState == ListState::WalkStart) {
        m_listState = ListState::WalkOut;
        present();
        emit changed();
        return;
    }
    if (m_listState == ListState::WalkOut)
        return;
    // In Waiting the clip just repeats and only the view is refreshed.
    if (m_session.phase == SkillTrainingSession::Phase::Waiting) {
        emit changed();
        return;
    }
    if (m_session.phase == SkillTrainingSession::Phase::Action) {
        if (m_session.skill == u"away"_s && m_listState != ListState::Asleep) {
            // The away round's walk-out is still getting up: the list pet's clip ended, not the round.
            listBoundary(generation);
            return;
        }
        const QString skill = m_session.skill;
        // Completed is set before saving, so a failed save reports not_completed and leaves the
        // round in Completed with a hint.
        m_session.phase = SkillTrainingSession::Phase::Completed;
        if (skill != u"away"_s)
            resetDetailInteraction();
        if (!markLearned(skill, u"training"_s)) {
            report(u"skill_training_result"_s,
                   {{u"skill_id"_s, skill}, {u"result"_s, u"not_completed"_s}, {u"end_reason"_s, u"save_failed"_s}});
            m_hint = u"学习记录保存失败，请重试"_s;
            present();
            emit changed();
            return;
        }
        // report emits a signal whose handler may delete the controller, close the page or start
        // new playback, so all three are checked.
        QPointer<SkillController> self(this);
        report(u"skill_training_result"_s,
               {{u"skill_id"_s, skill}, {u"result"_s, u"completed"_s}, {u"end_reason"_s, u"completed"_s}});
        if (!self || !m_opened || generation != m_playbackGeneration)
            return;
        m_hint.clear();
        // The away skill keeps its current list presentation.
        if (skill != u"away"_s)
            present();
        emit changed();
        emit trainingSucceeded(SkillTrainingSession::name(skill));
        return;
    }
    // Outside a round, clip ends drive the list pet only in the None and Rising states.
    if (m_listState == ListState::None || m_listState == ListState::Rising)
        listBoundary(generation);
}

void SkillController::playbackFailed(quint64 generation)
{
    if (!m_opened || generation != m_playbackGeneration)
        return;
    const bool inRound = m_session.phase == SkillTrainingSession::Phase::Waiting
                         || m_session.phase == SkillTrainingSession::Phase::Action;
    if (!inRound) {
        // If the Standby_2 source itself failed, the source is cleared instead of being presented
        // again.
        const bool fallbackFailed = !m_source.isEmpty() && m_source == m_clipSources.value(u"Standby_2"_s);
        resetListInteraction(PetV5Behavior::Posture::Standing);
        m_hint = u"播放失败，请重试"_s;
        if (fallbackFailed)
            clearSourceWithNewGeneration();
        else
            present();
        emit changed();
        return;
    }
    endRound(u"playback_failed"_s);
    m_session.phase = SkillTrainingSession::Phase::Preview;
    resetDetailInteraction();
    m_hint = u"播放失败，请重试"_s;
    // If the chain's first clip is the source that failed, it is cleared instead of being
    // replayed; m_session.skill is kept for the next attempt.
    if (!m_source.isEmpty() && m_source == m_clipSources.value(SkillTrainingSession::chain(m_session.skill).value(0)))
        clearSourceWithNewGeneration();
    else
        present();
    emit changed();
}

// --- Store and activation -------------------------------------------------------------------

QString SkillController::syncKey(const QString &petId, const QString &actionKey)
{
    // The key is the SHA-256 hex of the pet id and the action key joined by a newline, so the same
    // action on two pets gives two records.
    return pawsel::activity::sha256Hex(petId + u'\n' + actionKey);
}

// Normalises the store before saving and comparing: it drops top-level keys that start with pet_
// and have exactly that length, drops sync records with status synced, and removes learning_sync
// once it is empty.
QJsonObject SkillController::storageState(QJsonObject store)
{
    const QStringList keys = store.keys();
    for (const QString &key : keys)
        if (key.startsWith(u"pet_"_s) && key.size() == 68)
            store.remove(key);
    QJsonObject records = store.value(u"learning_sync"_s).toObject();
    const QStringList recordKeys = records.keys();
    for (const QString &key : recordKeys)
        if (records.value(key).toObject().value(u"status"_s).toString() == u"synced"_s)
            records.remove(key);
    if (records.isEmpty())
        store.remove(u"learning_sync"_s);
    else
        store.insert(u"learning_sync"_s, records);
    return store;
}

bool SkillController::save(const QJsonObject &store)
{
    // A store that could not be read at activation is never written, so it is not overwritten.
    if (!m_storeWritable || m_userId.isEmpty() || m_storageRoot.isEmpty())
        return false;
    const QJsonObject normalised = storageState(store);
    if (!pawsel::activity::writeAtomically(m_storePath, QJsonDocument(normalised).toJson(QJsonDocument::Compact))) {
        qCWarning(skillLog).noquote() << "learning_store_save_failed";
        return false;
    }
    // m_store holds the normalised form, so comparisons against it match what is on disk.
    m_store = normalised;
    return true;
}

int SkillController::learnedCount() const
{
    // Counts over ids(), so learned entries for unknown skills are not counted.
    return int(std::count_if(SkillTrainingSession::ids().begin(), SkillTrainingSession::ids().end(),
                             [this](const QString &id) { return learned(id); }));
}

bool SkillController::learned(const QString &skill) const
{
    return m_learned.value(skill, false);
}

bool SkillController::markLearned(const QString &skill, const QString &source)
{
    if (!SkillTrainingSession::ids().contains(skill) || m_userId.isEmpty())
        return false;
    // Only the daily and training sources are accepted; a skill that is already learned succeeds
    // without writing.
    if (source != u"daily"_s && source != u"training"_s)
        return false;
    if (learned(skill))
        return true;
    QJsonObject store = m_store;
    const QString key = actionKey(skill);
    if (!m_petId.isEmpty() && !key.isEmpty()) {
        QJsonObject records = store.value(u"learning_sync"_s).toObject();
        const QString recordKey = syncKey(m_petId, key);
        // Each pet and action key gets one pending sync record; an existing record is not
        // replaced.
        if (!records.contains(recordKey)) {
            records.insert(recordKey, QJsonObject{{u"pet_id"_s, m_petId},
                                                  {u"action_key"_s, key},
                                                  {u"source"_s, source},
                                                  {u"status"_s, u"pending"_s}});
            store.insert(u"learning_sync"_s, records);
        }
    }
    // The store is saved only when a record was added; the skill is then marked practiced and a
    // learning sync is scheduled.
    if (store != m_store && !save(store))
        return false;
    m_practiced.insert(skill);
    scheduleLearning();
    emit changed();
    return true;
}

QByteArray SkillController::fingerprint(const QString &userId, const QString &petKey,
                                        const QString &resourceDirectory, const PetInfo &pet) const
{
    // The fingerprint covers the user, pet key, directory, pet videos without their learned
    // fields, the identities of the current clip sources sorted by clip name, and the modification
    // time of the mixed directory.
    QByteArray bytes = (userId + u'\n' + petKey + u'\n' + resourceDirectory).toUtf8();
    QJsonObject videos = pet.videos;
    for (auto it = videos.begin(); it != videos.end(); ++it) {
        if (!it.value().isObject())
            continue;
        QJsonObject entry = it.value().toObject();
        entry.remove(u"learned"_s);
        it.value() = entry;
    }
    bytes += QJsonDocument(videos).toJson(QJsonDocument::Compact);
    QStringList clips = m_clipSources.keys();
    clips.sort();
    for (const QString &clip : std::as_const(clips))
        bytes += sourceIdentity(m_clipSources.value(clip));
    if (!resourceDirectory.isEmpty())
        bytes += QByteArray::number(
            QFileInfo(QDir(resourceDirectory).filePath(u"mixed"_s)).lastModified().toMSecsSinceEpoch());
    return bytes;
}

void SkillController::activate(const QString &userId, const PetInfo &pet, const QString &resourceDirectory)
{
    // A pet that belongs to another user resets the context to empty, as if no user were active.
    if (!pet.id.isEmpty() && pet.userId != userId) {
        activate(QString(), PetInfo(), QString());
        return;
    }
    const QString petKey = pet.id.isEmpty() ? u"dovoro"_s : pet.id;
    // The first call, or a change of user or pet, resets all per-user state.
    const bool contextChanged = !m_contextSet || userId != m_userId || petKey != m_petKey;
    QStringList clipsInUse;
    if (contextChanged) {
        m_contextSet = true;
        if (m_opened)
            closeOpenPage(u"context_changed"_s);
        m_pendingResourceKeys.clear();
        m_generationStates.clear();
        // The learning sync is invalidated only when the user changes, not when only the pet
        // changes.
        if (userId != m_userId) {
            invalidateSync();
            m_syncHoldOffUntil = 0;
        }
        m_userId = userId;
        m_petKey = petKey;
        m_petId = pet.id;
        m_learned.clear();
        m_practiced.clear();
        m_exposureReported = false;
        m_store = {};
        m_storeWritable = true;
        // Each user's store is skills/<sha256 of user id>.json under the storage root.
        m_storePath = QDir(m_storageRoot).filePath(u"skills/"_s + pawsel::activity::sha256Hex(userId) + u".json"_s);
        // QFileInfo::exists follows links, so a dangling link is checked separately and goes
        // through the read path instead of being taken as no store.
        if (!userId.isEmpty() && (QFileInfo::exists(m_storePath) || QFileInfo(m_storePath).isSymLink())) {
            const auto bytes = pawsel::activity::readCapped(m_storePath, MaxStoreBytes);
            QJsonParseError error{};
            const QJsonDocument document = bytes ? QJsonDocument::fromJson(*bytes, &error) : QJsonDocument();
            // An unreadable, oversized or non-object store makes the store read-only for this
            // user, and m_store stays empty.
            if (!bytes || error.error != QJsonParseError::NoError || !document.isObject()) {
                m_storeWritable = false;
                qCWarning(skillLog).noquote() << "learning_store_unreadable";
            } else {
                m_store = document.object();
            }
        }
        // A loaded store that is not in normalised form is rewritten once.
        if (!userId.isEmpty() && m_storeWritable && storageState(m_store) != m_store)
            save(m_store);
    } else {
        const QByteArray print = fingerprint(userId, petKey, resourceDirectory, pet);
        // This fingerprint uses the old sources; an equal fingerprint means only remote learning
        // can have changed, so the catalogue is not rebuilt.
        if (print == m_fingerprint) {
            const QHash<QString, bool> before = m_learned;
            applyRemoteLearning(pet);
            scheduleLearning();
            if (m_learned != before)
                emit changed();
            return;
        }
        if (m_opened) {
            // The clips on screen, the preload, the current round's chain and the list skill's
            // chain are collected so their file identities can be compared after the rebuild.
            if (!m_source.isEmpty())
                clipsInUse.append(presentedClip());
            const QUrl preload = preloadSource();
            for (auto it = m_clipSources.constBegin(); it != m_clipSources.constEnd(); ++it)
                if (!preload.isEmpty() && it.value() == preload)
                    clipsInUse.append(it.key());
            if (m_session.phase == SkillTrainingSession::Phase::Waiting
                || m_session.phase == SkillTrainingSession::Phase::Action)
                clipsInUse += SkillTrainingSession::chain(m_selectedSkill);
            if (!m_listSkill.isEmpty())
                clipsInUse += SkillTrainingSession::chain(m_listSkill);
        }
    }
    m_resourceDirectory = resourceDirectory;
    m_missingResourceKeys.clear();
    // A pet with no id counts as a cat, as does any species that is cat in any case after
    // trimming.
    const bool cat = pet.id.isEmpty() || pet.species.trimmed().compare(u"cat"_s, Qt::CaseInsensitive) == 0;
    m_pageBehavior->setPetType(cat ? PetV5Behavior::PetType::Cat : PetV5Behavior::PetType::Dog);
    const Catalogue catalogue = rebuildCatalogue(pet, resourceDirectory);
    m_declaredKeys = catalogue.declaredKeys;
    applyRemoteLearning(pet);
    for (const QString &clip : std::as_const(clipsInUse)) {
        if (!m_clipSources.contains(clip))
            continue;
        const QByteArray oldIdentity = m_clipIdentities.value(clip);
        const auto fresh = catalogue.identities.constFind(clip);
        // If a clip in use changed identity, or lost its source, the open page is closed as
        // resources_changed before the new sources take over.
        if ((fresh != catalogue.identities.constEnd() && fresh.value() != oldIdentity)
            || (fresh == catalogue.identities.constEnd() && !oldIdentity.isEmpty())) {
            if (m_opened)
                closeOpenPage(u"resources_changed"_s);
            break;
        }
    }
    m_clipSources = catalogue.sources;
    m_clipIdentities = catalogue.identities;
    m_pageBehavior->setAvailableClips(m_clipSources.keys());
    // The fingerprint is recomputed from the new sources, so the next unchanged activation takes
    // the short path.
    m_fingerprint = fingerprint(m_userId, m_petKey, resourceDirectory, pet);
    if (m_pageVisible && !m_exposureReported && !m_userId.isEmpty()) {
        m_exposureReported = true;
        report(u"skill_entry_exposure"_s);
    }
    scheduleLearning();
    emit changed();
}
