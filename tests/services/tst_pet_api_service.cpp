/*
 * Tests PetApiService against the in-process fake backend. It covers busy counters, the order of
 * emitted signals, pet list and detail fetching with their ordering rules, updates, photo limits,
 * avatar start and polling, file downloads and cancellation, and shares. init builds a fresh
 * fixture, service and download directory before each test, and cleanup tears them down in reverse
 * order. logSignals connects every signal the service class declares to onAnySignal, so emitted
 * holds signal names in emission order for tests that compare whole sequences. Replies are
 * scripted per path and often delayed, so that answers arrive in a different order from the
 * requests.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <media/AnimationVisibleBounds.h>
#include <services/PetApiService.h>

#include "ServicesTestSupport.h"

namespace {

// Path of the pet endpoint; in these tests both fetchPetList and fetchPetById are answered from
// it.
const char *const Pets = "/api/v1/pets";

// Smallest record used here: id, owner, avatar status and name, with the owner defaulting to u1
// and the status to success.
QJsonObject petJson(const QString &id, const QString &user = QStringLiteral("u1"),
                    const QString &status = QStringLiteral("success"), const QString &name = QStringLiteral("Mi"))
{
    return QJsonObject{{"pet_id", id}, {"user_id", user}, {"avatar_status", status}, {"pet_name", name}};
}

} // namespace

class TestPetApiService : public QObject
{
    Q_OBJECT

private:
    // Both are rebuilt for every test. The service is built on the fixture's client, so cleanup
    // resets the service before the fixture.
    std::optional<BackendFixture> f;
    std::optional<PetApiService> service;
    // Signal names appended by onAnySignal in emission order; tests clear it before the step they
    // check.
    QStringList emitted;
    QList<QMetaObject::Connection> connections;

    void logSignals()
    {
        emitted.clear();
        const QMetaObject *meta = service->metaObject();
        // Starting at methodOffset skips methods inherited from base classes, so only the signals
        // that PetApiService itself declares are logged.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal)
                continue;
            const QString name = QString::fromLatin1(method.name());
            // A lambda per signal, ignoring the arguments.
            connections.append(QObject::connect(&*service, method, this, metaObject()->method(
                                                                              metaObject()->indexOfSlot("onAnySignal()"))));
            // Keyed by method index, which is the value senderSignalIndex reports inside
            // onAnySignal.
            names.insert(method.methodIndex(), name);
        }
    }
    QHash<int, QString> names;

private slots:
    void onAnySignal()
    {
        // Every logged signal shares this slot, so senderSignalIndex is what tells them apart.
        emitted << names.value(senderSignalIndex());
    }

    // Runs before every test function.
    void init()
    {
        f.emplace();
        QVERIFY(f->start());
        service.emplace(&*f->client);
        // Allocated on the heap and kept in dirs, so the directory outlives init; cleanup deletes
        // it.
        QTemporaryDir *dir = new QTemporaryDir;
        dirs.append(dir);
        service->setDownloadDirectory(dir->filePath("downloads"));
        names.clear();
        logSignals();
    }

    // Runs after every test: first the service, then the fixture it was built on, then the
    // temporary directories.
    void cleanup()
    {
        service.reset();
        f.reset();
        qDeleteAll(dirs);
        dirs.clear();
    }

    void accounting()
    {
        // The first interactive operation emits three signals in the order interactiveBusyChanged,
        // busyChanged, anyBusyChanged, and ending it emits the same three.
        service->beginOperation(PetApiService::OperationKind::Interactive);
        QCOMPARE(emitted, (QStringList{"interactiveBusyChanged", "busyChanged", "anyBusyChanged"}));
        emitted.clear();
        service->endOperation(PetApiService::OperationKind::Interactive);
        QCOMPARE(emitted, (QStringList{"interactiveBusyChanged", "busyChanged", "anyBusyChanged"}));
        emitted.clear();
        // Ending an operation of a kind with none running emits nothing.
        service->endOperation(PetApiService::OperationKind::Catalog);
        QVERIFY(emitted.isEmpty());
        // Two catalog begins and one end leave one operation running, so the service stays busy
        // and the signals fire only for the first transition.
        service->beginOperation(PetApiService::OperationKind::Catalog);
        service->beginOperation(PetApiService::OperationKind::Catalog);
        service->endOperation(PetApiService::OperationKind::Catalog);
        QVERIFY(service->catalogBusy() && service->busy());
        QCOMPARE(emitted, (QStringList{"catalogBusyChanged", "busyChanged", "anyBusyChanged"}));
        emitted.clear();
        service->beginOperation(PetApiService::OperationKind::Interactive);
        emitted.clear();
        // cancelPending ends both kinds at once: the interactive trio fires, and then only
        // catalogBusyChanged, without busyChanged or anyBusyChanged being repeated.
        service->cancelPending();
        QCOMPARE(emitted, (QStringList{"interactiveBusyChanged", "busyChanged", "anyBusyChanged", "catalogBusyChanged"}));
        QVERIFY(!service->busy() && !service->catalogBusy() && !service->interactiveBusy());
    }

    void resetAndErrors()
    {
        // reset emits these six signals in this order, even on a fresh service.
        service->reset();
        QCOMPARE(emitted, (QStringList{"currentPetChanged", "petsChanged", "capacityChanged", "recognitionChanged",
                                       "avatarStartChanged", "generationChanged"}));
        emitted.clear();
        const AppError error{AppError::Category::Backend, 7, "x", true};
        // Reporting the same error twice changes lastError only once, but emits operationFailed
        // both times.
        service->fail("fetch_pet", error);
        service->fail("fetch_pet", error);
        QCOMPARE(emitted, (QStringList{"lastErrorChanged", "operationFailed", "operationFailed"}));
        emitted.clear();
        // After an error, reset clears it, so lastErrorChanged comes first.
        service->reset();
        QCOMPARE(emitted.first(), QString("lastErrorChanged"));
        // invalidResponse appends a fixed suffix to the response name it is given; later messages
        // with the same suffix come from this form.
        QCOMPARE(PetApiService::invalidResponse("宠物列表").message, QString("宠物列表响应缺少必要字段"));
        // encodedSegment trims its input, then percent-encodes the slash, the space and the UTF-8
        // bytes of é as %C3%A9, while ~ is kept as it is.
        QCOMPARE(PetApiService::encodedSegment(" a/b c~é "), QString("a%2Fb%20c~%C3%A9"));
    }

    void petListCapacity_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("used");
        // The status is trimmed and compared without regard to letter case: success, priority and
        // generating use the single slot, while failed or empty leave it free; max is 1 in every
        // row.
        QTest::newRow("success") << " SUCCESS " << 1;
        QTest::newRow("priority") << "priority" << 1;
        QTest::newRow("generating") << "Generating" << 1;
        QTest::newRow("failed") << "failed" << 0;
        QTest::newRow("empty") << "" << 0;
    }

    void petListCapacity()
    {
        QFETCH(QString, status);
        QFETCH(int, used);
        f->backend.script("GET", Pets, FakeBackend::Reply::envelope(petJson("p1", "u1", status)));
        QSignalSpy fetched(&*service, &PetApiService::petListFetched);
        // The user id is trimmed before it is matched against the record's u1, and catalogBusy is
        // already true when the call returns.
        service->fetchPetList(" u1 ");
        QVERIFY(service->catalogBusy());
        QTRY_COMPARE_WITH_TIMEOUT(fetched.count(), 1, 20000);
        const PetListResult result = fetched.first().first().value<PetListResult>();
        QCOMPARE(result.pets.size(), 1);
        QCOMPARE(result.capacity.used, used);
        QCOMPARE(result.capacity.max, 1);
        QCOMPARE(result.capacity.available, 1 - used);
        QVERIFY(!service->catalogBusy());
        QVERIFY(service->selectCurrentPet("p1"));
        QCOMPARE(service->currentPet().id, QString("p1"));
        // petById trims its argument too.
        QCOMPARE(service->petById("  p1 ").id, QString("p1"));
    }

    void petListNoPetClearsCurrent()
    {
        f->backend.script("GET", Pets, FakeBackend::Reply::envelope(petJson("p1")));
        // Code 44001 with null data means no pet. The second list is therefore empty rather than
        // an error: it frees the slot and clears the selected pet with a single currentPetChanged.
        f->backend.script("GET", Pets, FakeBackend::Reply::envelope(QJsonValue::Null, 44001, "no pet"));
        QSignalSpy fetched(&*service, &PetApiService::petListFetched);
        service->fetchPetList("u1");
        QTRY_COMPARE_WITH_TIMEOUT(fetched.count(), 1, 20000);
        QVERIFY(service->selectCurrentPet("p1"));
        QSignalSpy current(&*service, &PetApiService::currentPetChanged);
        service->fetchPetList("u1");
        QTRY_COMPARE_WITH_TIMEOUT(fetched.count(), 2, 20000);
        const PetListResult result = fetched.last().first().value<PetListResult>();
        QVERIFY(result.pets.isEmpty());
        QCOMPARE(result.capacity.available, 1);
        QCOMPARE(current.count(), 1);
        QVERIFY(service->currentPet().id.isEmpty());
        QCOMPARE(service->lastError().category, AppError::Category::None);
    }

    void petListRejects_data()
    {
        QTest::addColumn<FakeBackend::Reply>("reply");
        QTest::addColumn<QString>("message");
        // Each bad reply fails fetch_pet_list with the given message and leaves the list empty and
        // the catalog idle. The record for " u2 " stays foreign after trimming, and a non-JSON
        // body reports the parser's own error text.
        QTest::newRow("no pet id") << FakeBackend::Reply::envelope(QJsonObject{{"pet_name", "x"}})
                                   << "宠物列表响应缺少必要字段";
        QTest::newRow("not an object") << FakeBackend::Reply::envelope(QJsonArray{1}) << "宠物列表响应缺少必要字段";
        QTest::newRow("foreign") << FakeBackend::Reply::envelope(petJson("p1", " u2 ")) << "宠物资源与当前账号不匹配";
        QTest::newRow("garbage") << FakeBackend::Reply::raw(200, "garbage") << "服务响应格式无效：illegal value";
    }

    void petListRejects()
    {
        QFETCH(FakeBackend::Reply, reply);
        QFETCH(QString, message);
        f->backend.script("GET", Pets, reply);
        QSignalSpy failed(&*service, &PetApiService::operationFailed);
        service->fetchPetList("u1");
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
        QCOMPARE(failed.first().first().toString(), QString("fetch_pet_list"));
        QCOMPARE(failed.first().at(1).value<AppError>().message, message);
        QVERIFY(service->pets().isEmpty());
        QVERIFY(!service->catalogBusy());
    }

    // The first of two list requests is answered last: its answer is dropped.
    void lateListReplyDropped()
    {
        // The first reply is held for 2.5 s, so the second request, sent only after the first has
        // reached the backend, is answered first.
        f->backend.script("GET", Pets, FakeBackend::Reply::envelope(petJson("p1", "u1", "success", "old")).delayed(2500));
        f->backend.script("GET", Pets, FakeBackend::Reply::envelope(petJson("p1", "u1", "success", "new")));
        QSignalSpy fetched(&*service, &PetApiService::petListFetched);
        service->fetchPetList("u1");
        QTRY_COMPARE_WITH_TIMEOUT(f->backend.requests().size(), 1, 20000);
        service->fetchPetList("u1");
        // The newer answer is delivered while the older request still keeps the catalog busy. When
        // the older answer arrives it is dropped, so the count stays at 1 and the name stays new.
        QTRY_COMPARE_WITH_TIMEOUT(fetched.count(), 1, 20000);
        QVERIFY(service->catalogBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!service->catalogBusy(), 20000);
        QCOMPARE(fetched.count(), 1);
        QCOMPARE(service->petById("p1").name, QString("new"));
    }

    // A detail sent after a list, answered first: the later list answer carries the detail's record.
    void detailNewerThanList()
    {
        // The list reply is held for 2.5 s, so the detail request, sent after the list has reached
        // the backend, answers first.
        f->backend.script("GET", Pets, FakeBackend::Reply::envelope(petJson("p1", "u1", "generating", "list")).delayed(2500));
        f->backend.script("GET", Pets, FakeBackend::Reply::envelope(petJson("p1", "u1", "success", "detail")));
        QSignalSpy fetched(&*service, &PetApiService::petListFetched);
        QSignalSpy detail(&*service, &PetApiService::petDetailFetched);
        service->fetchPetList("u1");
        QTRY_COMPARE_WITH_TIMEOUT(f->backend.requests().size(), 1, 20000);
        service->fetchPetById("p1", "u1");
        QTRY_COMPARE_WITH_TIMEOUT(fetched.count(), 1, 20000);
        QCOMPARE(detail.count(), 1);
        // The list answer that arrives later has its p1 record replaced by the newer one from the
        // detail.
        QCOMPARE(fetched.first().first().value<PetListResult>().pets.first().name, QString("detail"));
        QCOMPARE(service->pets().first().name, QString("detail"));
    }

    // A detail sent before a list and answered after it is dropped.
    void detailOlderThanList()
    {
        // The detail is sent first but answered after the list, and it is dropped without
        // petDetailFetched or petDetailFailed.
        f->backend.script("GET", Pets, FakeBackend::Reply::envelope(petJson("p1", "u1", "success", "detail")).delayed(2500));
        f->backend.script("GET", Pets, FakeBackend::Reply::envelope(petJson("p1", "u1", "success", "list")));
        QSignalSpy detail(&*service, &PetApiService::petDetailFetched);
        QSignalSpy failed(&*service, &PetApiService::petDetailFailed);
        service->fetchPetById("p1", "u1");
        QTRY_COMPARE_WITH_TIMEOUT(f->backend.requests().size(), 1, 20000);
        service->fetchPetList("u1");
        QTRY_VERIFY_WITH_TIMEOUT(!service->catalogBusy(), 20000);
        QCOMPARE(detail.count(), 0);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(service->petById("p1").name, QString("list"));
    }

    void detailFailures()
    {
        // A blank id fails at once with code 44003 and sends nothing, emitting lastErrorChanged,
        // operationFailed and then petDetailFailed.
        service->fetchPetById("  ", "u1");
        QCOMPARE(emitted, (QStringList{"lastErrorChanged", "operationFailed", "petDetailFailed"}));
        QCOMPARE(service->lastError().code, 44003);
        QVERIFY(f->backend.requests().isEmpty());
        f->backend.script("GET", Pets, FakeBackend::Reply::envelope(petJson("other")));
        QSignalSpy failed(&*service, &PetApiService::petDetailFailed);
        // The record's id other differs from the trimmed p1, so petDetailFailed reports p1.
        service->fetchPetById(" p1 ", "u1");
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
        QCOMPARE(failed.first().first().toString(), QString("p1"));
        QCOMPARE(failed.first().at(1).value<AppError>().message, QString("宠物详情与请求 ID 不匹配"));
        // Neither listed nor current: stored for petById only.
        f->backend.script("GET", Pets, FakeBackend::Reply::envelope(petJson("p1")));
        QSignalSpy fetched(&*service, &PetApiService::petDetailFetched);
        // Cleared so that only this fetch's signals are checked; the empty user id still leads to
        // petDetailFetched.
        emitted.clear();
        service->fetchPetById("p1", "");
        QTRY_COMPARE_WITH_TIMEOUT(fetched.count(), 1, 20000);
        QVERIFY(!emitted.contains("petsChanged") && !emitted.contains("currentPetChanged"));
        QCOMPARE(service->petById("p1").id, QString("p1"));
        QVERIFY(!service->selectCurrentPet("p1"));
    }

    void fetchPetExpectations()
    {
        f->backend.script("GET", Pets, FakeBackend::Reply::envelope(QJsonValue::Null, 44001, "none"));
        f->backend.script("GET", Pets, FakeBackend::Reply::envelope(QJsonValue::Null, 44001, "none"));
        QSignalSpy failed(&*service, &PetApiService::operationFailed);
        QSignalSpy fetched(&*service, &PetApiService::petFetched);
        // When fetchPet expects a pet id, a no-pet reply counts as a mismatch; without an expected
        // id, the same reply succeeds and leaves no current pet.
        service->fetchPet("u1", "p9");
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
        QCOMPARE(failed.first().at(1).value<AppError>().message, QString("宠物资源与当前生成任务不匹配"));
        service->fetchPet();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.count(), 1, 20000);
        QVERIFY(service->currentPet().id.isEmpty());
    }

    void updatePet()
    {
        // The two replies for one path are served in order: a record for the wrong pet, then the
        // right one.
        f->backend.script("POST", "/api/v1/pets/a%2Fb/update", FakeBackend::Reply::envelope(petJson("other")));
        f->backend.script("POST", "/api/v1/pets/a%2Fb/update", FakeBackend::Reply::envelope(petJson("a/b")));
        QSignalSpy failed(&*service, &PetApiService::operationFailed);
        QSignalSpy updated(&*service, &PetApiService::petUpdated);
        // The id is trimmed and percent-encoded into the path. Of the three fields only pet_name
        // is sent, as the first request body shows.
        service->updatePet(" a/b ", QVariantMap{{"pet_name", "咪咪"}, {"is_first_complete", false}, {"color", "red"}});
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
        QCOMPARE(service->lastFailedPetUpdateId(), QString("a/b"));
        QCOMPARE(f->backend.requests().first().json(), (QJsonObject{{"pet_name", "咪咪"}}));
        // The target seen by the backend carries the client's /digital-pet base path.
        QCOMPARE(f->backend.requests().first().target, QByteArray("/digital-pet/api/v1/pets/a%2Fb/update"));
        // is_first_complete is sent when it is true, and the millisecond birthday goes out as a
        // JSON number; success clears the remembered failed id.
        service->updatePet("a/b", QVariantMap{{"is_first_complete", true}, {"birthday", 1700000000000LL}});
        QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, 20000);
        QCOMPARE(f->backend.requests().last().json(),
                 (QJsonObject{{"birthday", 1700000000000.0}, {"is_first_complete", true}}));
        QVERIFY(service->lastFailedPetUpdateId().isEmpty());
        // A blank id fails at once with code 44003.
        service->updatePet("  ", {});
        QCOMPARE(service->lastError().code, 44003);
    }

    void photosAndStart()
    {
        QTemporaryDir dir;
        const QString exact = dir.filePath("exact.jpg");
        QFile file(exact);
        // One file exactly at the limit and one a byte over it, to pin the boundary.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(PetApiService::MaxPhotoBytes));
        file.close();
        const QString big = dir.filePath("big.jpg");
        QFile bigFile(big);
        QVERIFY(bigFile.open(QIODevice::WriteOnly) && bigFile.resize(PetApiService::MaxPhotoBytes + 1));
        bigFile.close();
        QSignalSpy failed(&*service, &PetApiService::operationFailed);
        // The oversized photo and a directory are both refused synchronously: the call returns
        // false and fails with a message, and no interactive work is left pending.
        QVERIFY(!service->recognizePet(QUrl::fromLocalFile(big)));
        QCOMPARE(failed.last().at(1).value<AppError>().message, QString("宠物照片不能超过 30 MB"));
        QVERIFY(!service->uploadS3File(QUrl::fromLocalFile(dir.path())));
        QCOMPARE(failed.last().at(1).value<AppError>().message, QString("请选择可读取的参考照片"));
        QVERIFY(!service->interactiveBusy());

        f->backend.script("POST", "/api/v1/pets/recognize",
                          FakeBackend::Reply::envelope(QJsonObject{{"scene", "supported"}, {"image_key", "img"}}));
        QSignalSpy recognized(&*service, &PetApiService::recognitionChanged);
        QVERIFY(service->recognizePet(QUrl::fromLocalFile(exact)));
        QTRY_COMPARE_WITH_TIMEOUT(recognized.count(), 1, 30000);
        QCOMPARE(service->recognition().imageKey, QString("img"));
        // The upload carries no fileName part.
        QVERIFY(!f->backend.requests().last().part("fileName"));

        f->backend.script("POST", "/api/v1/pets/avatar/start",
                          FakeBackend::Reply::envelope(QJsonObject{{"avatar_generation_id", "g1"}}).delayed(300));
        // The image key and species are trimmed. References are numbered by position plus one: the
        // blank first entry is skipped, r2 and r3 become reference_2 and reference_3, and r4 in
        // fourth place is dropped.
        service->startAvatar(" img ", " cat ", {" ", "r2", "r3", "r4"});
        service->startAvatar("img", "cat"); // ignored while the first is in flight
        // A blank species fails at once with 44003, which is the third failure after the two photo
        // refusals. The fourth, in the invalidResponse form, arrives after the delayed reply.
        service->startAvatar("img", " ");
        QCOMPARE(failed.last().at(1).value<AppError>().code, 44003);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 4, 20000);
        QCOMPARE(failed.last().at(1).value<AppError>().message, QString("宠物形象生成响应缺少必要字段"));
        QCOMPARE(service->avatarStart().generationId, QString("g1"));
        const QList<FakeBackend::Request> starts = f->backend.requests("POST", "/api/v1/pets/avatar/start");
        // Only the first start reached the backend.
        QCOMPARE(starts.size(), 1);
        QCOMPARE(starts.first().json(),
                 (QJsonObject{{"image_key", "img"}, {"species", "cat"},
                              {"reference_image_keys", QJsonObject{{"reference_2", "r2"}, {"reference_3", "r3"}}}}));
    }

    void polls()
    {
        // The first poll's reply is held for 400 ms, so the second poll is answered first.
        f->backend.script("GET", "/api/v1/pets/p%201/avatar/generation",
                          FakeBackend::Reply::envelope(QJsonObject{{"status", "first"}}).delayed(400));
        f->backend.script("GET", "/api/v1/pets/p%201/avatar/generation",
                          FakeBackend::Reply::envelope(QJsonObject{{"status", "second"}}));
        QSignalSpy changed(&*service, &PetApiService::generationChanged);
        // The pet id is trimmed, and its inner space is encoded as %20.
        service->pollAvatar(" p 1");
        QTRY_COMPARE_WITH_TIMEOUT(f->backend.requests().size(), 1, 20000);
        service->pollAvatar("p 1");
        // generationChanged fires once, for the newer answer. The service stays generation-busy
        // until the held reply comes in and is dropped, which leaves the status at second.
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 20000);
        QVERIFY(service->generationBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!service->generationBusy(), 20000);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(service->generation().status, QString("second"));

        // An array where an object is expected makes pollOptionalActions fail with the trimmed id,
        // without touching lastError.
        f->backend.script("GET", "/api/v1/pets/p1/avatar/generation", FakeBackend::Reply::envelope(QJsonArray{}));
        QSignalSpy optionalFailed(&*service, &PetApiService::optionalActionsFailed);
        const AppError before = service->lastError();
        service->pollOptionalActions("  p1 ");
        QTRY_COMPARE_WITH_TIMEOUT(optionalFailed.count(), 1, 20000);
        QCOMPARE(optionalFailed.first().first().toString(), QString("p1"));
        QCOMPARE(optionalFailed.first().at(1).value<AppError>().message, QString("宠物可选动作进度响应缺少必要字段"));
        QVERIFY(sameError(service->lastError(), before));
    }

    void lateRepliesAfterResetChangeNothing()
    {
        // Every reply is held for 300 ms, so all three requests are still open when reset runs.
        f->backend.always("GET", Pets, FakeBackend::Reply::envelope(petJson("p1")).delayed(300));
        f->backend.always("GET", "/api/v1/pets/p1/avatar/generation",
                          FakeBackend::Reply::envelope(QJsonObject{{"status", "x"}}).delayed(300));
        service->fetchPetList("u1");
        service->pollAvatar("p1");
        service->fetchPetShare("s1");
        QTRY_COMPARE_WITH_TIMEOUT(f->backend.requests().size(), 3, 20000);
        service->reset();
        // Clears the signals that reset itself emitted; the 800 ms wait then outlasts every held
        // reply.
        emitted.clear();
        QTest::qWait(800);
        QVERIFY2(emitted.isEmpty(), qPrintable(emitted.join(',')));
        QVERIFY(!service->busy());
    }

    void destroyedServiceIgnoresReplies()
    {
        // The list and detail requests are both held for 200 ms, so they are still open when the
        // service is destroyed.
        f->backend.always("GET", Pets, FakeBackend::Reply::envelope(petJson("p1")).delayed(200));
        service->fetchPetList("u1");
        service->fetchPetById("p1", "u1");
        QTRY_COMPARE_WITH_TIMEOUT(f->backend.requests().size(), 2, 20000);
        service.reset();
        // No check follows; the test fails only if delivering those replies after the service is
        // gone crashes or asserts.
        QTest::qWait(500); // the replies arrive with the service gone
    }

    void downloads()
    {
        f->backend.always("GET", "/api/v1/fs/s3/download", FakeBackend::Reply::raw(200, "clip"));
        // The algo download endpoint answers with an empty body.
        f->backend.always("GET", "/api/v1/fs/s3/algo_download", FakeBackend::Reply::raw(200, ""));
        QSignalSpy finished(&*service, &PetApiService::downloadFinished);
        QSignalSpy failed(&*service, &PetApiService::operationFailed);
        // The key is trimmed and sent, decoded, as the fileName query value; transferBusy is set
        // before the call returns.
        service->downloadS3File("  videos/a b.mp4 ", false);
        QVERIFY(service->transferBusy());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(finished.first().first().toString(), QString("videos/a b.mp4"));
        const QString path = finished.first().at(1).toString();
        // The file lands directly in the download directory under a fixed prefix, and the
        // directory denies read access to group and others.
        QVERIFY(QFileInfo(path).fileName().startsWith("pawsel-download-"));
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(service->downloadDirectory()).absoluteFilePath());
        QCOMPARE(QFile(service->downloadDirectory()).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());
        QCOMPARE(f->backend.requests().first().query.queryItemValue("fileName", QUrl::FullyDecoded),
                 QString("videos/a b.mp4"));
        QVERIFY(!service->transferBusy());

        // The true flag selects the algo download path. Its empty body fails with a message in the
        // invalidResponse form and leaves no file behind.
        service->downloadS3File("key", true);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
        QCOMPARE(failed.first().at(1).value<AppError>().message, QString("宠物资源下载响应缺少必要字段"));
        QCOMPARE(QDir(service->downloadDirectory()).entryList(QDir::Files).size(), 1); // only the first download

        // An absolute address goes straight there, without backend headers.
        f->backend.always("GET", "/cdn/x.png", FakeBackend::Reply::raw(200, "png"));
        service->downloadS3File(f->backend.url("/cdn/x.png").toString(), false);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
        QVERIFY(!f->backend.requests().last().hasHeader("authorization"));
    }

    // A package file announced longer than any clip the player accepts is refused before its
    // body is fetched, through the backend path and through an absolute address alike.
    void oversizedPackageFileIsRefused()
    {
        // One byte over the player's clip limit, served both by the backend path and at an
        // absolute address.
        const FakeBackend::Reply huge = FakeBackend::Reply::generated(AnimationVisibleBounds::MaxClipBytes + 1);
        f->backend.always("GET", "/api/v1/fs/s3/download", huge);
        f->backend.always("GET", "/cdn/big.mp4", huge);
        QSignalSpy finished(&*service, &PetApiService::downloadFinished);
        QSignalSpy failed(&*service, &PetApiService::operationFailed);
        service->downloadS3File("videos/big.mp4", false);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
        service->downloadS3File(f->backend.url("/cdn/big.mp4").toString(), false);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, 20000);
        // Both failures are for download_file, with category Protocol.
        for (const QList<QVariant> &failure : std::as_const(failed)) {
            QCOMPARE(failure.first().toString(), QString("download_file"));
            QCOMPARE(failure.at(1).value<AppError>().category, AppError::Category::Protocol);
        }
        QCOMPARE(finished.count(), 0);
        // Fewer than 64 MiB of body were sent, so the refusal came before the whole body was read,
        // and no file is left, hidden partial files included.
        QVERIFY2(f->backend.bodyBytesSent() < 64 * 1024 * 1024, QByteArray::number(f->backend.bodyBytesSent()));
        QCOMPARE(QDir(service->downloadDirectory()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void cancelDownloadStopsEveryRunningDownload()
    {
        // Each reply is held for 400 ms, so both downloads are still running when they are
        // cancelled.
        f->backend.always("GET", "/api/v1/fs/s3/download", FakeBackend::Reply::raw(200, "clip").delayed(400));
        QSignalSpy finished(&*service, &PetApiService::downloadFinished);
        QSignalSpy failed(&*service, &PetApiService::operationFailed);
        service->downloadS3File("a", false);
        service->downloadS3File("b", false);
        QTRY_COMPARE_WITH_TIMEOUT(f->backend.requests().size(), 2, 20000);
        emitted.clear();
        // Cancelling stops both downloads and clears transferBusy at once, reporting the change
        // once rather than once per download. The 800 ms wait then shows that the held replies
        // produce no finish, no failure and no file.
        service->cancelDownload();
        QVERIFY(!service->transferBusy());
        QCOMPARE(emitted.count("transferBusyChanged"), 1);
        QTest::qWait(800);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(QDir(service->downloadDirectory()).entryList(QDir::Files | QDir::Hidden), QStringList());
        // A second cancel with nothing running is also exercised; nothing is checked after it.
        service->cancelDownload();

        service->downloadS3File("c", false);
        QTRY_COMPARE_WITH_TIMEOUT(f->backend.requests().size(), 3, 20000);
        emitted.clear();
        // cancelPending also stops a running download, again with a single transferBusyChanged.
        service->cancelPending();
        QCOMPARE(emitted.count("transferBusyChanged"), 1);
        QTest::qWait(800);
        QCOMPARE(finished.count() + failed.count(), 0);
    }

    void staleDownloadsSwept()
    {
        QTemporaryDir dir;
        // The first two names carry the download prefix and a .part ending, the second with one
        // more suffix after it.
        for (const char *name : {"pawsel-download-abc123.part", "pawsel-download-abc123.part.Xy12", "keep.txt"}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Only the files with the download prefix and a part suffix are removed; keep.txt stays.
        PetApiService::sweepStaleDownloads(dir.path());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.txt"});
    }

    void shares()
    {
        // The pet id p/1 is sent encoded as p%2F1.
        f->backend.script("POST", "/api/v1/pets/p%2F1/shares",
                          FakeBackend::Reply::envelope(QJsonObject{{"share_id", "s 1"}, {"share_url", "https://s"},
                                                                   {"status", "generating"},
                                                                   {"pet_photo_file_name", "my photo.png"}}));
        QSignalSpy created(&*service, &PetApiService::petShareCreated);
        QList<PetShareView> called;
        // The callback receives the same view as petShareCreated, exactly once, and the display
        // name is trimmed before it is sent.
        service->createPetShare("p/1", " 咪咪 ", false, [&](const PetShareView &s) { called << s; });
        QTRY_COMPARE_WITH_TIMEOUT(created.count(), 1, 20000);
        QCOMPARE(called.size(), 1);
        QCOMPARE(f->backend.requests().last().json(),
                 (QJsonObject{{"display_pet_name", "咪咪"}, {"hide_pet_name", false}}));
        const PetShareView share = created.first().first().value<PetShareView>();
        // No cover comes back. The photo URL is built from the share id and the file name under
        // the shares media path, each percent-encoded, so spaces become %20.
        QVERIFY(share.coverUrl.isEmpty());
        QVERIFY(share.petPhotoUrl.toString(QUrl::FullyEncoded).endsWith("/digital-pet/api/v1/shares/s%201/media/my%20photo.png"));

        // This reply has no share_url and carries status Ready; it fails with a message in the
        // invalidResponse form.
        f->backend.script("POST", "/api/v1/pets/p1/shares",
                          FakeBackend::Reply::envelope(QJsonObject{{"share_id", "s1"}, {"status", "Ready"}}));
        QSignalSpy failed(&*service, &PetApiService::operationFailed);
        service->createPetShare("p1", "x", false, [&](const PetShareView &s) { called << s; });
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
        QCOMPARE(failed.first().at(1).value<AppError>().message, QString("宠物分享响应缺少必要字段"));

        f->backend.script("GET", "/api/v1/shares/s1", FakeBackend::Reply::envelope(QJsonObject{{"share_id", "s1"}}));
        QSignalSpy fetched(&*service, &PetApiService::petShareFetched);
        // The share id is trimmed, and the share is fetched without an authorization header.
        service->fetchPetShare(" s1 ");
        QTRY_COMPARE_WITH_TIMEOUT(fetched.count(), 1, 20000);
        QVERIFY(!f->backend.requests().last().hasHeader("authorization"));
        // A blank pet id fails at once and leaves no interactive work running.
        service->createPetShare("  ", "x", false);
        QCOMPARE(service->lastError().message, QString("宠物 ID 不能为空"));
        QVERIFY(!service->interactiveBusy());
    }

private:
    // The heap directories made in init; cleanup deletes them after the service is gone.
    QList<QTemporaryDir *> dirs;
};

QTEST_GUILESS_MAIN(TestPetApiService)
#include "tst_pet_api_service.moc"
