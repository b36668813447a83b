/*
 * Tests PetActionLearningService against a fake backend and a session signed in as "u1" with the
 * token the client holds. A learn request is either refused at once, with the callback run before
 * learn returns and no request sent, or sent as a POST whose reply reaches the callback later as
 * an AppError, where category None means the action was learned. Other tests check that readiness
 * depends on the client token matching the session, and that a reply arriving after a user switch
 * is dropped.
 */
#include <QSignalSpy>
#include <QTest>

#include <services/PetActionLearningService.h>

#include "ServicesTestSupport.h"
#include "SessionSupport.h"

class TestActionLearning : public QObject
{
    Q_OBJECT

private:
    // Rebuilt in init and reset in cleanup, so no backend state, session or queued reply carries
    // over between tests.
    std::optional<BackendFixture> f;
    std::optional<SessionModel> session;
    std::optional<PetActionLearningService> learning;
    // Each learn callback appends its AppError here; tests read the count to tell synchronous
    // refusals from replies that arrive later.
    QList<AppError> results;

    PetActionLearningService::Callback collect()
    {
        return [this](const AppError &error) { results << error; };
    }

private slots:
    void init()
    {
        f.emplace();
        QVERIFY(f->start());
        session.emplace();
        signIn(*session, "u1", "access-1");
        // The service holds pointers to the client and session, so cleanup resets it before either
        // of them.
        learning.emplace(&*f->client, &*session);
        results.clear();
    }

    void cleanup()
    {
        learning.reset();
        session.reset();
        // Reverse order of construction: the service goes first, then the session, then the
        // fixture owning the client it points at.
        f.reset();
    }

    void refusedAtOnce_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("pet");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("message");
        // A user other than the signed-in one is refused with the readiness message even when the
        // source is also bad, so readiness is checked before the parameters. The source must match
        // exactly, with no capitals or padding, and the pet id must not be empty.
        QTest::newRow("other user") << "u2" << "p1" << "training" << "登录状态未就绪";
        QTest::newRow("other user, bad source") << "u2" << "p1" << "x" << "登录状态未就绪";
        QTest::newRow("capital source") << "u1" << "p1" << "Training" << "学习参数无效";
        QTest::newRow("padded source") << "u1" << "p1" << " daily" << "学习参数无效";
        QTest::newRow("empty pet") << "u1" << "" << "daily" << "学习参数无效";
    }

    void refusedAtOnce()
    {
        QFETCH(QString, user);
        QFETCH(QString, pet);
        QFETCH(QString, source);
        QFETCH(QString, message);
        learning->learn(user, pet, "sit", source, collect());
        // The refusal is delivered synchronously: the count is already 1 with no event loop run,
        // and the backend saw no request.
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().message, message);
        QVERIFY(f->backend.requests().isEmpty());
    }

    void tokenMismatchIsNotReady()
    {
        f->client->setAccessToken("other");
        // canSend needs the client's access token to equal the session's, not just a signed-in
        // user.
        QVERIFY(!learning->canSend("u1"));
        f->client->setAccessToken("access-1");
        QVERIFY(learning->canSend("u1"));
    }

    void replies_data()
    {
        QTest::addColumn<QJsonValue>("data");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("learned") << QJsonValue(QJsonObject{{"pet_id", "a/宠"}, {"action_key", "sit"}, {"learned", true}})
                                 << true;
        QTest::newRow("not learned") << QJsonValue(QJsonObject{{"pet_id", "a/宠"}, {"action_key", "sit"}, {"learned", false}})
                                     << false;
        QTest::newRow("string true") << QJsonValue(QJsonObject{{"pet_id", "a/宠"}, {"action_key", "sit"}, {"learned", "true"}})
                                     << false;
        QTest::newRow("other action") << QJsonValue(QJsonObject{{"pet_id", "a/宠"}, {"action_key", "run"}, {"learned", true}})
                                      << false;
        QTest::newRow("no data") << QJsonValue() << false;
    }

    void replies()
    {
        QFETCH(QJsonValue, data);
        QFETCH(bool, confirmed);
        // The pet id "a/宠" is percent-encoded into the path, with the slash escaped so it stays
        // one segment.
        f->backend.script("POST", "/api/v1/pets/a%2F%E5%AE%A0/actions/learn", FakeBackend::Reply::envelope(data));
        learning->learn("u1", "a/宠", "sit", "training", collect());
        // A sent request never calls back before learn returns.
        QCOMPARE(results.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 20000);
        // Only a reply whose learned field is the boolean true and whose action_key matches the
        // request counts as confirmed; a string "true", another action or a missing data field all
        // give the same recoverable Protocol error with code 0.
        if (confirmed)
            QCOMPARE(results.first().category, AppError::Category::None);
        else
            QVERIFY(sameError(results.first(), AppError{AppError::Category::Protocol, 0, "学习响应无效", true}));
        // The body carries only the action key and the source; the pet id travels in the path.
        QCOMPARE(f->backend.requests().first().json(), (QJsonObject{{"action_key", "sit"}, {"source", "training"}}));
    }

    void backendErrorPassedOn()
    {
        f->backend.script("POST", "/api/v1/pets/p1/actions/learn", FakeBackend::Reply::envelope(QJsonValue::Null, 50010, "忙"));
        learning->learn("u1", "p1", "sit", "daily", collect());
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 20000);
        // A backend envelope code is passed on with its code and message as a recoverable Backend
        // error.
        QVERIFY(sameError(results.first(), AppError{AppError::Category::Backend, 50010, "忙", true}));
    }

    void userChangeDropsReply()
    {
        f->backend.script("POST", "/api/v1/pets/p1/actions/learn",
                          FakeBackend::Reply::envelope(QJsonObject{{"pet_id", "p1"}, {"action_key", "sit"}, {"learned", true}})
                              .delayed(300));
        learning->learn("u1", "p1", "sit", "daily", collect());
        QTRY_COMPARE_WITH_TIMEOUT(f->backend.requests().size(), 1, 20000);
        // The switch happens while the 300 ms delayed reply is still pending; waiting 600 ms lets
        // it arrive, and the callback must still not run.
        signIn(*session, "u2", "access-1");
        QTest::qWait(600);
        QCOMPARE(results.size(), 0);
    }

    void readinessFollowsTokensAndSession()
    {
        QSignalSpy ready(&*learning, &PetActionLearningService::readinessChanged);
        f->client->setAccessToken("access-2");
        // Changing the access token emits readinessChanged exactly once; signing out emits at
        // least once more and leaves the service unable to send for "u1".
        QCOMPARE(ready.count(), 1);
        signIn(*session, "", "");
        QVERIFY(ready.count() >= 2);
        QVERIFY(!learning->canSend("u1"));
    }
};

QTEST_GUILESS_MAIN(TestActionLearning)
#include "tst_action_learning.moc"
