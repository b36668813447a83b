/*
 * Unit tests for AppSettings, run against a temporary folder that holds a data root and a separate
 * legacy root for the older client's files. makeSettings gives each instance a fixed clock of
 * 1234, so the saved updated_at_unix_ms is predictable, and init wipes both roots before every
 * test function. The tests cover the per-user storage segment, setter clamping and signal
 * emission, the exact bytes save writes, how load reads, migrates and rewrites keys, and the older
 * client's activity and last-pet files. They also plant damaged entries with the fixtures helpers;
 * these must fail the load with a user-facing refusal and be left unchanged.
 */
#include <foundation/AppSettings.h>

#include "StateFileFixtures.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using fixtures::BadInput;

namespace {

// One spy per signal of the settings, to see which were emitted and how often.
class SignalLog
{
public:
    // Starts at methodOffset, so only AppSettings' own signals get a spy and QObject's inherited
    // ones are left out. Each spy is built from the QMetaMethod, so no signal needs to be named by
    // hand.
    explicit SignalLog(AppSettings *settings)
    {
        const QMetaObject *meta = settings->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal)
                m_spies.emplace_back(QString::fromLatin1(method.name()),
                                     std::make_unique<QSignalSpy>(settings, method));
        }
    }
    // Returns the names of signals emitted at least once, in meta-object order.
    QStringList emitted() const
    {
        QStringList result;
        for (const auto &[name, spy] : m_spies) {
            if (!spy->isEmpty())
                result.append(name);
        }
        return result;
    }
    // Returns -1 for a name that is not a signal, so a misspelled name cannot pass as "never
    // emitted".
    int count(const QString &name) const
    {
        for (const auto &[signalName, spy] : m_spies) {
            if (signalName == name)
                return int(spy->size());
        }
        return -1;
    }

private:
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> m_spies;
};

// Gives an empty object when the file is missing or does not hold a JSON object.
QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(fixtures::readFile(path)).object();
}

} // namespace

class TestAppSettings : public QObject
{
    Q_OBJECT

private:
    // Created once for the whole test object. init empties its data and legacy subfolders, so the
    // folder itself outlives each test function.
    QTemporaryDir m_dir;
    QString dataRoot() const { return m_dir.filePath(QStringLiteral("data")); }
    QString legacyRoot() const { return m_dir.filePath(QStringLiteral("legacy")); }
    // The user id is set before the clock. The fixed clock makes every save write
    // updated_at_unix_ms as 1234.
    std::unique_ptr<AppSettings> makeSettings(const QString &userId = QString())
    {
        auto settings = std::make_unique<AppSettings>(dataRoot(), legacyRoot());
        settings->setUserId(userId);
        settings->setClock([] { return qint64(1234); });
        return settings;
    }
    // The layout that canonicalFilePath must produce, as storageSegment checks; the other tests
    // use it to place or read files.
    QString settingsPath(const QString &segment) const
    {
        return dataRoot() + QStringLiteral("/qt_client/users/") + segment + QStringLiteral("/settings.json");
    }
    // Where the older client's files live: a per-user folder under qv_pet in the legacy root.
    QString legacyFile(const QString &segment, const QString &name) const
    {
        return legacyRoot() + QStringLiteral("/qv_pet/") + segment + QLatin1Char('/') + name;
    }

private slots:
    // Runs before every test function, so files from one test never reach the next.
    void init()
    {
        QDir(dataRoot()).removeRecursively();
        QDir(legacyRoot()).removeRecursively();
    }

    // Rows that pin down the segment rules. A blank id is the guest. "." and ".." are
    // percent-encoded whole, so they cannot name the current or parent folder, while "..." and
    // dots inside a name stay as they are. Each UTF-8 byte of other text is encoded, so one
    // Chinese character becomes three %XX groups. Unreserved characters pass through unchanged.
    void storageSegment_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("segment");
        QTest::newRow("guest") << QString() << "guest";
        QTest::newRow("blank id is the guest") << "   " << "guest";
        QTest::newRow("one dot") << "." << "%2E";
        QTest::newRow("two dots") << ".." << "%2E%2E";
        QTest::newRow("dot inside") << "a.b" << "a.b";
        QTest::newRow("chinese") << QString::fromUtf8("张三") << "%E5%BC%A0%E4%B8%89";
        QTest::newRow("slash and space") << "a/b c" << "a%2Fb%20c";
        QTest::newRow("unreserved") << "A-z_0~9" << "A-z_0~9";
        QTest::newRow("three dots stay") << "..." << "...";
    }
    // The settings file path and the compatibility folder must both be built from the same
    // segment.
    void storageSegment()
    {
        QFETCH(QString, userId);
        QFETCH(QString, segment);
        auto settings = makeSettings(userId);
        QCOMPARE(settings->storageUserSegment(), segment);
        QCOMPARE(settings->canonicalFilePath(), settingsPath(segment));
        QCOMPARE(settings->compatibilityDirectoryPath(), legacyRoot() + QStringLiteral("/qv_pet/") + segment);
    }

    // Parsed values 0 to 3 are startup, hourly, daily and weekly. Input is trimmed and matched
    // without regard to case, and anything unlisted or empty normalizes to "startup".
    void frequencyTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("parsed"); // -1: no value
        QTest::addColumn<QString>("normalized");
        QTest::newRow("startup") << "startup" << 0 << "startup";
        QTest::newRow("hourly") << "hourly" << 1 << "hourly";
        QTest::newRow("daily with blanks") << "  Daily " << 2 << "daily";
        QTest::newRow("WEEKLY") << "WEEKLY " << 3 << "weekly";
        QTest::newRow("unlisted") << "monthly" << -1 << "startup";
        QTest::newRow("empty") << "" << -1 << "startup";
    }
    // The free parser, the normalizer and the setter must all agree on the same text.
    void frequencyTexts()
    {
        QFETCH(QString, text);
        QFETCH(int, parsed);
        QFETCH(QString, normalized);
        const auto value = parseAutoWallpaperFrequency(text);
        QCOMPARE(value.has_value() ? int(*value) : -1, parsed);
        QCOMPARE(normalizeAutoWallpaperFrequency(text), normalized);
        auto settings = makeSettings();
        settings->setAutoWallpaperFrequency(text);
        QCOMPARE(settings->autoWallpaperFrequency(), normalized);
    }

    // Scale is clamped to 0..1: NaN becomes 0 and +infinity becomes 1. A value fuzzily equal to
    // the stored one, such as 0.5 against 0.5000000000001, is ignored: the old value stays and no
    // signal fires. 1e-13 against 0 still counts as a change, because zero is treated as equal
    // only to zero.
    void petScaleClampAndFuzzyCompare_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("stored");
        QTest::addColumn<bool>("emits");
        QTest::newRow("above one") << 0.5 << 3.0 << 1.0 << true;
        QTest::newRow("negative") << 0.5 << -0.2 << 0.0 << true;
        QTest::newRow("nan") << 0.5 << std::numeric_limits<double>::quiet_NaN() << 0.0 << true;
        QTest::newRow("infinite") << 0.5 << std::numeric_limits<double>::infinity() << 1.0 << true;
        QTest::newRow("fuzzy equal") << 0.5000000000001 << 0.5 << 0.5000000000001 << false;
        QTest::newRow("zero is only equal to zero") << 1e-13 << 0.0 << 0.0 << true;
        QTest::newRow("same") << 0.5 << 0.5 << 0.5 << false;
    }
    // The first setPetScale call runs before the spy exists, so only the change under test is
    // counted.
    void petScaleClampAndFuzzyCompare()
    {
        QFETCH(double, start);
        QFETCH(double, value);
        QFETCH(double, stored);
        QFETCH(bool, emits);
        auto settings = makeSettings();
        settings->setPetScale(start);
        QSignalSpy spy(settings.get(), &AppSettings::petScaleChanged);
        settings->setPetScale(value);
        QCOMPARE(settings->petScale(), stored);
        QCOMPARE(spy.size(), emits ? 1 : 0);
    }

    // Only 1800, 3600, 7200 and 10800 are accepted. 900 is ignored, and 3600 is already the
    // default, so neither call emits.
    void wellnessSetters()
    {
        auto settings = makeSettings();
        QSignalSpy edited(settings.get(), &AppSettings::wellnessEdited);
        QSignalSpy frequency(settings.get(), &AppSettings::wellnessFrequencySecondsChanged);

        settings->setWellnessFrequencySeconds(900); // not an option
        settings->setWellnessFrequencySeconds(3600); // unchanged
        QCOMPARE(frequency.size(), 0);
        QCOMPARE(edited.size(), 0);

        settings->setWellnessFrequencySeconds(7200);
        QCOMPARE(settings->wellnessFrequencySeconds(), 7200);
        QCOMPARE(edited.size(), 1);
        // wellnessEdited carries the previous value. The frequency goes out as a double in
        // minutes, so the old 3600 s arrives as 60.0 and the old enabled flag as true.
        QCOMPARE(edited.at(0).at(0).value<QVariant>().typeId(), QMetaType::Double);
        QCOMPARE(edited.at(0).at(0).value<QVariant>().toDouble(), 60.0);

        settings->setWellnessEnabled(false);
        QCOMPARE(edited.size(), 2);
        QCOMPARE(edited.at(1).at(0).value<QVariant>().typeId(), QMetaType::Bool);
        QCOMPARE(edited.at(1).at(0).value<QVariant>().toBool(), true);

        QCOMPARE(settings->wellnessFrequencyOptions(), (QVariantList{1800, 3600, 7200, 10800}));
    }

    // The mode starts unknown, so the first set to 0 notifies both mode and walk even though the
    // value reads 0 before and after. desktopWalkEnabled and the mode move together. -5 maps to 1,
    // which is already stored, so it does not notify.
    void activityModeSignals()
    {
        auto settings = makeSettings();
        QSignalSpy mode(settings.get(), &AppSettings::activityModeNumChanged);
        QSignalSpy walk(settings.get(), &AppSettings::desktopWalkEnabledChanged);
        settings->setActivityModeNum(0); // unknown before: notifies although the value stays 0
        QCOMPARE(mode.size(), 1);
        QCOMPARE(walk.size(), 1);
        settings->setActivityModeNum(0);
        QCOMPARE(mode.size(), 1);
        QVERIFY(settings->setProperty("desktopWalkEnabled", true));
        QCOMPARE(settings->activityModeNum(), 1);
        QCOMPARE(mode.size(), 2);
        QCOMPARE(walk.size(), 2);
        settings->setActivityModeNum(-5); // any non-zero value is 1
        QCOMPARE(settings->activityModeNum(), 1);
        QCOMPARE(mode.size(), 2);
    }

    // Selecting a pet id trims it and clears the built-in flag, while selecting the built-in pet
    // keeps the id.
    void otherSetters()
    {
        auto settings = makeSettings();
        settings->setBuiltinPetSelected(true);
        QSignalSpy builtin(settings.get(), &AppSettings::builtinPetSelectedChanged);
        QSignalSpy selected(settings.get(), &AppSettings::selectedPetIdChanged);
        settings->setSelectedPetId(QStringLiteral("  pet-1 "));
        QCOMPARE(settings->selectedPetId(), QStringLiteral("pet-1"));
        QCOMPARE(settings->builtinPetSelected(), false);
        QCOMPARE(builtin.size(), 1);
        QCOMPARE(selected.size(), 1);
        settings->setBuiltinPetSelected(true); // selecting the built-in pet keeps the id
        QCOMPARE(settings->selectedPetId(), QStringLiteral("pet-1"));

        QSignalSpy position(settings.get(), &AppSettings::petPositionChanged);
        // A non-finite point is refused and leaves no position. A second point that differs from
        // the first only by 1e-13 in each coordinate counts as the same, so only one position
        // signal is seen.
        settings->setPetPosition(QPointF(std::numeric_limits<double>::infinity(), 1));
        QVERIFY(!settings->hasPetPosition());
        settings->setPetPosition(QPointF(0, 10));
        settings->setPetPosition(QPointF(1e-13, 10.0000000000001));
        QCOMPARE(position.size(), 1);
        QVERIFY(settings->hasPetPosition());

        // Indexes below -1 clamp to -1, and negative timestamps clamp to 0.
        settings->setAutoWallpaperIndex(-7);
        QCOMPARE(settings->autoWallpaperIndex(), -1);
        settings->setLastAutoWallpaperAt(-5);
        QCOMPARE(settings->lastAutoWallpaperAt(), 0);

        QSignalSpy user(settings.get(), &AppSettings::userIdChanged);
        // The id is trimmed, so " u" and "u" are the same user and only the first call notifies.
        settings->setUserId(QStringLiteral(" u "));
        settings->setUserId(QStringLiteral("u"));
        QCOMPARE(user.size(), 1);
        QCOMPARE(settings->effectiveUserId(), QStringLiteral("u"));
    }

    // Keys come out compact and in alphabetical order. Mode 1 writes both activity_mode and
    // desktop_walk_enabled, and -3 is written as an integer. Saving lifts migration_version to 3
    // with one signal. The legacy activity file gets only mode, time and user, and last_pet.json
    // gets the bare id rather than JSON.
    void saveWritesExactBytes()
    {
        auto settings = makeSettings(QStringLiteral("u1"));
        settings->setStartupAtLogin(true);
        settings->setWellnessEnabled(false);
        settings->setWellnessFrequencySeconds(7200);
        settings->setPetScale(0.75);
        settings->setPetVisible(false);
        settings->setActivityModeNum(1);
        settings->setPetPosition(QPointF(12.5, -3));
        settings->setSelectedPetId(QStringLiteral("p1"));
        settings->setPendingPetSelectionId(QStringLiteral("p2"));
        settings->setAutoWallpaperEnabled(true);
        settings->setAutoWallpaperFrequency(QStringLiteral("daily"));
        settings->setCurrentWallpaperSource(QStringLiteral("s"));
        settings->setLastAutoWallpaperAt(1700000000000);
        settings->setAutoWallpaperIndex(2);
        // Created after the setters, so only the version change made by save is counted.
        QSignalSpy version(settings.get(), &AppSettings::migrationVersionChanged);

        QVERIFY2(settings->save(), qPrintable(settings->lastError()));
        QCOMPARE(fixtures::readFile(settingsPath(QStringLiteral("u1"))),
                 QByteArray("{\"activity_mode\":true,\"auto_wallpaper_enabled\":true,\"auto_wallpaper_frequency\":"
                            "\"daily\",\"auto_wallpaper_index\":2,\"builtin_pet_selected\":false,"
                            "\"current_wallpaper_source\":\"s\",\"desktop_walk_enabled\":true,"
                            "\"last_auto_wallpaper_at\":1700000000000,\"migration_version\":3,"
                            "\"pending_pet_selection_id\":\"p2\",\"pet_position_x\":12.5,\"pet_position_y\":-3,"
                            "\"pet_scale\":0.75,\"pet_visible\":false,\"selected_pet_id\":\"p1\","
                            "\"startup_at_login\":true,\"updated_at_unix_ms\":1234,\"user_id\":\"u1\","
                            "\"wellness_enabled\":false,\"wellness_frequency_seconds\":7200}"));
        QCOMPARE(fixtures::readFile(legacyFile(QStringLiteral("u1"), QStringLiteral("pet_activity_config.json"))),
                 QByteArray("{\"activity_mode\":true,\"updated_at_unix_ms\":1234,\"user_id\":\"u1\"}"));
        QCOMPARE(fixtures::readFile(legacyFile(QStringLiteral("u1"), QStringLiteral("last_pet.json"))),
                 QByteArray("p1"));
        QCOMPARE(settings->migrationVersion(), 3);
        QCOMPARE(version.size(), 1);

        // What was saved loads back the same.
        auto again = makeSettings(QStringLiteral("u1"));
        // A second instance for the same user must load back what was saved, including the
        // 1700000000000 timestamp, which needs 64 bits.
        QVERIFY2(again->load(), qPrintable(again->lastError()));
        QCOMPARE(again->wellnessFrequencySeconds(), 7200);
        QCOMPARE(again->petScale(), 0.75);
        QCOMPARE(again->petPosition(), QPointF(12.5, -3));
        QCOMPARE(again->activityModeNum(), 1);
        QCOMPARE(again->autoWallpaperFrequency(), QStringLiteral("daily"));
        QCOMPARE(again->lastAutoWallpaperAt(), qint64(1700000000000));
        QCOMPARE(again->selectedPetId(), QStringLiteral("p1"));
    }

    // While the mode is unknown, neither activity_mode nor desktop_walk_enabled is written,
    // migration_version stays 0 and no legacy activity file is created. last_pet.json is still
    // written, holding the empty id. The expected bytes also record the defaults, such as scale
    // 0.5, wellness 3600 s and index -1.
    void saveBeforeModeIsKnown()
    {
        auto settings = makeSettings();
        QVERIFY(settings->save());
        QCOMPARE(fixtures::readFile(settingsPath(QStringLiteral("guest"))),
                 QByteArray("{\"auto_wallpaper_enabled\":false,\"auto_wallpaper_frequency\":\"startup\","
                            "\"auto_wallpaper_index\":-1,\"builtin_pet_selected\":false,"
                            "\"current_wallpaper_source\":\"\",\"last_auto_wallpaper_at\":0,\"migration_version\":0,"
                            "\"pending_pet_selection_id\":\"\",\"pet_scale\":0.5,\"pet_visible\":true,"
                            "\"selected_pet_id\":\"\",\"startup_at_login\":false,\"updated_at_unix_ms\":1234,"
                            "\"user_id\":\"guest\",\"wellness_enabled\":true,\"wellness_frequency_seconds\":3600}"));
        QVERIFY(!QFile::exists(legacyFile(QStringLiteral("guest"), QStringLiteral("pet_activity_config.json"))));
        QVERIFY(QFile::exists(legacyFile(QStringLiteral("guest"), QStringLiteral("last_pet.json"))));
    }

    // Each file ends with desktop_walk_enabled, so the mode is known and only the key under test
    // varies.
    void loadReadsKeys_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("expected");
        const QByteArray walk = ",\"desktop_walk_enabled\":false}";
        auto row = [&](const char *name, const QByteArray &body, const char *property, const QVariant &expected) {
            QTest::newRow(name) << QByteArray("{\"user_id\":\"u1\"" + body + walk) << QString::fromLatin1(property)
                                << expected;
        };
        // Minutes are converted: 120 becomes 7200 s. 45 minutes gives 2700 s, which is not an
        // option, so it falls back to 3600, as does 600 s.
        row("minutes 120", ",\"wellness_frequency_minutes\":120", "wellnessFrequencySeconds", 7200);
        row("minutes 45", ",\"wellness_frequency_minutes\":45", "wellnessFrequencySeconds", 3600);
        row("seconds 600", ",\"wellness_frequency_seconds\":600", "wellnessFrequencySeconds", 3600);
        // A seconds key wins over minutes when it is a number. A string "7200" is ignored, so 30
        // minutes gives 1800. 1e300 does not fit an int and falls back to 3600.
        row("seconds win over minutes", ",\"wellness_frequency_minutes\":30,\"wellness_frequency_seconds\":10800",
            "wellnessFrequencySeconds", 10800);
        row("seconds as string", ",\"wellness_frequency_minutes\":30,\"wellness_frequency_seconds\":\"7200\"",
            "wellnessFrequencySeconds", 1800);
        row("seconds beyond int", ",\"wellness_frequency_seconds\":1e300", "wellnessFrequencySeconds", 3600);
        // Scale is clamped as in the setter, and a non-numeric scale keeps the 0.5 default. A
        // non-bool visibility keeps true.
        row("scale 3", ",\"pet_scale\":3", "petScale", 1.0);
        row("scale negative", ",\"pet_scale\":-0.2", "petScale", 0.0);
        row("scale string", ",\"pet_scale\":\"big\"", "petScale", 0.5);
        row("visible wrong type", ",\"pet_visible\":0", "petVisible", true);
        row("selected trimmed", ",\"selected_pet_id\":\" p \"", "selectedPetId", QStringLiteral("p"));
        row("frequency normalised", ",\"auto_wallpaper_frequency\":\" Hourly\"", "autoWallpaperFrequency",
            QStringLiteral("hourly"));
        // Both a negative index and one beyond int range, such as 1e12, become -1.
        row("index negative", ",\"auto_wallpaper_index\":-7", "autoWallpaperIndex", -1);
        row("index beyond int", ",\"auto_wallpaper_index\":1e12", "autoWallpaperIndex", -1);
        // A timestamp may be a string of digits. Negative, out-of-range and non-numeric values
        // become 0, and fractions round, so 2.6 becomes 3.
        row("last change as digits", ",\"last_auto_wallpaper_at\":\"123\"", "lastAutoWallpaperAt", qint64(123));
        row("last change negative", ",\"last_auto_wallpaper_at\":-5", "lastAutoWallpaperAt", qint64(0));
        row("last change beyond 64 bits", ",\"last_auto_wallpaper_at\":1e300", "lastAutoWallpaperAt", qint64(0));
        row("last change fraction", ",\"last_auto_wallpaper_at\":2.6", "lastAutoWallpaperAt", qint64(3));
        row("last change not a number", ",\"last_auto_wallpaper_at\":\"soon\"", "lastAutoWallpaperAt", qint64(0));
        row("migration negative", ",\"migration_version\":-4", "migrationVersion", 0);
        // A position needs both keys present: x alone gives no position. In the test, x together
        // with a string y still counts as a stored position.
        row("only x position", ",\"pet_position_x\":5", "hasPetPosition", false);
        row("both positions", ",\"pet_position_x\":5,\"pet_position_y\":\"a\"", "hasPetPosition", true);
    }
    // lastAutoWallpaperAt and autoWallpaperIndex are read through their getters, and the other
    // properties by name through property().
    void loadReadsKeys()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, property);
        QFETCH(QVariant, expected);
        fixtures::writeFile(settingsPath(QStringLiteral("u1")), file);
        auto settings = makeSettings(QStringLiteral("u1"));
        QVERIFY2(settings->load(), qPrintable(settings->lastError()));
        const QString getter = property;
        QVariant actual;
        if (property == QLatin1String("lastAutoWallpaperAt"))
            actual = settings->lastAutoWallpaperAt();
        else if (property == QLatin1String("autoWallpaperIndex"))
            actual = settings->autoWallpaperIndex();
        else
            actual = settings->property(qPrintable(getter));
        QCOMPARE(actual, expected);
    }

    // Rows that make load fail. An empty user id does not match the guest. Another user's id and a
    // non-string id also mismatch. A string walk key, a numeric activity_mode and a num other than
    // 0 or 1 are format errors.
    void loadFailures_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");
        QTest::newRow("guest file with empty user id")
            << QString() << QByteArray("{\"user_id\":\"\"}") << QStringLiteral("设置文件与当前用户不匹配");
        QTest::newRow("another user's file")
            << "u1" << QByteArray("{\"user_id\":\"u2\",\"pet_scale\":1}") << QStringLiteral("设置文件与当前用户不匹配");
        QTest::newRow("user id of wrong type")
            << "u1" << QByteArray("{\"user_id\":7}") << QStringLiteral("设置文件与当前用户不匹配");
        QTest::newRow("walk as string") << "u1" << QByteArray("{\"desktop_walk_enabled\":\"yes\"}")
                                        << QStringLiteral("桌面行走配置格式无效");
        QTest::newRow("activity mode as number")
            << "u1" << QByteArray("{\"activity_mode\":1}") << QStringLiteral("活动模式配置格式无效");
        QTest::newRow("num out of range") << "u1" << QByteArray("{\"num\":2}") << QStringLiteral("活动模式配置格式无效");
    }
    // With an empty user id the file goes to the guest segment, matching storageUserSegment.
    void loadFailures()
    {
        QFETCH(QString, userId);
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        const QString path = userId.isEmpty() ? settingsPath(QStringLiteral("guest")) : settingsPath(userId);
        fixtures::writeFile(path, file);
        auto settings = makeSettings(userId);
        // The mode is preset to 1 to show that a failed load resets it to 0.
        settings->setActivityModeNum(1);
        SignalLog log(settings.get());
        QVERIFY(!settings->load());
        QCOMPARE(settings->lastError(), error);
        // The refusal picks the mismatch or the format text by whether lastError mentions the
        // user, then adds the instruction and the file path.
        QCOMPARE(settings->fileRefusal(),
                 (error.contains(QStringLiteral("用户")) ? QStringLiteral("设置文件与当前用户不匹配") : QStringLiteral("设置文件格式无效"))
                     + QStringLiteral("，请修复或删除该文件后重新启动：") + path);
        QCOMPARE(settings->activityModeNum(), 0);
        // A failed load still notifies every property, and writes nothing.
        QCOMPARE(log.count(QStringLiteral("petScaleChanged")), 1);
        QCOMPARE(log.count(QStringLiteral("migrationVersionChanged")), 1);
        QCOMPARE(log.count(QStringLiteral("userIdChanged")), 0);
        QCOMPARE(fixtures::readFile(path), file);
        QVERIFY(!QFile::exists(legacyFile(settings->storageUserSegment(), QStringLiteral("last_pet.json"))));
    }

    // A file is rewritten only when something must be migrated: a missing user_id, a mode taken
    // from the older num key, or no mode at all. A current file keeps its bytes and
    // migration_version 0.
    void loadRewritesOnlyWhenNeeded_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("rewritten");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("version");
        QTest::newRow("current file") << QByteArray("{\"user_id\":\"u1\",\"desktop_walk_enabled\":true,\"x\":1}")
                                      << false << 1 << 0;
        QTest::newRow("user id missing")
            << QByteArray("{\"desktop_walk_enabled\":false,\"x\":1}") << true << 0 << 3;
        QTest::newRow("older num key") << QByteArray("{\"user_id\":\"u1\",\"num\":1}") << true << 1 << 3;
        QTest::newRow("no mode at all") << QByteArray("{\"user_id\":\"u1\"}") << true << 0 << 3;
    }
    void loadRewritesOnlyWhenNeeded()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, rewritten);
        QFETCH(int, mode);
        QFETCH(int, version);
        const QString path = settingsPath(QStringLiteral("u1"));
        fixtures::writeFile(path, file);
        auto settings = makeSettings(QStringLiteral("u1"));
        QVERIFY2(settings->load(), qPrintable(settings->lastError()));
        QCOMPARE(settings->activityModeNum(), mode);
        QCOMPARE(settings->migrationVersion(), version);
        QCOMPARE(fixtures::readFile(path) != file, rewritten);
        // A rewrite stamps the user id, writes both mode keys from the loaded mode, and drops
        // unknown keys such as x.
        if (rewritten) {
            const QJsonObject written = readJson(path);
            QCOMPARE(written.value(QStringLiteral("user_id")).toString(), QStringLiteral("u1"));
            QCOMPARE(written.value(QStringLiteral("desktop_walk_enabled")).toBool(), mode == 1);
            QCOMPARE(written.value(QStringLiteral("activity_mode")).toBool(), mode == 1);
            QVERIFY(!written.contains(QStringLiteral("x")));
        }
    }

    // With no file anywhere, load succeeds and writes nothing. It still emits 15 distinct signals,
    // so views refresh from the defaults.
    void loadWithoutAnyFile()
    {
        auto settings = makeSettings(QStringLiteral("new"));
        QVERIFY(!settings->hasStoredSettings());
        SignalLog log(settings.get());
        QVERIFY(settings->load());
        QVERIFY(settings->lastError().isEmpty());
        QVERIFY(!QFile::exists(settings->canonicalFilePath()));
        QCOMPARE(log.emitted().size(), 15);
    }

    // The older client's files.

    void compatActivityFile_data()
    {
        // An empty settings column means no settings file is written. An activity file without
        // user_id is accepted for any user, and it overrides an older num key in the settings
        // file. A settings file that already has the walk key keeps the activity file from being
        // read at all, so a damaged one is ignored there.
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QByteArray>("settings"); // empty: no settings file
        QTest::addColumn<QByteArray>("activity");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("mode");
        QTest::newRow("num 1 alone") << "u1" << QByteArray() << QByteArray("{\"num\":1}") << true << QString() << 1;
        QTest::newRow("without user id for anybody") << "u9" << QByteArray() << QByteArray("{\"activity_mode\":true}")
                                                     << true << QString() << 1;
        QTest::newRow("activity file wins over older keys")
            << "u1" << QByteArray("{\"user_id\":\"u1\",\"num\":0}") << QByteArray("{\"activity_mode\":true}") << true
            << QString() << 1;
        QTest::newRow("walk key wins, damaged file ignored")
            << "u1" << QByteArray("{\"user_id\":\"u1\",\"desktop_walk_enabled\":false}") << QByteArray("{damaged")
            << true << QString() << 0;
        QTest::newRow("another user") << "u1" << QByteArray() << QByteArray("{\"user_id\":\"u2\",\"num\":1}") << false
                                      << QStringLiteral("活动模式配置与当前用户不匹配") << 0;
        QTest::newRow("unusable keys") << "u1" << QByteArray() << QByteArray("{\"activity_mode\":\"on\"}") << false
                                       << QStringLiteral("活动模式配置格式无效") << 0;
        QTest::newRow("no keys") << "u1" << QByteArray() << QByteArray("{\"user_id\":\"u1\"}") << true << QString()
                                 << 0;
    }
    // The activity file is always planted in the legacy folder of the row's user.
    void compatActivityFile()
    {
        QFETCH(QString, userId);
        QFETCH(QByteArray, settings);
        QFETCH(QByteArray, activity);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QFETCH(int, mode);
        if (!settings.isEmpty())
            fixtures::writeFile(settingsPath(userId), settings);
        const QString activityPath = legacyFile(userId, QStringLiteral("pet_activity_config.json"));
        fixtures::writeFile(activityPath, activity);

        auto store = makeSettings(userId);
        QCOMPARE(store->load(), ok);
        QCOMPARE(store->lastError(), error);
        QCOMPARE(store->activityModeNum(), mode);
        // On failure the legacy file must keep its bytes, and the refusal names that file rather
        // than the settings file.
        if (!ok) {
            // The user hears which file and what to do, in the program's language.
            QCOMPARE(store->fileRefusal(), (error.contains(QStringLiteral("用户")) ? QStringLiteral("活动模式配置文件与当前用户不匹配")
                                                                                  : QStringLiteral("活动模式配置文件格式无效"))
                                               + QStringLiteral("，请修复或删除该文件后重新启动：") + activityPath);
            QCOMPARE(fixtures::readFile(activityPath), activity);
            return;
        }
        QVERIFY(store->fileRefusal().isEmpty());
        // The "no keys" row imports nothing, so no settings file may appear.
        if (settings.isEmpty() && activity.contains("mode") == false && activity.contains("num") == false) {
            QVERIFY(!QFile::exists(settingsPath(userId))); // nothing imported, nothing written
            return;
        }
        // A settings file that already has the walk key stays byte-identical. Otherwise the
        // imported mode is written with migration_version 3.
        if (settings.contains("desktop_walk_enabled")) {
            QCOMPARE(fixtures::readFile(settingsPath(userId)), settings); // nothing to rewrite
        } else {
            const QJsonObject written = readJson(settingsPath(userId));
            QCOMPARE(written.value(QStringLiteral("desktop_walk_enabled")).toBool(), mode == 1);
            QCOMPARE(written.value(QStringLiteral("migration_version")).toInt(), 3);
        }
        // The next save replaces the older client's file with the current mode.
        QVERIFY(store->save());
        // After a save the legacy activity file also carries user_id, even when it had none
        // before, as in the u9 row.
        QCOMPARE(readJson(activityPath).value(QStringLiteral("activity_mode")).toBool(), mode == 1);
        QCOMPARE(readJson(activityPath).value(QStringLiteral("user_id")).toString(), userId);
    }

    // last_pet.json overrides the selected id in the settings file. It is trimmed, including CR
    // LF, and read as UTF-8. An empty file clears the id and leaves the built-in flag set.
    void compatLastPet_data()
    {
        QTest::addColumn<QByteArray>("lastPet");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("builtin");
        QTest::newRow("id with blanks and line break") << QByteArray("  pet-7 \r\n") << "pet-7" << false;
        QTest::newRow("empty file clears") << QByteArray() << "" << true;
        QTest::newRow("utf-8 id") << QByteArray("宠物") << QString::fromUtf8("宠物") << false;
    }
    void compatLastPet()
    {
        QFETCH(QByteArray, lastPet);
        QFETCH(QString, selected);
        QFETCH(bool, builtin);
        fixtures::writeFile(settingsPath(QStringLiteral("u1")),
                            "{\"user_id\":\"u1\",\"desktop_walk_enabled\":true,\"selected_pet_id\":\"old\","
                            "\"builtin_pet_selected\":true}");
        fixtures::writeFile(legacyFile(QStringLiteral("u1"), QStringLiteral("last_pet.json")), lastPet);
        auto settings = makeSettings(QStringLiteral("u1"));
        QVERIFY2(settings->load(), qPrintable(settings->lastError()));
        QCOMPARE(settings->selectedPetId(), selected);
        QCOMPARE(settings->builtinPetSelected(), builtin);
        // The id taken from last_pet.json is written back into the settings file during load.
        QCOMPARE(readJson(settingsPath(QStringLiteral("u1"))).value(QStringLiteral("selected_pet_id")).toString(),
                 selected);
    }

    // A guest save mirrors into the legacy guest folder, with user_id written as "guest".
    void guestSaveMirrorsIntoGuestFolder()
    {
        auto settings = makeSettings();
        QVERIFY(settings->load());
        settings->setSelectedPetId(QStringLiteral("p"));
        QVERIFY(settings->save());
        QCOMPARE(readJson(legacyFile(QStringLiteral("guest"), QStringLiteral("pet_activity_config.json")))
                     .value(QStringLiteral("user_id"))
                     .toString(),
                 QStringLiteral("guest"));
        QCOMPARE(fixtures::readFile(legacyFile(QStringLiteral("guest"), QStringLiteral("last_pet.json"))),
                 QByteArray("p"));
    }

    // An empty legacy root falls back to the data root, so qv_pet is placed there.
    void legacyRootDefaultsToDataRoot()
    {
        AppSettings settings(dataRoot(), QString());
        QCOMPARE(settings.legacyDataRoot(), dataRoot());
        QVERIFY(settings.compatibilityDirectoryPath().startsWith(dataRoot() + QStringLiteral("/qv_pet/")));
    }

    // A file where the users folder should be makes the settings folder impossible to create. The
    // save stops there and does not write the legacy activity file, so the settings file is
    // written before it.
    void saveFailuresStopTheSequence()
    {
        // The folder of the settings file is a file: nothing can be created below it.
        fixtures::writeFile(dataRoot() + QStringLiteral("/qt_client/users"), "blocker");
        auto settings = makeSettings(QStringLiteral("u1"));
        settings->setActivityModeNum(1);
        QVERIFY(!settings->save());
        QVERIFY(settings->lastError().startsWith(QStringLiteral("无法创建设置目录：")));
        QVERIFY(settings->lastError().endsWith(QStringLiteral("/qt_client/users/u1")));
        QVERIFY(!QFile::exists(legacyFile(QStringLiteral("u1"), QStringLiteral("pet_activity_config.json"))));

        // The older client's folder cannot be created.
        QDir(dataRoot()).removeRecursively();
        // The data root is clear again, but qv_pet is now a file, so the legacy folder step fails
        // with the same folder text.
        fixtures::writeFile(legacyRoot() + QStringLiteral("/qv_pet"), "blocker");
        QVERIFY(!settings->save());
        QVERIFY(settings->lastError().startsWith(QStringLiteral("无法创建设置目录：")));

        // With the mode unknown no activity file is written, so a save for u2 first fails at the
        // pet selection folder under the blocked qv_pet, with its own text.
        auto unknownMode = makeSettings(QStringLiteral("u2"));
        QVERIFY(!unknownMode->save()); // no activity file to write, the pet folder fails
        QCOMPARE(unknownMode->lastError(), QStringLiteral("无法创建宠物选择目录"));
    }

    // Damaged or unexpected files: the load fails with the reader's text, and nothing that was
    // there is replaced.
    void badSettingsFile_data()
    {
        fixtures::addBadInputRows();
    }
    // The limit is 1 MiB, so the oversized row writes 1,048,576 spaces inside braces, 1,048,578
    // bytes in all. Format failures get the format prefix on lastError, while file-system problems
    // report the reader's reason alone.
    void badSettingsFile()
    {
        QFETCH(int, kind);
        const auto bad = BadInput(kind);
        const QByteArray valid = "{\"user_id\":\"u1\",\"desktop_walk_enabled\":true,\"pet_scale\":1}";
        const QString path = settingsPath(QStringLiteral("u1"));
        fixtures::plant(path, bad, valid, 1024 * 1024);
        const QByteArray before = fixtures::fingerprint(path);

        auto settings = makeSettings(QStringLiteral("u1"));
        // The entry counts as stored settings whatever it is, even a dangling link, folder or
        // FIFO.
        QVERIFY(settings->hasStoredSettings());
        QVERIFY(!settings->load());
        const QString reason = fixtures::readerReason(bad, valid, 1024 * 1024);
        QCOMPARE(settings->lastError(),
                 fixtures::isFormatFailure(bad) ? QStringLiteral("设置文件格式无效：%1").arg(reason) : reason);
        // The user hears what is wrong with which file and what to do, in the program's language.
        const bool link = bad == BadInput::SymlinkToValid || bad == BadInput::DanglingSymlink;
        const QString problem = fixtures::isFormatFailure(bad) ? QStringLiteral("设置文件格式无效")
                                : link                         ? QStringLiteral("设置文件是链接，已拒绝读取")
                                                               : QStringLiteral("设置文件无法读取");
        QCOMPARE(settings->fileRefusal(), problem + QStringLiteral("，请修复或删除该文件后重新启动：") + path);
        // Scale stays at the 0.5 default even where the valid content, reachable through a link,
        // holds 1.
        QCOMPARE(settings->petScale(), 0.5);
        QCOMPARE(fixtures::fingerprint(path), before);

        // Links, folders and FIFOs are never replaced by a save either.
        if (!fixtures::isFormatFailure(bad)) {
            QVERIFY(!settings->save());
            QVERIFY(!settings->lastError().isEmpty());
            QCOMPARE(fixtures::fingerprint(path), before);
        }
    }

    // The older client's files are read with every load, also beside a settings file of the
    // user's (the activity file while that has no walk key): a damaged one fails the load, names
    // itself to the user with what to do, and stays as it is.
    void badCompatFiles_data()
    {
        // Every kind is tried on the activity file and on last_pet.json, once alone and once
        // beside a settings file. That settings file lacks the walk key, so the activity file is
        // still read.
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("settingsFile");
        for (const bool settingsFile : {false, true}) {
            const char *beside = settingsFile ? ", beside a settings file" : "";
            for (BadInput kind : fixtures::allBadInputs()) {
                QTest::addRow("activity, %s%s", fixtures::badInputName(kind), beside)
                    << "pet_activity_config.json" << int(kind) << settingsFile;
                if (kind != BadInput::Oversized)
                    QTest::addRow("last pet, %s%s", fixtures::badInputName(kind), beside)
                        << "last_pet.json" << int(kind) << settingsFile;
            }
            // last_pet.json has a smaller limit than the 1 MiB fixtures row, so kind -1 writes its
            // own 65,537-byte file, one byte over 65,536.
            QTest::addRow("last pet, oversized%s", beside) << "last_pet.json" << -1 << settingsFile;
        }
    }
    // Outcomes: kind -1 fails on size. Format damage to last_pet.json loads fine, because any
    // bytes are an id. Every other row fails, and only activity format failures carry the activity
    // prefix.
    void badCompatFiles()
    {
        QFETCH(QString, file);
        QFETCH(int, kind);
        QFETCH(bool, settingsFile);
        const bool activity = file == QLatin1String("pet_activity_config.json");
        const QString path = legacyFile(QStringLiteral("u1"), file);
        if (settingsFile)
            fixtures::writeFile(settingsPath(QStringLiteral("u1")), "{\"user_id\":\"u1\",\"pet_scale\":1}");
        const QByteArray valid = activity ? QByteArray("{\"activity_mode\":true}") : QByteArray("pet-3");
        if (kind == -1)
            fixtures::writeFile(path, QByteArray(64 * 1024 + 1, 'p'));
        else
            fixtures::plant(path, BadInput(kind), valid, 1024 * 1024);
        const QByteArray before = fixtures::fingerprint(path);

        auto settings = makeSettings(QStringLiteral("u1"));
        const bool loaded = settings->load();
        if (kind == -1) {
            QVERIFY(!loaded);
            QCOMPARE(settings->lastError(), QStringLiteral("File is larger than 65536 bytes"));
        } else if (!activity && fixtures::isFormatFailure(BadInput(kind))) {
            // The last pet file is plain text: any bytes are an id.
            QVERIFY2(loaded, qPrintable(settings->lastError()));
        } else {
            QVERIFY(!loaded);
            const BadInput bad = BadInput(kind);
            const QString reason = fixtures::readerReason(bad, valid, 1024 * 1024);
            QCOMPARE(settings->lastError(), activity && fixtures::isFormatFailure(bad)
                                                ? QStringLiteral("活动模式配置格式无效：%1").arg(reason)
                                                : reason);
            QCOMPARE(settings->activityModeNum(), 0);
        }
        if (loaded) {
            QVERIFY(settings->fileRefusal().isEmpty());
        } else {
            // The refusal is built from the file's label, the problem (format, link or
            // unreadable), the instruction and the path. Kind -1 counts as a format problem.
            const bool link = kind == int(BadInput::SymlinkToValid) || kind == int(BadInput::DanglingSymlink);
            const QString problem = kind == -1 || fixtures::isFormatFailure(BadInput(kind)) ? QStringLiteral("格式无效")
                                    : link ? QStringLiteral("是链接，已拒绝读取")
                                           : QStringLiteral("无法读取");
            QCOMPARE(settings->fileRefusal(), (activity ? QStringLiteral("活动模式配置文件") : QStringLiteral("宠物选择文件"))
                                                  + problem + QStringLiteral("，请修复或删除该文件后重新启动：") + path);
        }
        QCOMPARE(fixtures::fingerprint(path), before);
    }
};

QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_app_settings.moc"
