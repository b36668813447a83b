/*
 * Checks how the backend record types read and write JSON: PetInfo's defaults, its lenient reading
 * of each field read back through the meta-object, and a round trip through toJson. The token,
 * recognition, avatar-start, share, pet-list and cold-start records are read from crafted objects
 * that mix wrong types, nested and top-level copies of keys and entries that are not objects, and
 * the named types must be known to the meta-type system.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaProperty>
#include <QTest>

#include <media/PetInfo.h>
#include <services/BackendRecords.h>

namespace {

// Input that is not a JSON object yields an empty object.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class TestBackendRecords : public QObject
{
    Q_OBJECT

private slots:
    void petDefaultWritesAllSeventeenKeys()
    {
        // An empty object reads as the default PetInfo.
        const PetInfo pet = PetInfo::fromJson({});
        QCOMPARE(pet, PetInfo{});
        const QJsonObject json = pet.toJson();
        const QStringList expected{"pet_id", "user_id", "pet_name", "birthday", "gender", "species",
                                   "personality", "owner_call", "pet_photo_url", "status", "profile_status",
                                   "avatar_status", "version", "create_time", "update_time", "videos", "keyframes"};
        // All seventeen keys are written even for a default pet, with nothing extra.
        QCOMPARE(json.size(), 17);
        for (const QString &key : expected)
            QVERIFY2(json.contains(key), qPrintable(key));
        QCOMPARE(json.value("videos").toObject(), QJsonObject{});
        // pet_name is written as a string, so the "x" default would only show if it were not.
        QCOMPARE(json.value("pet_name").toString(QStringLiteral("x")), QString());
        // Two properties more than written keys: custom and resourceDirectory, which toJson leaves
        // out.
        QCOMPARE(PetInfo::staticMetaObject.propertyCount(), 19);
    }

    void petLenientReading_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("expected");
        // A numeric string reads as 0 for status yet as 2 for version.
        QTest::newRow("status as string") << QByteArray(R"({"status":"2"})") << "status" << QVariant(0);
        QTest::newRow("version as string") << QByteArray(R"({"version":"2"})") << "version" << QVariant(qint64(2));
        // Status takes only whole numbers within int range; 2.5 and 3000000000 both read as 0.
        QTest::newRow("status fraction") << QByteArray(R"({"status":2.5})") << "status" << QVariant(0);
        QTest::newRow("status out of range") << QByteArray(R"({"status":3000000000})") << "status" << QVariant(0);
        // Birthday rounds fractions (2.5 reads as 3), takes true as 1, and reads out-of-range
        // numbers and words as 0.
        QTest::newRow("birthday fraction rounds") << QByteArray(R"({"birthday":2.5})") << "birthday" << QVariant(qint64(3));
        QTest::newRow("birthday true") << QByteArray(R"({"birthday":true})") << "birthday" << QVariant(qint64(1));
        QTest::newRow("birthday huge") << QByteArray(R"({"birthday":1e300})") << "birthday" << QVariant(qint64(0));
        QTest::newRow("birthday word") << QByteArray(R"({"birthday":"soon"})") << "birthday" << QVariant(qint64(0));
        // A numeric id is not turned into a string.
        QTest::newRow("id as number") << QByteArray(R"({"pet_id":42})") << "id" << QVariant(QString());
        QTest::newRow("name keeps blanks") << QByteArray(R"({"pet_name":"  Mi  "})") << "name" << QVariant(QString("  Mi  "));
        // custom is true only for a JSON boolean true; 1 and "true" read as false.
        QTest::newRow("custom 1") << QByteArray(R"({"custom":1})") << "custom" << QVariant(false);
        QTest::newRow("custom string") << QByteArray(R"({"custom":"true"})") << "custom" << QVariant(false);
        QTest::newRow("custom true") << QByteArray(R"({"custom":true})") << "custom" << QVariant(true);
        QTest::newRow("resource directory") << QByteArray(R"({"resource_directory":"/x"})") << "resourceDirectory"
                                            << QVariant(QString("/x"));
    }

    void petLenientReading()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, property);
        QFETCH(QVariant, expected);
        const PetInfo pet = PetInfo::fromJson(QJsonDocument::fromJson(json).object());
        const QMetaObject &meta = PetInfo::staticMetaObject;
        // The property is found by its name on the gadget, so rows name properties, not JSON keys.
        const QVariant value = meta.property(meta.indexOfProperty(property.toLatin1())).readOnGadget(&pet);
        QCOMPARE(value, expected);
    }

    void petObjectsAndRoundTrip()
    {
        // Numbers given as strings, a padded status word and unknown video keys, all in one
        // record.
        const QJsonObject source = parse(R"({"pet_id":"p1","user_id":"u","pet_name":"Mi","birthday":1700000000123,
            "update_time":"1700000000456","status":3,"avatar_status":" Success ","custom":true,
            "resource_directory":"d","videos":{"Unknown_9":{"odd":1}},"keyframes":[1,2]})");
        const PetInfo pet = PetInfo::fromJson(source);
        // videos keeps an unknown entry exactly as given.
        QCOMPARE(pet.videos, parse(R"({"Unknown_9":{"odd":1}})"));
        // An array of plain numbers reads as empty keyframes.
        QVERIFY(pet.keyframes.isEmpty());
        QCOMPARE(pet.birthday, 1700000000123LL);
        QCOMPARE(pet.updateTime, 1700000000456LL);
        const QJsonObject written = pet.toJson();
        QVERIFY(!written.contains("custom") && !written.contains("resource_directory"));
        // status is written back as a number.
        QVERIFY(written.value("status").isDouble());
        PetInfo back = PetInfo::fromJson(written);
        QVERIFY(back.resourceDirectory.isEmpty() && !back.custom);
        // The two fields toJson leaves out are copied over so the rest can be compared whole.
        back.resourceDirectory = pet.resourceDirectory;
        back.custom = pet.custom;
        QCOMPARE(back, pet);
    }

    void tokenPair()
    {
        // Tokens of only blanks do not make a valid pair.
        QVERIFY(!TokenPair::fromJson(parse(R"({"access_token":"  ","refresh_token":" "})")).isValid());
        const TokenPair pair = TokenPair::fromJson(parse(R"({"access_token":"a","refresh_token":"r",
            "access_token_expires_at":"1700000000","refresh_token_expires_at":0})"));
        QVERIFY(pair.isValid());
        QCOMPARE(pair.accessTokenExpiresAt, 1700000000LL);
        // A missing refresh token makes the pair invalid.
        QVERIFY(!TokenPair::fromJson(parse(R"({"access_token":"a"})")).isValid());
    }

    void recognitionReadsNestedResultOnly()
    {
        // Detected fields are read only from the nested recognize_result object, never from the
        // top level.
        const RecognitionResult top = RecognitionResult::fromJson(
            parse(R"({"scene":"supported","image_key":"k","detected_type":"cat","detected_breed_name":"x"})"));
        QCOMPARE(top.scene, QString("supported"));
        QCOMPARE(top.imageKey, QString("k"));
        QVERIFY(top.detectedType.isEmpty() && top.detectedBreedName.isEmpty());
        const RecognitionResult nested = RecognitionResult::fromJson(
            parse(R"({"recognize_result":{"detected_type":"dog","detected_breed_name":"柴犬"}})"));
        QCOMPARE(nested.detectedType, QString("dog"));
        QCOMPARE(nested.detectedBreedName, QString("柴犬"));
    }

    void avatarStartAndShare()
    {
        const AvatarStartResult start = AvatarStartResult::fromJson(
            parse(R"({"avatar_generation_id":"g","estimated_time":"60","pet_id":"p"})"));
        // A numeric string for estimated_time reads as 0.
        QCOMPARE(start.estimatedTime, 0);
        QCOMPARE(start.generationId, QString("g"));
        const PetShareView share = PetShareView::fromJson(parse(R"({"share_id":"s","status":"ready",
            "cover_file_name":"c.png","pet_photo_file_name":"p.png","video_file_name":"v.mp4","share_url":"u","pet_name":"n"})"));
        QCOMPARE(share.status, QString("ready"));
        // Cover and photo URLs stay empty; the file names are not used to fill them.
        QVERIFY(share.coverUrl.isEmpty() && share.petPhotoUrl.isEmpty());
        QCOMPARE(share.videoFileName, QString("v.mp4"));
    }

    void petListSkipsNonObjects()
    {
        // The string and null entries are skipped, keeping only the object.
        const PetListResult list = PetListResult::fromJson(parse(R"({"pets":["x",null,{"pet_id":"a"}]})"));
        QCOMPARE(list.pets.size(), 1);
        QCOMPARE(list.pets.first().id, QString("a"));
        QCOMPARE(list.capacity.used, 0);
        // Without a capacity object, the maximum count is 0.
        QCOMPARE(list.capacity.maximumCount(), 0);
        const PetListResult withCapacity =
            PetListResult::fromJson(parse(R"({"capacity":{"used":1,"max":3,"available":2}})"));
        QCOMPARE(withCapacity.capacity.maximumCount(), 3);
        const QMetaObject &meta = PetCapacity::staticMetaObject;
        // max is exposed as a read-only property.
        QVERIFY(!meta.property(meta.indexOfProperty("max")).isWritable());
    }

    void coldStartLevels()
    {
        // Splash video comes from onboarding, feedback from the top level, and personalities only
        // from the top level, where the entry 7 is dropped.
        const ColdStartConfig config = ColdStartConfig::fromJson(parse(R"({
            "app_version":{"latest":"1.8.0","display_version":"1.8","min_supported":"1.0","download_url":"d","changelog":"c"},
            "splash_video_url":"top","feedback_url":"f","beta_wecom_qr_url":"q",
            "onboarding":{"splash_video_url":"s","personalities":[{"code":"x"}],"feedback_url":"nested"},
            "feature_flags":{"a":true},"personalities":[{"code":"calm","name":"安静","sort_order":2},7]})"));
        QCOMPARE(config.latestVersion, QString("1.8.0"));
        QCOMPARE(config.splashVideoUrl, QString("s"));
        QCOMPARE(config.feedbackUrl, QString("f"));
        QCOMPARE(config.betaWecomQrUrl, QString("q"));
        QCOMPARE(config.featureFlags.value("a").toBool(), true);
        QCOMPARE(config.personalities.size(), 1);
        QCOMPARE(config.personalities.first().sortOrder, 2);
        const ColdStartConfig nestedOnly =
            ColdStartConfig::fromJson(parse(R"({"onboarding":{"personalities":[{"code":"x"}]}})"));
        // Personalities given only under onboarding are not read.
        QVERIFY(nestedOnly.personalities.isEmpty());
    }

    void metaTypesRegistered()
    {
        // Each name must resolve to a registered meta-type.
        for (const char *name : {"TokenPair", "PetListResult", "PetInfo", "PetShareView", "RecognitionResult"})
            QVERIFY2(QMetaType::fromName(name).isValid(), name);
    }
};

QTEST_GUILESS_MAIN(TestBackendRecords)
#include "tst_backend_records.moc"
