/*
 * Drives SkillController through a fake clock, a temporary data directory and a fake learning
 * port, checking the skill table, resource states, the per-user JSON store, training rounds, list
 * playback and learning sync. Each test builds a Rig, which owns the temporary root, the fake
 * clock and the controller, and records every eventRecorded emission in order. Activating a pet
 * comes before opening the page, and the page opens only after setPageVisible(true). Playback is
 * simulated by passing the controller's current playback generation back to noteFrame,
 * playbackBoundary, playbackFailed or finishListExit, so stale generations can be fed in to show
 * they are ignored. Learning sync is observed through FakeLearningPort, whose queued callbacks the
 * tests answer by index whenever they choose.
 */
#include "ActivityTestSupport.h"

#include <features/SkillController.h>

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Stands in for the learning service. learn only queues the request together with its callback, so
// each test decides when and how every request is answered, and canSend reports readiness only for
// the configured user.
class FakeLearningPort final : public SkillLearningPort
{
public:
    // One queued learn request. The callback is kept so that answer can complete it later, even
    // after a time-out or after the controller is gone.
    struct Call
    {
        QString user, pet, key, source;
        std::function<void(const AppError &)> callback;
    };
    bool canSend(const QString &userId) const override { return ready && userId == user; }
    void learn(const QString &userId, const QString &petId, const QString &actionKey, const QString &source,
               std::function<void(const AppError &)> callback) override
    {
        // Nothing is answered here, so the controller sees this request as in flight until the
        // test calls answer.
        calls.append({userId, petId, actionKey, source, std::move(callback)});
    }
    // A default-constructed AppError stands for success. The index must name a request that is
    // already queued in calls.
    void answer(int index, AppError error = {}) { calls[index].callback(error); }

    // ready and user together decide canSend. Tests clear ready, then set it and emit
    // readinessChanged to let the controller start sending.
    QString user = u"user-1"_s;
    bool ready = true;
    QList<Call> calls;
};

// Builds a Backend-category failure with the given code, which is how the back-off and stop cases
// feed refusals from the service.
AppError backendError(int code)
{
    return AppError{AppError::Category::Backend, code, u"refused"_s, false};
}

// Predicts the store file name as the SHA-256 hex of the UTF-8 user id, so tests can build
// skills/<hash>.json themselves and compare it with storePath.
QString userHash(const QString &user)
{
    return QString::fromLatin1(QCryptographicHash::hash(user.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// One eventRecorded emission. Emissions are appended in order, so lastEvent can search from the
// newest.
struct Recorded
{
    QString name;
    QJsonObject fields;
};

class Rig
{
public:
    // The controller gets the temporary root as its data directory and a time source bound to
    // clock, so advancing clock drives its timers. The controller is also the context object of
    // the lambda, so collection stops once the controller is destroyed.
    Rig()
    {
        controller = std::make_unique<SkillController>(root.path(), nullptr, fakeTime(clock));
        QObject::connect(controller.get(), &SkillController::eventRecorded, controller.get(),
                         [this](const QString &name, const QJsonObject &fields) { events.append({name, fields}); });
    }
    // Activates a personal pet owned by user-1. The package defaults to the demo pet directory;
    // tests pass a copied package when they need to delete or rewrite clips.
    void activatePersonal(const QString &petId = u"pet-1"_s, const QString &package = demoPetDirectory())
    {
        controller->activate(u"user-1"_s, demoPetRecord(petId, u"user-1"_s), package);
    }
    // open refuses while the page is hidden, so visibility must be set first. QVERIFY inside this
    // helper returns only from the helper, so the calling test goes on after recording the
    // failure.
    void openPage()
    {
        controller->setPageVisible(true);
        QVERIFY(controller->open());
    }
    // Walks the events from the newest backwards and returns the fields of the first match, or an
    // empty object if no event had that name.
    QJsonObject lastEvent(const QString &name) const
    {
        for (auto it = events.crbegin(); it != events.crend(); ++it)
            if (it->name == name)
                return it->fields;
        return {};
    }
    // Reads learning_sync from the controller's in-memory store, in contrast to fileStore, which
    // reads what is on disk.
    QJsonObject records() const { return controller->store().value(u"learning_sync"_s).toObject(); }
    // Parses the store file as it is on disk. A missing or non-object file yields an empty object,
    // so contains checks on it simply come out false.
    QJsonObject fileStore() const
    {
        QFile file(controller->storePath());
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    // The page shows its clip: first frame, then the end of the clip.
    void playThrough()
    {
        // The generation is read first so both callbacks belong to the clip now on screen. The
        // frame must come before the boundary, because a boundary that arrives before the first
        // frame does nothing.
        const quint64 generation = controller->playbackGeneration();
        controller->noteFrame(generation);
        controller->playbackBoundary(generation);
    }

    // Declared before controller, so it is destroyed after the controller and the store directory
    // outlives every write.
    QTemporaryDir root;
    // The controller's time source refers to this clock, which is why it is declared before
    // controller and destroyed after it.
    FakeRuntimeClock clock;
    std::unique_ptr<SkillController> controller;
    QList<Recorded> events;
};

// Creates the parent directories before writing. Used to seed store files and to overwrite clips
// inside a copied package.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class SkillControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void skillTableAndChains();
    void availabilityNeedsAUserAndTheFiles();
    void resourceStates_data();
    void resourceStates();
    void storeFileAndNormalisation();
    void unreadableStoresAreNeverOverwritten_data();
    void unreadableStoresAreNeverOverwritten();
    void markLearnedRecordsOncePerPet();
    void trainingRoundWithGenerationGuard();
    void refusalsHintsAndFailures();
    void learningSyncSendsOneRecordAtATime();
    void learningSyncBackOff_data();
    void learningSyncBackOff();
    void learningSyncTimeoutStaleResultsAndBadRecords();
    void remoteLearnedFlagsRetireRecords();
    void listPlayAndWalkOut();
    void activationKeepsOrClosesThePage();
};

// The skill table is fixed: five ids in this order, and names are looked up case-sensitively, so
// "HANDS" and "Sit" find nothing.
void SkillControllerTest::skillTableAndChains()
{
    QCOMPARE(SkillTrainingSession::ids(), (QStringList{u"belly"_s, u"sit"_s, u"stand"_s, u"hands"_s, u"away"_s}));
    QCOMPARE(SkillTrainingSession::name(u"hands"_s), u"握个手"_s);
    QCOMPARE(SkillTrainingSession::name(u"HANDS"_s), QString());
    QVERIFY(SkillTrainingSession::chain(u"Sit"_s).isEmpty());
    QCOMPARE(SkillTrainingSession::chain(u"away"_s),
             (QStringList{u"Standby_2"_s, u"Base_2_R"_s, u"Daily_2_sleep_in_bed"_s}));
    // In the Action phase the session plays the skill's own clip. In Completed, and for an unknown
    // skill, it falls back to Standby_2.
    SkillTrainingSession session{u"stand"_s, SkillTrainingSession::Phase::Action};
    QCOMPARE(session.clip(), u"Connect_6"_s);
    session.phase = SkillTrainingSession::Phase::Completed;
    QCOMPARE(session.clip(), u"Standby_2"_s);
    session.skill = u"dance"_s;
    QCOMPARE(session.clip(), u"Standby_2"_s);
}

void SkillControllerTest::availabilityNeedsAUserAndTheFiles()
{
    Rig rig;
    // An empty user makes every skill unavailable, whatever the package holds.
    rig.controller->activate(QString(), PetInfo(), demoPetDirectory());
    for (const QVariant &skill : rig.controller->skills()) {
        QVERIFY(!skill.toMap().value(u"available"_s).toBool());
        QCOMPARE(skill.toMap().value(u"resourceState"_s).toString(), u"unavailable"_s);
    }
    // A signed-in user with an empty PetInfo selects the built-in pet, whose clips are all present
    // in the demo directory.
    rig.controller->activate(u"user-1"_s, PetInfo(), demoPetDirectory()); // the built-in pet
    for (const QString &id : SkillTrainingSession::ids())
        QVERIFY2(rig.controller->available(id), qPrintable(id));
    // Index 4 is away, following the order of ids. Its card shows the last clip of its chain,
    // while source is the middle one.
    const QVariantMap away = rig.controller->skills().at(4).toMap();
    QVERIFY(away.value(u"cardSource"_s).toUrl().toLocalFile().endsWith(u"Daily_2_sleep_in_bed.mp4"_s));
    QVERIFY(away.value(u"source"_s).toUrl().toLocalFile().endsWith(u"Base_2_R.mp4"_s));
    QVERIFY(rig.controller->desktopAvailable(u"away"_s));
    QVERIFY(!rig.controller->available(u"dance"_s));
}

void SkillControllerTest::resourceStates_data()
{
    // Each row deletes clips from a copied demo package, then sets generation and download states,
    // and expects the resulting resourceState of sit.
    QTest::addColumn<QStringList>("removed");      // clip files deleted from the package
    QTest::addColumn<QVariantMap>("generation");   // clip -> generation status
    QTest::addColumn<QStringList>("downloading");  // logical keys being downloaded
    QTest::addColumn<bool>("builtin");
    QTest::addColumn<QString>("state");
    QTest::newRow("all there") << QStringList{} << QVariantMap{} << QStringList{} << false << u"available"_s;
    // A deleted clip with no generation or download state depends on the pet kind: a personal pet
    // reports unknown, the built-in pet unavailable.
    QTest::newRow("missing, personal") << QStringList{u"Connect_1"_s} << QVariantMap{} << QStringList{} << false
                                       << u"unknown"_s;
    QTest::newRow("missing, built-in") << QStringList{u"Connect_1"_s} << QVariantMap{} << QStringList{} << true
                                       << u"unavailable"_s;
    // A generation status of 2 for the missing clip turns the state into generating.
    QTest::newRow("generating") << QStringList{u"Connect_1"_s} << QVariantMap{{u"Connect_1"_s, 2}} << QStringList{}
                                << false << u"generating"_s;
    // Status 1 and status 4 on the two removed clips give failed in both orders, so the result
    // does not depend on which clip is seen first.
    QTest::newRow("pending then failed")
        << QStringList{u"Standby_2"_s, u"Connect_1"_s} << QVariantMap{{u"Standby_2"_s, 1}, {u"Connect_1"_s, 4}}
        << QStringList{} << false << u"failed"_s;
    QTest::newRow("failed then pending")
        << QStringList{u"Standby_2"_s, u"Connect_1"_s} << QVariantMap{{u"Standby_2"_s, 4}, {u"Connect_1"_s, 1}}
        << QStringList{} << false << u"failed"_s;
    // A download key in the videos/<clip>/mixed form marks that clip as preparing.
    QTest::newRow("being downloaded") << QStringList{u"Connect_1"_s} << QVariantMap{} << QStringList{u"videos/Connect_1/mixed"_s}
                                      << false << u"preparing"_s;
}

void SkillControllerTest::resourceStates()
{
    QFETCH(QStringList, removed);
    QFETCH(QVariantMap, generation);
    QFETCH(QStringList, downloading);
    QFETCH(bool, builtin);
    QFETCH(QString, state);
    QTemporaryDir package;
    QVERIFY(copyDemoPackage(package.path()));
    // The clips sit depends on are deleted from the copy, never from the shared demo directory.
    for (const QString &clip : removed)
        QVERIFY(QFile::remove(package.filePath(u"mixed/"_s + clip + u".mp4"_s)));
    Rig rig;
    if (builtin)
        rig.controller->activate(u"user-1"_s, PetInfo(), package.path());
    else
        rig.activatePersonal(u"pet-1"_s, package.path());
    QHash<QString, int> states;
    for (auto it = generation.cbegin(); it != generation.cend(); ++it)
        states.insert(it.key(), it.value().toInt());
    QSignalSpy changed(rig.controller.get(), &SkillController::changed);
    // States for a different pet id must not touch this pet, which the missing changed emission
    // shows.
    rig.controller->setGenerationStates(u"user-1"_s, u"other-pet"_s, states); // another pet: ignored
    QCOMPARE(changed.count(), 0);
    // The built-in pet is addressed with an empty pet id.
    rig.controller->setGenerationStates(u"user-1"_s, builtin ? QString() : u"pet-1"_s, states);
    rig.controller->setResourcePreparation(u"user-1"_s, builtin ? QString() : u"pet-1"_s, downloading);
    QCOMPARE(rig.controller->resourceState(u"sit"_s), state);
    const int emitted = int(changed.count());
    // Repeating identical states is a no-op, so changed fires only when something really differs.
    rig.controller->setGenerationStates(u"user-1"_s, builtin ? QString() : u"pet-1"_s, states); // equal: nothing
    QCOMPARE(changed.count(), emitted);
}

void SkillControllerTest::storeFileAndNormalisation()
{
    Rig rig;
    // Seeds the file the controller will open: keys of pet_ followed by 64 and by 63 characters,
    // an unrelated key, and a learning_sync entry k that holds only a status.
    writeFile(rig.root.filePath(u"skills/"_s + userHash(u"user-1"_s) + u".json"_s),
              QJsonDocument(QJsonObject{{u"pet_"_s + QString(64, u'a'), 1},
                                        {u"pet_"_s + QString(63, u'a'), 2},
                                        {u"keep"_s, u"me"_s},
                                        {u"learning_sync"_s, QJsonObject{{u"k"_s, QJsonObject{{u"status"_s, u"synced"_s}}}}}})
                  .toJson());
    rig.activatePersonal();
    QCOMPARE(rig.controller->storePath(),
             rig.root.filePath(u"skills/"_s + userHash(u"user-1"_s) + u".json"_s));
    // The seeded file has no entry_seen, so the entry counts as new until the page is opened.
    QVERIFY(rig.controller->hasNew());
    rig.openPage();
    QVERIFY(!rig.controller->hasNew());
    // Opening wrote the file back normalised: the 64-character pet key is dropped, the
    // 63-character one and the unrelated key stay, learning_sync with its status-only record is
    // gone, and entry_seen is true.
    const QJsonObject stored = rig.fileStore();
    QVERIFY(!stored.contains(u"pet_"_s + QString(64, u'a')));
    QVERIFY(stored.contains(u"pet_"_s + QString(63, u'a')));
    QCOMPARE(stored.value(u"keep"_s).toString(), u"me"_s);
    QVERIFY(!stored.contains(u"learning_sync"_s));
    QCOMPARE(stored.value(u"entry_seen"_s), QJsonValue(true));
    // Another pet of the same user shares the file, and switching pets closes the page.
    rig.activatePersonal(u"pet-2"_s);
    QVERIFY(!rig.controller->opened());
    QCOMPARE(rig.controller->storePath(), rig.root.filePath(u"skills/"_s + userHash(u"user-1"_s) + u".json"_s));
    QVERIFY(!rig.controller->hasNew());
}

void SkillControllerTest::unreadableStoresAreNeverOverwritten_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("readable");
    const QByteArray head = "{\"entry_seen\":true,\"pad\":\"";
    // head, plus MaxStoreBytes - head - 2 filler bytes, plus the two closing bytes, is exactly
    // MaxStoreBytes long. The next row is one byte longer and must be refused even though it is
    // valid JSON.
    QTest::newRow("exactly 1 MiB") << head + QByteArray(SkillController::MaxStoreBytes - head.size() - 2, 'x') + "\"}"
                                   << true;
    QTest::newRow("one byte more") << head + QByteArray(SkillController::MaxStoreBytes - head.size() - 1, 'x') + "\"}"
                                   << false;
    // A cut-off document and a top-level array both fail as stores.
    QTest::newRow("truncated") << QByteArray("{\"entry_seen\":tr") << false;
    QTest::newRow("array") << QByteArray("[true]") << false;
    // Empty content marks the symbolic-link row: the test links the store path to another file
    // instead of writing to it.
    QTest::newRow("symbolic link") << QByteArray() << false;
}

void SkillControllerTest::unreadableStoresAreNeverOverwritten()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, readable);
    Rig rig;
    const QString path = rig.root.filePath(u"skills/"_s + userHash(u"user-1"_s) + u".json"_s);
    // before holds what must still be on disk at the end. For the link row that is the content of
    // the link's target.
    QByteArray before = content;
    if (content.isEmpty()) {
        writeFile(rig.root.filePath(u"elsewhere.json"_s), "{\"entry_seen\":true}");
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The store path becomes a link to elsewhere.json, which holds readable JSON, so only the
        // link itself can make the controller refuse the store.
        QVERIFY(QFile::link(rig.root.filePath(u"elsewhere.json"_s), path));
        before = "{\"entry_seen\":true}";
    } else {
        writeFile(path, content);
    }
    rig.activatePersonal();
    // An unreadable store is not writable, and its entry counts as new because entry_seen could
    // not be read from it.
    QCOMPARE(rig.controller->storeWritable(), readable);
    QCOMPARE(rig.controller->hasNew(), !readable);
    rig.openPage();
    // After opening, an unreadable store shows the save-failure hint; a readable one shows no
    // hint.
    QCOMPARE(rig.controller->hint(), readable ? QString() : u"学习记录保存失败，请重试"_s);
    if (!readable) {
        QVERIFY(!rig.controller->markLearned(u"sit"_s, u"daily"_s)); // a record cannot be kept
        // The original bytes, or those of the link's target, must be unchanged after both the open
        // and the failed markLearned.
        QFile file(content.isEmpty() ? rig.root.filePath(u"elsewhere.json"_s) : path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }
}

void SkillControllerTest::markLearnedRecordsOncePerPet()
{
    Rig rig;
    rig.controller->activate(u"user-1"_s, PetInfo(), demoPetDirectory());
    // For the built-in pet markLearned succeeds but writes no sync record.
    QVERIFY(rig.controller->markLearned(u"sit"_s, u"daily"_s)); // built-in pet: practised, no record
    QVERIFY(rig.records().isEmpty());
    // An unknown source and an unknown skill are both refused.
    QVERIFY(!rig.controller->markLearned(u"sit"_s, u"nap"_s));
    QVERIFY(!rig.controller->markLearned(u"dance"_s, u"daily"_s));
    rig.activatePersonal();
    // Two sources for the same skill and pet give one record, keyed by syncKey of the pet and the
    // skill's action clip, and the first source is kept.
    QVERIFY(rig.controller->markLearned(u"sit"_s, u"training"_s));
    QVERIFY(rig.controller->markLearned(u"sit"_s, u"daily"_s));
    const QJsonObject records = rig.records();
    QCOMPARE(records.size(), 1);
    const QString key = SkillController::syncKey(u"pet-1"_s, u"Connect_1"_s);
    const QJsonObject record = records.value(key).toObject();
    QCOMPARE(record.value(u"source"_s).toString(), u"training"_s);
    QCOMPARE(record.value(u"status"_s).toString(), u"pending"_s);
    QCOMPARE(record.value(u"action_key"_s).toString(), u"Connect_1"_s);
    // The record is written to disk as well as kept in memory.
    QCOMPARE(rig.fileStore().value(u"learning_sync"_s).toObject(), records);
    // Index 1 is sit, which now shows as practiced.
    QVERIFY(rig.controller->skills().at(1).toMap().value(u"practiced"_s).toBool());
}

void SkillControllerTest::trainingRoundWithGenerationGuard()
{
    Rig rig;
    rig.activatePersonal();
    rig.openPage();
    // Opening the page records skill_panel_open carrying the user id.
    QCOMPARE(rig.lastEvent(u"skill_panel_open"_s).value(u"uid"_s).toString(), u"user-1"_s);
    QVERIFY(rig.controller->select(u"stand"_s));
    QCOMPARE(rig.lastEvent(u"skill_detail_click"_s).value(u"skill_id"_s).toString(), u"stand"_s);
    // Selecting stand puts the page pet into the sitting posture before the round begins.
    QCOMPARE(rig.controller->pageBehavior()->posture(), PetV5Behavior::Posture::Sitting); // stand starts seated
    // A round starts in waiting on Standby_1. A wrong input leaves it waiting and sets the prompt
    // hint.
    QVERIFY(rig.controller->train());
    QCOMPARE(rig.controller->phase(), u"waiting"_s);
    QVERIFY(rig.controller->source().toLocalFile().endsWith(u"Standby_1.mp4"_s));
    QVERIFY(!rig.controller->input(u"sit"_s));
    QCOMPARE(rig.controller->hint(), u"试试提示中的操作吧～"_s);
    QCOMPARE(rig.controller->phase(), u"waiting"_s);
    QVERIFY(rig.controller->input(u"stand"_s));
    QCOMPARE(rig.controller->phase(), u"action"_s);
    QVERIFY(rig.controller->source().toLocalFile().endsWith(u"Connect_6.mp4"_s));
    // The action clip's generation is kept so that generation - 1 can be fed as a late callback of
    // an older clip.
    const quint64 actionGeneration = rig.controller->playbackGeneration();
    // The end of the clip before its first frame, and late callbacks of older clips, do nothing.
    rig.controller->playbackBoundary(actionGeneration);
    rig.controller->noteFrame(actionGeneration - 1);
    rig.controller->playbackFailed(actionGeneration - 1);
    rig.controller->playbackBoundary(actionGeneration - 1);
    QCOMPARE(rig.controller->phase(), u"action"_s);
    // Only a real frame followed by the boundary completes the round: one trainingSucceeded with
    // the skill name, a completed result event and one sync record.
    QSignalSpy succeeded(rig.controller.get(), &SkillController::trainingSucceeded);
    rig.playThrough();
    QCOMPARE(rig.controller->phase(), u"completed"_s);
    QCOMPARE(succeeded.count(), 1);
    QCOMPARE(succeeded.first().first().toString(), u"站起来"_s);
    QCOMPARE(rig.lastEvent(u"skill_training_result"_s).value(u"result"_s).toString(), u"completed"_s);
    QCOMPARE(rig.records().size(), 1);
    // A new round during a running one reports "retry"; closing during the action reports the reason.
    QVERIFY(rig.controller->train());
    // The second train while the first round is still waiting ends that round with end_reason
    // retry.
    QVERIFY(rig.controller->train());
    QCOMPARE(rig.lastEvent(u"skill_training_result"_s).value(u"end_reason"_s).toString(), u"retry"_s);
    QVERIFY(rig.controller->input(u"stand"_s));
    // Counts results so far, to show later that the final close with no round running adds nothing
    // beyond the entry_toggle result.
    const int results = int(std::count_if(rig.events.begin(), rig.events.end(),
                                          [](const Recorded &e) { return e.name == u"skill_training_result"_s; }));
    rig.controller->close(u"entry_toggle"_s);
    QCOMPARE(rig.lastEvent(u"skill_training_result"_s).value(u"end_reason"_s).toString(), u"entry_toggle"_s);
    // Closing clears the source, so the view stops playing.
    QVERIFY(rig.controller->source().isEmpty());
    rig.openPage();
    rig.controller->close();
    QCOMPARE(int(std::count_if(rig.events.begin(), rig.events.end(),
                               [](const Recorded &e) { return e.name == u"skill_training_result"_s; })),
             results + 1);
}

void SkillControllerTest::refusalsHintsAndFailures()
{
    Rig rig;
    rig.activatePersonal();
    // Making the page visible records the entry exposure with the pet id. A second open while
    // already open fails.
    QVERIFY(!rig.controller->open()); // the hosting page is hidden
    rig.controller->setPageVisible(true);
    QCOMPARE(rig.lastEvent(u"skill_entry_exposure"_s).value(u"pet_id"_s).toString(), u"pet-1"_s);
    QVERIFY(rig.controller->open());
    QVERIFY(!rig.controller->open());
    QSignalSpy feedback(rig.controller.get(), &SkillController::resourceFeedbackRequested);
    // With Connect_1 deleted and its generation status at 2, selecting sit asks for resource
    // feedback and leaves nothing selected.
    QHash<QString, int> states{{u"Connect_1"_s, 2}};
    QTemporaryDir package;
    QVERIFY(copyDemoPackage(package.path()));
    QVERIFY(QFile::remove(package.filePath(u"mixed/Connect_1.mp4"_s)));
    rig.activatePersonal(u"pet-1"_s, package.path());
    rig.openPage();
    rig.controller->setGenerationStates(u"user-1"_s, u"pet-1"_s, states);
    QVERIFY(!rig.controller->select(u"sit"_s));
    QCOMPARE(feedback.last().first().toString(), u"本领还在生成中，请稍候"_s);
    QCOMPARE(rig.controller->selectedSkill(), QString());

    // A playback failure in a round ends it and clears the waiting clip.
    QVERIFY(rig.controller->select(u"belly"_s));
    QVERIFY(rig.controller->train());
    // The failure carries the current generation, so it counts. The round returns to preview with
    // the failure hint and no waiting clip.
    rig.controller->playbackFailed(rig.controller->playbackGeneration());
    QCOMPARE(rig.controller->phase(), u"preview"_s);
    QCOMPARE(rig.controller->hint(), u"播放失败，请重试"_s);
    QVERIFY(rig.controller->source().isEmpty());
    QCOMPARE(rig.lastEvent(u"skill_training_result"_s).value(u"end_reason"_s).toString(), u"playback_failed"_s);

    // No signed-in user: no analytics at all.
    Rig anonymous;
    anonymous.controller->activate(QString(), PetInfo(), demoPetDirectory());
    anonymous.controller->setPageVisible(true);
    QVERIFY(!anonymous.controller->open());
    // Nothing at all is recorded, not even the exposure that setPageVisible records when a user is
    // signed in.
    QVERIFY(anonymous.events.isEmpty());
}

void SkillControllerTest::learningSyncSendsOneRecordAtATime()
{
    Rig rig;
    rig.activatePersonal();
    // Three pending records exist before any port is configured.
    for (const QString &skill : {u"sit"_s, u"stand"_s, u"belly"_s})
        QVERIFY(rig.controller->markLearned(skill, u"daily"_s));
    FakeLearningPort port;
    // While the port is not ready a tick sends nothing. readinessChanged followed by a tick then
    // sends the first record.
    port.ready = false;
    rig.controller->configureLearning(&port);
    rig.clock.advance(1);
    QVERIFY(port.calls.isEmpty()); // not allowed to send yet
    port.ready = true;
    emit port.readinessChanged();
    rig.clock.advance(1);
    // The order of the records' keys is the order in which the requests go out, one at a time.
    QStringList keys = rig.records().keys();
    QCOMPARE(port.calls.size(), 1);
    QCOMPARE(SkillController::syncKey(port.calls.at(0).pet, port.calls.at(0).key), keys.at(0));
    QSignalSpy refresh(rig.controller.get(), &SkillController::learningStateRefreshRequested);
    // Each tick while a request is in flight sends nothing new. A successful answer removes that
    // record and asks once for the pet's learning state to be refreshed.
    for (int i = 0; i < 3; ++i) {
        rig.clock.advance(1);
        QCOMPARE(port.calls.size(), i + 1); // the next one only after the previous result
        QCOMPARE(SkillController::syncKey(port.calls.at(i).pet, port.calls.at(i).key), keys.at(i));
        port.answer(i);
    }
    // After the last answer nothing is left, and learning_sync is missing both in memory and on
    // disk.
    rig.clock.advance(1);
    QCOMPARE(port.calls.size(), 3);
    QVERIFY(rig.records().isEmpty());
    QVERIFY(!rig.fileStore().contains(u"learning_sync"_s));
    QCOMPARE(refresh.count(), 3);
    QCOMPARE(refresh.first().at(1).toString(), u"pet-1"_s);
}

void SkillControllerTest::learningSyncBackOff_data()
{
    QTest::addColumn<int>("earlierAttempts");
    QTest::addColumn<int>("code");
    QTest::addColumn<qint64>("backOff");
    QTest::addColumn<int>("storedAttempts");
    QTest::addColumn<QString>("status");
    // Service failures back off from 5000 ms and double for each earlier attempt: 0 gives 5000, 2
    // gives 20000, 5 gives 5000 × 32 = 160000, and at 6 the doubled 320000 is capped to 300000.
    QTest::newRow("first failure") << 0 << 500 << qint64(5000) << 1 << u"pending"_s;
    QTest::newRow("second") << 1 << 500 << qint64(10000) << 2 << u"pending"_s;
    QTest::newRow("third") << 2 << 500 << qint64(20000) << 3 << u"pending"_s;
    QTest::newRow("sixth") << 5 << 500 << qint64(160000) << 6 << u"pending"_s;
    QTest::newRow("seventh") << 6 << 500 << qint64(300000) << 7 << u"pending"_s;
    // A record with 50 earlier attempts still waits only the cap and stores 30 attempts, not 51.
    QTest::newRow("attempts 50") << 50 << 500 << qint64(300000) << 30 << u"pending"_s;
    // Codes 404 and 203 wait 900000 ms whatever the count. 44003 stops the record while still
    // storing a retry time 5000 ms later.
    QTest::newRow("code 404") << 0 << 404 << qint64(900000) << 1 << u"pending"_s;
    QTest::newRow("code 203") << 3 << 203 << qint64(900000) << 4 << u"pending"_s;
    QTest::newRow("code 44003 stops") << 0 << 44003 << qint64(5000) << 1 << u"stopped"_s;
}

void SkillControllerTest::learningSyncBackOff()
{
    QFETCH(int, earlierAttempts);
    QFETCH(int, code);
    QFETCH(qint64, backOff);
    QFETCH(int, storedAttempts);
    QFETCH(QString, status);
    Rig rig;
    const QString key = SkillController::syncKey(u"pet-1"_s, u"Connect_1"_s);
    // Seeds one pending record and adds attempts only when it is nonzero, so a missing field must
    // count as zero.
    QJsonObject record{{u"pet_id"_s, u"pet-1"_s}, {u"action_key"_s, u"Connect_1"_s}, {u"source"_s, u"daily"_s},
                       {u"status"_s, u"pending"_s}};
    if (earlierAttempts > 0)
        record.insert(u"attempts"_s, earlierAttempts);
    writeFile(rig.root.filePath(u"skills/"_s + userHash(u"user-1"_s) + u".json"_s),
              QJsonDocument(QJsonObject{{u"learning_sync"_s, QJsonObject{{key, record}}}}).toJson());
    rig.activatePersonal();
    FakeLearningPort port;
    rig.controller->configureLearning(&port);
    rig.clock.advance(1);
    QCOMPARE(port.calls.size(), 1);
    // Taken just before answering; the stored retry_at must equal this plus backOff exactly.
    const qint64 answeredAt = 1760000000000 + rig.clock.now();
    port.answer(0, backendError(code));
    const QJsonObject stored = rig.fileStore().value(u"learning_sync"_s).toObject().value(key).toObject();
    QCOMPARE(stored.value(u"attempts"_s).toInt(), storedAttempts);
    QCOMPARE(stored.value(u"status"_s).toString(), status);
    QCOMPARE(qint64(stored.value(u"retry_at"_s).toDouble()), answeredAt + backOff);
    if (status == u"pending"_s) {
        // A pending record is retried exactly at retry_at: 2 ms before it nothing goes out, and at
        // it the second call does.
        rig.clock.advance(backOff - 2);
        QCOMPARE(port.calls.size(), 1);
        rig.clock.advance(2);
        QCOMPARE(port.calls.size(), 2);
    }
}

void SkillControllerTest::learningSyncTimeoutStaleResultsAndBadRecords()
{
    Rig rig;
    // good is stored under its own syncKey. The other record sits under a key that does not match
    // its pet and clip.
    const QString good = SkillController::syncKey(u"pet-1"_s, u"Connect_1"_s);
    writeFile(rig.root.filePath(u"skills/"_s + userHash(u"user-1"_s) + u".json"_s),
              QJsonDocument(QJsonObject{
                                {u"learning_sync"_s,
                                 QJsonObject{{good, QJsonObject{{u"pet_id"_s, u"pet-1"_s}, {u"action_key"_s, u"Connect_1"_s},
                                                                {u"source"_s, u"training"_s}, {u"status"_s, u"pending"_s}}},
                                             {u"0-not-its-key"_s,
                                              QJsonObject{{u"pet_id"_s, u"pet-1"_s}, {u"action_key"_s, u"Base_5"_s},
                                                          {u"source"_s, u"daily"_s}, {u"status"_s, u"pending"_s}}}}}})
                  .toJson());
    rig.activatePersonal();
    FakeLearningPort port;
    rig.controller->configureLearning(&port);
    rig.clock.advance(1);
    QCOMPARE(port.calls.size(), 1);
    QCOMPARE(port.calls.at(0).key, u"Connect_1"_s); // the mismatched record is never sent
    // After RequestTimeout with no answer the attempt counts as failed, so attempts becomes 1.
    rig.clock.advance(SkillController::RequestTimeout);
    QCOMPARE(rig.records().value(good).toObject().value(u"attempts"_s).toInt(), 1);
    port.answer(0); // the callback after the time-out: stale, changes nothing
    // Both records remain, because the late success removed nothing.
    QVERIFY(rig.records().contains(good));
    QVERIFY(rig.records().contains(u"0-not-its-key"_s));
    // Codes that stop a record and ask for the pet again.
    rig.clock.advance(5000);
    // The retry for the first failed attempt goes out 5000 ms later as call 1.
    QCOMPARE(port.calls.size(), 2);
    QSignalSpy refresh(rig.controller.get(), &SkillController::learningStateRefreshRequested);
    // 44008 stops the record and asks for a refresh. A stopped record is never sent again, even
    // after a long wait.
    port.answer(1, backendError(44008));
    QCOMPARE(rig.records().value(good).toObject().value(u"status"_s).toString(), u"stopped"_s);
    QCOMPARE(refresh.count(), 1);
    rig.clock.advance(1000000);
    QCOMPARE(port.calls.size(), 2);
    // The service going away mid-request is harmless.
    rig.controller->configureLearning(nullptr);
    // Detaching the port and destroying the controller before answering leaves the queued callback
    // to run with no controller behind it, which must not crash.
    rig.controller.reset();
    port.answer(1);
}

void SkillControllerTest::remoteLearnedFlagsRetireRecords()
{
    Rig rig;
    rig.activatePersonal();
    QVERIFY(rig.controller->markLearned(u"hands"_s, u"daily"_s));
    QCOMPARE(rig.records().size(), 1);
    PetInfo pet = demoPetRecord(u"pet-1"_s, u"user-1"_s);
    QJsonObject entry = pet.videos.value(u"Interaction_2_handshake"_s).toObject();
    entry.insert(u"learned"_s, u"true"_s); // a text is not a learned flag
    pet.videos.insert(u"Interaction_2_handshake"_s, entry);
    rig.controller->activate(u"user-1"_s, pet, demoPetDirectory());
    // A text value is ignored, so hands is not counted as learned.
    QVERIFY(!rig.controller->learned(u"hands"_s));
    entry.insert(u"learned"_s, true);
    pet.videos.insert(u"Interaction_2_handshake"_s, entry);
    QSignalSpy changed(rig.controller.get(), &SkillController::changed);
    // A boolean true flag on the Interaction_2_handshake entry marks hands as learned, retires its
    // pending record, and emits changed exactly once.
    rig.controller->activate(u"user-1"_s, pet, demoPetDirectory());
    QVERIFY(rig.controller->learned(u"hands"_s));
    QCOMPARE(rig.controller->learnedCount(), 1);
    QVERIFY(rig.records().isEmpty());
    QCOMPARE(changed.count(), 1);
    // A pet record of another user drops to the empty context.
    rig.controller->activate(u"user-2"_s, pet, demoPetDirectory());
    // The store path then uses the hash of the empty user, and no skill is available.
    QVERIFY(rig.controller->storePath().endsWith(userHash(QString()) + u".json"_s));
    QVERIFY(!rig.controller->available(u"sit"_s));
}

void SkillControllerTest::listPlayAndWalkOut()
{
    Rig rig;
    rig.activatePersonal();
    rig.openPage();
    QSignalSpy succeeded(rig.controller.get(), &SkillController::trainingSucceeded);
    // With no round running, the input away from the list starts the walk: the pet faces left,
    // plays Connect_5_R, preloads Base_2_R and refuses other inputs.
    QVERIFY(rig.controller->input(u"away"_s));
    QCOMPARE(rig.controller->listState(), SkillController::ListState::WalkStart);
    QVERIFY(rig.controller->listFacingLeft());
    QVERIFY(rig.controller->source().toLocalFile().endsWith(u"Connect_5_R.mp4"_s));
    QVERIFY(rig.controller->preloadSource().toLocalFile().endsWith(u"Base_2_R.mp4"_s));
    QVERIFY(!rig.controller->input(u"sit"_s)); // refused during the walk-out
    // The end of the start clip moves the list to WalkOut, where it is exiting.
    rig.playThrough();
    QCOMPARE(rig.controller->listState(), SkillController::ListState::WalkOut);
    QVERIFY(rig.controller->listExiting());
    const quint64 walking = rig.controller->playbackGeneration();
    // finishListExit needs a frame of the walk clip and the current generation; a stale generation
    // is ignored.
    rig.controller->finishListExit(walking); // before the first frame: nothing
    QCOMPARE(rig.controller->listState(), SkillController::ListState::WalkOut);
    rig.controller->noteFrame(walking);
    rig.controller->playbackBoundary(walking); // the walk loops until the view reaches the edge
    rig.controller->finishListExit(walking - 1);
    QCOMPARE(rig.controller->listState(), SkillController::ListState::WalkOut);
    rig.controller->finishListExit(walking);
    // Reaching the edge puts the pet to sleep in its bed. Success is reported only when the bed
    // clip shows its first frame.
    QCOMPARE(rig.controller->listState(), SkillController::ListState::Asleep);
    QVERIFY(rig.controller->sleeping());
    QVERIFY(rig.controller->source().toLocalFile().endsWith(u"Daily_2_sleep_in_bed.mp4"_s));
    QCOMPARE(succeeded.count(), 0);
    rig.controller->noteFrame(rig.controller->playbackGeneration()); // the bed clip's first frame
    QCOMPARE(succeeded.count(), 1);
    QCOMPARE(succeeded.first().first().toString(), u"去睡会儿"_s);
    // A left click wakes the sleeping pet without counting as "belly".
    QVERIFY(rig.controller->input(u"belly"_s));
    // Waking clears both the list state and the list skill.
    QCOMPARE(rig.controller->listState(), SkillController::ListState::None);
    QCOMPARE(rig.controller->listSkill(), QString());
    // The second daily performance of a skill is no news.
    QVERIFY(rig.controller->input(u"away"_s));
    // Runs the whole walk-out and the bed frame again, but trainingSucceeded stays at one.
    rig.playThrough();
    rig.controller->noteFrame(rig.controller->playbackGeneration());
    rig.controller->finishListExit(rig.controller->playbackGeneration());
    rig.controller->noteFrame(rig.controller->playbackGeneration());
    QCOMPARE(succeeded.count(), 1);
}

void SkillControllerTest::activationKeepsOrClosesThePage()
{
    QTemporaryDir package;
    QVERIFY(copyDemoPackage(package.path()));
    Rig rig;
    rig.activatePersonal(u"pet-1"_s, package.path());
    rig.openPage();
    QVERIFY(rig.controller->select(u"sit"_s));
    QVERIFY(rig.controller->train());
    const quint64 generation = rig.controller->playbackGeneration();
    // Activating again with identical inputs changes nothing, so the page stays open.
    rig.activatePersonal(u"pet-1"_s, package.path()); // same inputs: nothing
    QVERIFY(rig.controller->opened());
    // The generation is unchanged, so the round and its clip were kept.
    QCOMPARE(rig.controller->playbackGeneration(), generation);
    // A clip file that is not in use changes: the page stays open.
    writeFile(package.filePath(u"mixed/Base_4.mp4"_s), QByteArray(64, 'x'));
    rig.activatePersonal(u"pet-1"_s, package.path());
    QVERIFY(rig.controller->opened());
    // The clip on screen changes: the page closes.
    QFile::remove(package.filePath(u"mixed/Standby_2.mp4"_s));
    // Copies another clip over Standby_2 and appends bytes, so the file differs from the one that
    // was activated.
    QVERIFY(QFile::copy(package.filePath(u"mixed/Base_1.mp4"_s), package.filePath(u"mixed/Standby_2.mp4"_s)));
    QFile touched(package.filePath(u"mixed/Standby_2.mp4"_s));
    QVERIFY(touched.open(QIODevice::Append));
    touched.write("more");
    touched.close();
    rig.activatePersonal(u"pet-1"_s, package.path());
    // The page closes, and the round ends with end_reason resources_changed.
    QVERIFY(!rig.controller->opened());
    QCOMPARE(rig.lastEvent(u"skill_training_result"_s).value(u"end_reason"_s).toString(), u"resources_changed"_s);
    // A clip deleted after activation makes its skill unavailable at once.
    QFile::remove(package.filePath(u"mixed/Connect_1.mp4"_s));
    // Availability checks the files at call time, not only at activation.
    QVERIFY(!rig.controller->available(u"sit"_s));
}

// Creates a core application rather than a GUI one and runs every private slot of
// SkillControllerTest.
QTEST_GUILESS_MAIN(SkillControllerTest)
#include "tst_skill_controller.moc"
