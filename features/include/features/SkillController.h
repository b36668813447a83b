/*
 * Declares the skill page's controller and the port it uses to send learned skills to the backend.
 * The controller keeps one user-and-pet context: a per-user JSON store, the pet's clip catalogue,
 * resource and generation states, and the page's playback and list-pet state. QML reads everything
 * through properties that signal changed or playbackChanged, and drives the page through the
 * invokable methods. Playback reports from QML carry the playbackGeneration value they were
 * started for. Learning records go out through a SkillLearningPort, one key at a time, watched by
 * two owned timers.
 */
#pragma once

#include <features/ActivityTime.h>
#include <features/SkillTrainingSession.h>

#include <domain/PetV5Behavior.h>
#include <foundation/AppError.h>
#include <media/PetInfo.h>

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <memory>

// Only declared here; exactly one source file must define it with Q_LOGGING_CATEGORY before
// skillLog() can be linked.
Q_DECLARE_LOGGING_CATEGORY(skillLog)

// What the skill controller needs of the backend's action learning service: whether a record of
// a user can be sent now, sending one record (the callback runs exactly once), and a signal when
// the answer of canSend may have changed.
class SkillLearningPort : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    // Checked before each send so that the controller never starts a record the backend cannot
    // take for this user; readinessChanged is the cue to ask again.
    virtual bool canSend(const QString &userId) const = 0;
    virtual void learn(const QString &userId, const QString &petId, const QString &actionKey,
                       const QString &source, std::function<void(const AppError &)> callback) = 0;

signals:
    void readinessChanged();
};

// The skill page: the five skills of the current pet with their clips and availability, the
// page's list pet and its training rounds, the per-user learning store and the learning sync
// with the backend. Reached from QML as AppController.skills. GUI thread only.
class SkillController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool opened READ opened NOTIFY changed)
    Q_PROPERTY(bool hasNew READ hasNew NOTIFY changed)
    Q_PROPERTY(int learnedCount READ learnedCount NOTIFY changed)
    Q_PROPERTY(QVariantList skills READ skills NOTIFY changed)
    Q_PROPERTY(QString selectedSkill READ selectedSkill NOTIFY changed)
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    Q_PROPERTY(QUrl source READ source NOTIFY playbackChanged)
    Q_PROPERTY(QUrl preloadSource READ preloadSource NOTIFY changed)
    Q_PROPERTY(quint64 playbackGeneration READ playbackGeneration NOTIFY playbackChanged)
    Q_PROPERTY(bool listExiting READ listExiting NOTIFY changed)
    Q_PROPERTY(bool listFacingLeft READ listFacingLeft NOTIFY changed)
    Q_PROPERTY(bool sleeping READ sleeping NOTIFY playbackChanged)

public:
    // The list pet's play states. listExiting is true only in WalkOut, listFacingLeft in WalkStart
    // and WalkOut, and sleeping only in Asleep, and all three also require the page to be open.
    enum class ListState { None = 0, Rising = 1, WalkStart = 2, WalkOut = 3, Asleep = 4 };
    Q_ENUM(ListState)

    static constexpr qint64 MaxStoreBytes = 1048576;
    // RequestTimeout, LongestWait and HoldOffAfterWriteFailure have no unit in their names;
    // LongestWait (900000) is thirty times RequestTimeout (30000).
    static constexpr qint64 RequestTimeout = 30000;
    static constexpr qint64 LongestWait = 900000;
    static constexpr qint64 HoldOffAfterWriteFailure = 5000;

    // A default-constructed ActivityTime is used when the caller passes none.
    explicit SkillController(const QString &dataRoot, QObject *parent = nullptr, ActivityTime time = {});
    ~SkillController() override;

    Q_INVOKABLE void setPageVisible(bool visible);
    Q_INVOKABLE bool open();
    Q_INVOKABLE void close(const QString &reason = QStringLiteral("close"));
    Q_INVOKABLE void back();
    Q_INVOKABLE bool select(const QString &skill);
    Q_INVOKABLE bool train();
    Q_INVOKABLE bool input(const QString &skill);
    Q_INVOKABLE bool available(const QString &skill) const;
    Q_INVOKABLE bool learned(const QString &skill) const;
    Q_INVOKABLE void noteFrame(quint64 generation);
    Q_INVOKABLE void playbackBoundary(quint64 generation);
    Q_INVOKABLE void playbackFailed(quint64 generation);
    Q_INVOKABLE void finishListExit(quint64 generation);

    // Application controller.
    void activate(const QString &userId, const PetInfo &pet, const QString &resourceDirectory);
    bool desktopAvailable(const QString &skill) const;
    QString resourceState(const QString &skill) const;
    void setGenerationStates(const QString &userId, const QString &petId, const QHash<QString, int> &states);
    void setResourcePreparation(const QString &userId, const QString &petId, const QStringList &pendingKeys);
    bool markLearned(const QString &skill, const QString &source);
    void configureLearning(SkillLearningPort *service);

    bool opened() const { return m_opened; }
    // Only the exact JSON value true under "entry_seen" clears the flag. A missing key, false, or
    // the string "true" all leave hasNew true.
    bool hasNew() const { return m_store.value(QStringLiteral("entry_seen")) != QJsonValue(true); }
    int learnedCount() const;
    QVariantList skills() const;
    QString selectedSkill() const { return m_selectedSkill; }
    QString phase() const;
    QString hint() const { return m_hint; }
    QUrl source() const { return m_source; }
    QUrl preloadSource() const;
    quint64 playbackGeneration() const { return m_playbackGeneration; }
    // A walk state left over from the last visit reads as false here once the page is closed.
    bool listExiting() const { return m_opened && m_listState == ListState::WalkOut; }
    bool listFacingLeft() const
    {
        return m_opened && (m_listState == ListState::WalkStart || m_listState == ListState::WalkOut);
    }
    bool sleeping() const { return m_opened && m_listState == ListState::Asleep; }

    // Readings for tests and the application controller.
    QString storePath() const { return m_storePath; }
    // Returns a QJsonObject by value, so callers cannot change the controller's store through it.
    QJsonObject store() const { return m_store; }
    bool storeWritable() const { return m_storeWritable; }
    ListState listState() const { return m_listState; }
    QString listSkill() const { return m_listSkill; }
    SkillTrainingSession session() const { return m_session; }
    // Follows QHash key order, which is unspecified; sort the list before comparing it.
    QStringList availableClips() const { return m_clipSources.keys(); }
    // Returns an empty QUrl for a clip the catalogue does not hold.
    QUrl clipSource(const QString &clip) const { return m_clipSources.value(clip); }
    PetV5Behavior *pageBehavior() const { return m_pageBehavior; }
    QString syncInFlightKey() const { return m_syncInFlightKey; }
    static QString syncKey(const QString &petId, const QString &actionKey);
    static QByteArray sourceIdentity(const QUrl &url);

signals:
    void changed();
    void playbackChanged();
    void trainingSucceeded(const QString &skillName);
    void eventRecorded(const QString &event, const QJsonObject &fields);
    void learningStateRefreshRequested(const QString &user, const QString &pet);
    void resourceFeedbackRequested(const QString &message);

private:
    // Built by rebuildCatalogue as one value. Its three maps are keyed like m_clipSources,
    // m_clipIdentities and m_declaredKeys.
    struct Catalogue
    {
        QHash<QString, QUrl> sources;
        QHash<QString, QByteArray> identities;
        QHash<QString, QString> declaredKeys;
    };

    // Catalogue.
    bool hasSources(const QStringList &clips) const;
    Catalogue rebuildCatalogue(const PetInfo &pet, const QString &resourceDirectory);
    QString actionKey(const QString &skill) const;
    // Page.
    void report(const QString &name, QJsonObject fields = {});
    void endRound(const QString &reason);
    void present();
    void closeOpenPage(const QString &reason);
    void clearSourceWithNewGeneration();
    QString presentedClip() const;
    // Store.
    bool save(const QJsonObject &store);
    static QJsonObject storageState(QJsonObject store);
    QByteArray fingerprint(const QString &userId, const QString &petKey, const QString &resourceDirectory,
                           const PetInfo &pet) const;
    // Sync.
    void scheduleLearning();
    void syncLearning();
    void finishLearning(quint64 generation, const QString &key, const AppError &error);
    void applyRemoteLearning(const PetInfo &pet);
    void invalidateSync();
    // List play.
    void resetListInteraction(PetV5Behavior::Posture posture);
    void resetDetailInteraction();
    bool inputList(const QString &skill);
    void continueListAway();
    void listBoundary(quint64 generation);
    void finishListSkill();
    QString listClip() const;
    // Only assigns the state and emits nothing. Callers must emit changed themselves for the list
    // getters to be reread.
    void setListState(ListState state) { m_listState = state; }

    ActivityTime m_time;
    QString m_storageRoot;
    // Context.
    QString m_userId;
    QString m_petKey;
    QString m_petId;
    QString m_resourceDirectory;
    QString m_storePath;
    QJsonObject m_store;
    // Starts true until a store write is known to have failed.
    bool m_storeWritable = true;
    QHash<QString, bool> m_learned;
    QSet<QString> m_practiced;
    QByteArray m_fingerprint;
    bool m_contextSet = false;
    // Catalogue.
    QHash<QString, QUrl> m_clipSources;
    QHash<QString, QByteArray> m_clipIdentities;
    QHash<QString, QString> m_declaredKeys;
    QHash<QString, QStringList> m_missingResourceKeys;
    QSet<QString> m_pendingResourceKeys;
    QHash<QString, int> m_generationStates;
    // Page.
    bool m_opened = false;
    bool m_pageVisible = false;
    bool m_exposureReported = false;
    QString m_selectedSkill;
    SkillTrainingSession m_session;
    QString m_hint;
    QUrl m_source;
    // Carried by the playbackGeneration property. Calls from QML that name a generation are
    // matched against this value.
    quint64 m_playbackGeneration = 0;
    quint64 m_framedGeneration = 0;
    PetV5Behavior *m_pageBehavior = nullptr;
    ListState m_listState = ListState::None;
    QString m_listSkill;
    // Sync.
    QPointer<SkillLearningPort> m_learningService;
    // Both sync timers are owned here and are destroyed together with the controller.
    std::unique_ptr<RuntimeTimer> m_syncTimer;
    std::unique_ptr<RuntimeTimer> m_syncTimeoutTimer;
    QString m_syncInFlightKey;
    quint64 m_syncGeneration = 0;
    // Zero means no hold-off. HoldOffAfterWriteFailure (5000) is the length of the pause after a
    // failed write.
    qint64 m_syncHoldOffUntil = 0;
};
