// The skill page's learning sync on the real action learning service, against the local fake
// backend: what is sent, how each answer settles the stored record, and the readiness hand-over.
#include "ActivityTestSupport.h"

#include <features/SkillController.h>
#include <features/SkillLearningService.h>

#include <foundation/SessionModel.h>
#include <services/ApiClient.h>
#include <services/PetActionLearningService.h>

#include <FakeBackend.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Restores a session for userId with fixed tokens and then publishes the change. The previous user
// and signed-in flag are read before restore() because publishChange() gets the old values, and
// reading them afterwards would hand it the new ones.
void signIn(SessionModel &session, const QString &userId)
{
    const QString previousUser = session.userId();
    const bool previousSignedIn = session.signedIn();
    session.restore(QJsonObject{{u"user_id"_s, userId}, {u"access_token"_s, u"access-1"_s}, {u"refresh_token"_s, u"r"_s}});
    session.publishChange(previousUser, previousSignedIn);
}

} // namespace

// Every test gets a fresh fake backend, API client, session, learning service, temporary data root
// and skill controller from init(), so no stored record or scripted reply carries over between
// rows.
class SkillLearningServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void answersSettleTheRecord_data();
    void answersSettleTheRecord();
    void waitsForItsUserAndOutlivesTheService();

private:
    // The controller's stored "learning_sync" object, whose entries are keyed by
    // SkillController::syncKey(pet, action key).
    QJsonObject records() const { return skills->store().value(u"learning_sync"_s).toObject(); }
    // The one pending record of "sit" for pet-1, as the page stores it.
    QString markSit()
    {
        skills->activate(u"user-1"_s, demoPetRecord(u"pet-1"_s, u"user-1"_s), demoPetDirectory());
        // Returns an empty key when markLearned refuses or the store does not hold exactly one
        // record, so each caller's QVERIFY(!key.isEmpty()) stops the test before anything is
        // scripted.
        if (!skills->markLearned(u"sit"_s, u"daily"_s) || records().size() != 1)
            return {};
        // The key is read back from the stored record instead of assumed, so the request body and
        // record lookup below use exactly what the page wrote.
        return records().constBegin().value().toObject().value(u"action_key"_s).toString();
    }

    // Optionals let init() build each object in dependency order and cleanup() destroy them in
    // reverse.
    std::optional<FakeBackend> backend;
    std::optional<ApiClient> client;
    std::optional<SessionModel> session;
    std::optional<PetActionLearningService> service;
    std::optional<QTemporaryDir> root;
    std::optional<SkillController> skills;
};

// The backend must be started and its certificate trusted before the client points at it, and the
// session must be signed in as user-1 before the service is built over the client and session.
void SkillLearningServiceTest::init()
{
    backend.emplace();
    QVERIFY(backend->start());
    FakeBackend::trustCertificate();
    client.emplace();
    client->setBaseUrlOverride(backend->baseUrl());
    client->setTokens(u"access-1"_s, u"refresh-1"_s);
    session.emplace();
    signIn(*session, u"user-1"_s);
    service.emplace(&*client, &*session);
    root.emplace();
    skills.emplace(root->path());
}

// Objects that hold pointers to earlier ones go first: the service refers to the client and
// session, and the controller works under the temporary root.
void SkillLearningServiceTest::cleanup()
{
    skills.reset();
    root.reset();
    service.reset();
    session.reset();
    client.reset();
    backend.reset();
}

// code 0 scripts a success envelope carrying the learned flag from confirm, while any other code
// scripts an error envelope. For example, the "backend busy" row with 50010 expects the record to
// stay pending with no refresh.
void SkillLearningServiceTest::answersSettleTheRecord_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("status"); // of the record afterwards; empty: it is gone
    QTest::addColumn<bool>("refresh");
    QTest::newRow("learned") << true << 0 << QString() << true;
    QTest::newRow("not confirmed") << false << 0 << u"pending"_s << false;
    QTest::newRow("already learned elsewhere") << false << 44001 << u"stopped"_s << true;
    QTest::newRow("invalid action") << false << 44003 << u"stopped"_s << false;
    QTest::newRow("backend busy") << false << 50010 << u"pending"_s << false;
}

void SkillLearningServiceTest::answersSettleTheRecord()
{
    QFETCH(bool, confirm);
    QFETCH(int, code);
    QFETCH(QString, status);
    QFETCH(bool, refresh);
    const QString key = markSit();
    QVERIFY(!key.isEmpty());
    const QJsonObject answer{{u"pet_id"_s, u"pet-1"_s}, {u"action_key"_s, key}, {u"learned"_s, confirm}};
    backend->script("POST", "/api/v1/pets/pet-1/actions/learn",
                    code == 0 ? FakeBackend::Reply::envelope(answer)
                              : FakeBackend::Reply::envelope(QJsonValue::Null, code, u"refused"_s));
    // The spy is attached before configureLearning, because the sync, and any refresh request, can
    // start as soon as a port is configured.
    QSignalSpy refreshed(&*skills, &SkillController::learningStateRefreshRequested);

    // The port is a local, so it lives only for this row. With user-1 signed in, configuring it
    // starts the sync of the pending record.
    SkillLearningService port(&*service);
    skills->configureLearning(&port);
    // One request reaching the backend, followed by an empty in-flight key, means the answer has
    // been fully applied to the record.
    QTRY_COMPARE_WITH_TIMEOUT(backend->requests().size(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(skills->syncInFlightKey().isEmpty(), 20000);

    const FakeBackend::Request &request = backend->requests().first();
    QCOMPARE(request.method, "POST");
    QCOMPARE(request.header("authorization"), "Bearer access-1");
    // The body holds only the action key and the source passed to markLearned; the pet is named by
    // the path.
    QCOMPARE(request.json(), (QJsonObject{{u"action_key"_s, key}, {u"source"_s, u"daily"_s}}));
    QCOMPARE(refreshed.count(), refresh ? 1 : 0);
    const QJsonObject record = records().value(SkillController::syncKey(u"pet-1"_s, key)).toObject();
    QCOMPARE(record.value(u"status"_s).toString(), status);
    // A surviving record has been tried once and has a positive retry time.
    if (!status.isEmpty()) {
        QCOMPARE(record.value(u"attempts"_s).toInt(), 1);
        QVERIFY(record.value(u"retry_at"_s).toDouble() > 0);
    }
    QCOMPARE(backend->requests().size(), 1); // a failed record waits for its back-off
}

void SkillLearningServiceTest::waitsForItsUserAndOutlivesTheService()
{
    signIn(*session, u"user-2"_s);
    const QString key = markSit();
    QVERIFY(!key.isEmpty());
    backend->script("POST", "/api/v1/pets/pet-1/actions/learn",
                    FakeBackend::Reply::envelope(QJsonObject{{u"pet_id"_s, u"pet-1"_s}, {u"action_key"_s, key}, {u"learned"_s, true}}));
    // Held in a unique_ptr so the port outlives service.reset() below.
    auto port = std::make_unique<SkillLearningService>(&*service);
    skills->configureLearning(port.get());
    // Two event-loop turns give any queued sync a chance to run before the test asserts that
    // nothing was sent.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(skills->syncInFlightKey().isEmpty()); // another user is signed in: nothing is sent
    QVERIFY(backend->requests().isEmpty());

    // The page's user signs in: the service's readiness starts the sync.
    signIn(*session, u"user-1"_s);
    // A "learned" answer removes the record, as in the first data row.
    QTRY_VERIFY_WITH_TIMEOUT(records().isEmpty(), 20000);
    QCOMPARE(backend->requests().size(), 1);

    // The service goes first: the port refuses at once instead of reaching a dangling service.
    service.reset();
    QVERIFY(!port->canSend(u"user-1"_s));
    QList<AppError> results;
    // With the service gone, the callback runs before learn() returns, exactly once, with an
    // authentication error.
    port->learn(u"user-1"_s, u"pet-1"_s, key, u"daily"_s, [&results](const AppError &error) { results << error; });
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first().category, AppError::Category::Authentication);
    // Marking another skill still succeeds locally, but no second request reaches the backend.
    QVERIFY(skills->markLearned(u"stand"_s, u"training"_s));
    QCoreApplication::processEvents();
    QCOMPARE(backend->requests().size(), 1);
}

QTEST_GUILESS_MAIN(SkillLearningServiceTest)
#include "tst_skill_learning_service.moc"
