// The shared identity and the network sink.
#include <QNetworkRequest>
#include <QTest>

#include <atomic>
#include <thread>

#include <telemetry/TelemetryContext.h>

class TelemetryContextTest : public QObject
{
    Q_OBJECT

private slots:
    void accountFollowsTheIdentifierAndPhoneRules_data();
    void accountFollowsTheIdentifierAndPhoneRules();
    void petTableBelongsToTheSignedInUser();
    void petNamesAreCleaned_data();
    void petNamesAreCleaned();
    void eventsGetIdentityOnlyForTheirOwnAccount_data();
    void eventsGetIdentityOnlyForTheirOwnAccount();
    void requestsCarryThePetOfTheirPath_data();
    void requestsCarryThePetOfTheirPath();
    void sinkReceivesEventsOnlyWhileInstalled();
    void sinkMayReadIdentityWhileOthersChangeIt();
};

// userId is trimmed, must have no blanks inside and be at most 128 characters; a phone is kept
// only in the masked form with four stars.
void TelemetryContextTest::accountFollowsTheIdentifierAndPhoneRules_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QJsonObject>("expected");
    QTest::newRow("plain") << "u-1" << "" << QJsonObject{{"user_id", "u-1"}};
    QTest::newRow("trimmed id") << "  u:1.a_b  " << "" << QJsonObject{{"user_id", "u:1.a_b"}};
    // An id that is rejected clears the whole account, including the one set earlier, so the
    // snapshot is empty.
    QTest::newRow("blank inside") << "u 1" << "" << QJsonObject{};
    QTest::newRow("128 characters") << QString(128, 'a') << "" << QJsonObject{{"user_id", QString(128, 'a')}};
    QTest::newRow("129 characters") << QString(129, 'a') << "" << QJsonObject{};
    // Without a valid user id the masked phone is dropped too.
    QTest::newRow("empty") << "" << "138****5678" << QJsonObject{};
    QTest::newRow("masked phone trimmed") << "u" << " 138****5678 " << QJsonObject{{"user_id", "u"}, {"phone", "138****5678"}};
    QTest::newRow("masked with plus") << "u" << "+86****5678" << QJsonObject{{"user_id", "u"}, {"phone", "+86****5678"}};
    QTest::newRow("unmasked phone dropped") << "u" << "13812345678" << QJsonObject{{"user_id", "u"}};
    QTest::newRow("+86 and 11 digits dropped") << "u" << "+8613812345678" << QJsonObject{{"user_id", "u"}};
    // Three stars do not count as masked, so the phone is dropped and the user id stays.
    QTest::newRow("too few stars") << "u" << "138***5678" << QJsonObject{{"user_id", "u"}};
}

void TelemetryContextTest::accountFollowsTheIdentifierAndPhoneRules()
{
    QFETCH(QString, userId);
    QFETCH(QString, phone);
    QFETCH(QJsonObject, expected);
    TelemetryContext context;
    // A previous account is set first so that rows expecting an empty object prove a rejected
    // setAccount clears it rather than leaving it in place.
    context.setAccount(QStringLiteral("someone-else"), QStringLiteral("1****2"));
    context.setAccount(userId, phone);
    // An empty pet id adds no pet fields, so the snapshot holds only the account part.
    QCOMPARE(context.snapshot(QString()), expected);
}

void TelemetryContextTest::petTableBelongsToTheSignedInUser()
{
    TelemetryContext context;
    // A pet table for a user who is not signed in is ignored.
    context.setPets(QStringLiteral("u"), {{"p1", "Mochi"}}); // nobody signed in yet
    context.setAccount(QStringLiteral("u"), QString());
    QCOMPARE(context.snapshot("p1"), (QJsonObject{{"user_id", "u"}, {"pet_id", "p1"}}));
    // Tables for any user other than the signed-in one are ignored, so no pet name appears.
    context.setPets(QStringLiteral("other"), {{"p1", "Mochi"}});
    QCOMPARE(context.snapshot("p1"), (QJsonObject{{"user_id", "u"}, {"pet_id", "p1"}}));
    context.setPets(QStringLiteral("u"), {{"p1", "Mochi"}});
    // The pet id is trimmed before lookup, so " p1 " finds p1 and its name.
    QCOMPARE(context.snapshot(" p1 "), (QJsonObject{{"user_id", "u"}, {"pet_id", "p1"}, {"pet_name", "Mochi"}}));
    context.setAccount(QStringLiteral("u"), QString()); // same user keeps the table
    QCOMPARE(context.snapshot("p1")["pet_name"].toString(), QString("Mochi"));
    context.setAccount(QStringLiteral("v"), QString()); // another user empties it
    context.setAccount(QStringLiteral("u"), QString());
    QVERIFY(!context.snapshot("p1").contains("pet_name"));
    // An invalid pet id adds no pet fields at all, only the user id.
    QCOMPARE(context.snapshot("bad id"), (QJsonObject{{"user_id", "u"}}));
}

void TelemetryContextTest::petNamesAreCleaned_data()
{
    QTest::addColumn<QString>("name");
    // The snapshot omits the pet_name key when the cleaned name is empty, and value() then gives
    // an empty string.
    QTest::addColumn<QString>("expected"); // empty: left out
    QTest::newRow("plain") << "  Mochi " << "Mochi";
    QTest::newRow("blanks only") << "   " << "";
    // Tab, newline and DEL count as control characters; when only these remain, the name is empty
    // and omitted.
    QTest::newRow("control characters only") << "\x01\t\n\x7f" << "";
    QTest::newRow("control characters inside") << "Mo\x01" "chi" << "Mochi";
    // Names are cut to 128 characters after cleaning.
    QTest::newRow("200 characters") << QString(200, 'n') << QString(128, 'n');
    // Phone-like digit runs, including +86 forms with or without spaces, are replaced with a
    // single <redacted> marker.
    QTest::newRow("phone in a name") << "call 13812345678" << "call <redacted>";
    QTest::newRow("+86 phone in a name") << "ring +86 138 1234 5678" << "ring <redacted>";
    QTest::newRow("joined +86 phone in a name") << "ring +8613812345678" << "ring <redacted>";
}

void TelemetryContextTest::petNamesAreCleaned()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    TelemetryContext context;
    context.setAccount(QStringLiteral("u"), QString());
    // The entry under an invalid pet id is dropped while the valid one is kept.
    context.setPets(QStringLiteral("u"), {{"p", name}, {"bad id", "x"}});
    QCOMPARE(context.snapshot("p").value("pet_name").toString(), expected);
    QVERIFY(!context.snapshot("bad id").contains("pet_name"));
}

void TelemetryContextTest::eventsGetIdentityOnlyForTheirOwnAccount_data()
{
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<QJsonObject>("expected");
    // forEvent adds the account only when the event names no user or names the signed-in one, and
    // a pet only when it is in that user's table.
    const QJsonObject account{{"user_id", "u"}, {"phone", "138****5678"}};
    QTest::newRow("no user, no pet") << QJsonObject{} << account;
    QTest::newRow("own user") << QJsonObject{{"user_id", "u"}} << account;
    // A different user_id yields an empty object, so no identity is attached to another account's
    // event.
    QTest::newRow("other user") << QJsonObject{{"user_id", "x"}} << QJsonObject{};
    QTest::newRow("uid of own user") << QJsonObject{{"uid", "u"}} << account;
    QTest::newRow("uid of other user") << QJsonObject{{"uid", "x"}} << QJsonObject{};
    // A non-string user_id is ignored and the uid field is checked instead.
    QTest::newRow("numeric user_id falls back to uid") << QJsonObject{{"user_id", 5}, {"uid", "u"}} << account;
    QTest::newRow("own pet") << QJsonObject{{"pet_id", "p1"}}
                             << QJsonObject{{"user_id", "u"}, {"phone", "138****5678"}, {"pet_id", "p1"}, {"pet_name", "Mochi"}};
    // An unknown pet_id removes the account fields as well, not just the pet fields.
    QTest::newRow("foreign pet") << QJsonObject{{"pet_id", "p9"}} << QJsonObject{};
}

void TelemetryContextTest::eventsGetIdentityOnlyForTheirOwnAccount()
{
    QFETCH(QJsonObject, fields);
    QFETCH(QJsonObject, expected);
    TelemetryContext context;
    context.setAccount(QStringLiteral("u"), QStringLiteral("138****5678"));
    context.setPets(QStringLiteral("u"), {{"p1", "Mochi"}});
    QCOMPARE(context.forEvent(fields), expected);

    // A context with no account returns an empty object for every row.
    TelemetryContext signedOut;
    QCOMPARE(signedOut.forEvent(fields), QJsonObject{});
}

void TelemetryContextTest::requestsCarryThePetOfTheirPath_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QJsonObject>("expected");
    // The segment after /pets/ is taken as the pet id, and the name is added only when that id is
    // in the table.
    QTest::newRow("pet update") << "https://api.example.invalid/digital-pet/api/v1/pets/abc/update"
                                << QJsonObject{{"user_id", "u"}, {"pet_id", "abc"}, {"pet_name", "Mochi"}};
    QTest::newRow("unknown pet") << "https://api.example.invalid/digital-pet/api/v1/pets/zzz"
                                 << QJsonObject{{"user_id", "u"}, {"pet_id", "zzz"}};
    // list and avatar after /pets/ and the bare collection path are not pet ids, so only the user
    // id is attached.
    QTest::newRow("list") << "https://api.example.invalid/digital-pet/api/v1/pets/list" << QJsonObject{{"user_id", "u"}};
    QTest::newRow("collection") << "https://api.example.invalid/digital-pet/api/v1/pets" << QJsonObject{{"user_id", "u"}};
    QTest::newRow("avatar") << "https://api.example.invalid/digital-pet/api/v1/pets/avatar/start" << QJsonObject{{"user_id", "u"}};
    // Paths that do not match the pets layout carry just the user id, whatever the host.
    QTest::newRow("other path") << "https://cdn.example.invalid/a/b/c/d/e" << QJsonObject{{"user_id", "u"}};
}

void TelemetryContextTest::requestsCarryThePetOfTheirPath()
{
    QFETCH(QString, url);
    QFETCH(QJsonObject, expected);
    TelemetryContext context;
    context.setAccount(QStringLiteral("u"), QString());
    context.setPets(QStringLiteral("u"), {{"abc", "Mochi"}});
    QCOMPARE(context.forRequest(QUrl(url)), expected);
    QNetworkRequest request{QUrl(url)};
    // Attribute preset with a stale value to show that tagRequest replaces it rather than merging
    // into it.
    request.setAttribute(TelemetryContextAttribute, QJsonObject{{"stale", true}});
    context.tagRequest(request);
    QCOMPARE(request.attribute(TelemetryContextAttribute).toJsonObject(), expected);
}

void TelemetryContextTest::sinkReceivesEventsOnlyWhileInstalled()
{
    TelemetryContext context;
    // Returns false when no sink is installed, so callers can tell that the event went nowhere.
    QVERIFY(!context.publishNetwork("api.request.completed", {}, {}, QtInfoMsg));
    QStringList seen;
    context.setNetworkSink([&](const QString &name, const QJsonObject &fields, const QJsonObject &request, QtMsgType level) {
        // The level is passed through as its integer value in the fourth placeholder.
        seen << QStringLiteral("%1 %2 %3 %4").arg(name, fields["a"].toString(), request["user_id"].toString()).arg(level);
    });
    QVERIFY(context.publishNetwork("api.request.failed", {{"a", "x"}}, {{"user_id", "u"}}, QtWarningMsg));
    // An empty function removes the sink; later publishes return false and reach nothing.
    context.setNetworkSink({});
    QVERIFY(!context.publishNetwork("api.request.failed", {}, {}, QtWarningMsg));
    QCOMPARE(seen, QStringList{QStringLiteral("api.request.failed x u %1").arg(int(QtWarningMsg))});
}

void TelemetryContextTest::sinkMayReadIdentityWhileOthersChangeIt()
{
    // Three publishers call the sink while a writer keeps switching between three accounts and
    // their pet tables.
    TelemetryContext context;
    std::atomic<int> taken{0};
    // The sink reads identity from the same context; if such a call waited on a lock held across
    // publishNetwork, the test would hang instead of finishing.
    context.setNetworkSink([&](const QString &, const QJsonObject &fields, const QJsonObject &, QtMsgType) {
        context.forEvent(fields); // allowed inside the sink: identity has its own lock
        context.snapshot(QStringLiteral("p"));
        taken.fetch_add(1);
    });
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; !done.load(); ++i) {
            context.setAccount(QStringLiteral("u%1").arg(i % 3), QString());
            context.setPets(QStringLiteral("u%1").arg(i % 3), {{"p", "n"}});
        }
    });
    std::vector<std::thread> publishers;
    for (int t = 0; t < 3; ++t) {
        publishers.emplace_back([&] {
            for (int i = 0; i < 300; ++i)
                context.publishNetwork(QStringLiteral("network.request.completed"), {{"pet_id", "p"}}, {}, QtInfoMsg);
        });
    }
    for (auto &publisher : publishers)
        publisher.join();
    done.store(true);
    writer.join();
    // Three threads times 300 publishes give 900; each publish must reach the sink exactly once,
    // even while identity changes.
    QCOMPARE(taken.load(), 900);
}

QTEST_GUILESS_MAIN(TelemetryContextTest)
#include "tst_telemetry_context.moc"
