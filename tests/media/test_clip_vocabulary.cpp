/*
 * Tests the clip vocabulary functions, which map package animation keys onto a closed set of
 * canonical clip names and look clips up in a package's videos object. canonicalAnimationName
 * trims the key, ignores case and underscores, accepts aliases only as whole keys, and otherwise
 * takes the canonical name found earliest inside the key. findAnimation and declaredAnimationClips
 * build on that mapping. The tests also check that no normalised canonical name contains another,
 * and how string track values are sorted into mixed, alpha and rgb by file name.
 */
#include <media/ClipVocabulary.h>

#include <QJsonDocument>
#include <QtTest>

using namespace pawsel;

class ClipVocabularyTest : public QObject
{
    Q_OBJECT

private slots:
    void canonicalName_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        // Blanks are trimmed and case is ignored before matching.
        QTest::newRow("blanks around") << "  Standby_1 " << "Standby_1";
        QTest::newRow("upper case") << "STANDBY_1" << "Standby_1";
        // The alias standby1sit, which is Standby_1_sit without underscores, maps to its clip.
        QTest::newRow("alias") << "standby1sit" << "Standby_1";
        QTest::newRow("walk alias") << "Walk_1_right" << "Base_2_R";
        // Each alias matches only as a whole key, so the start and end spellings, which contain
        // the plain walk alias, reach their own clips.
        QTest::newRow("walk start alias exact") << "Walk_1_right_start" << "Connect_5_R";
        QTest::newRow("walk end alias exact") << "Walk_1_right_end" << "Connect_4_R";
        // Extra characters after an alias stop the match: aliases are never looked for inside a
        // key.
        QTest::newRow("no partial alias") << "walk1rightstartx" << "";
        QTest::newRow("left walk alias") << "base2lwalk" << "Base_2_L";
        // Without an alias, a key that contains a canonical name maps to that name, here despite a
        // suffix.
        QTest::newRow("contains walk") << "Base_2_R_v2" << "Base_2_R";
        // Connect_10 contains connect1, so it maps to Connect_1.
        QTest::newRow("contains connect1") << "Connect_10" << "Connect_1";
        QTest::newRow("contains standby1") << "Standby_12" << "Standby_1";
        // Both base2r and base2l occur; the one that starts earlier in the key wins.
        QTest::newRow("earlier wins") << "base2r_base2l" << "Base_2_R";
        QTest::newRow("atlas folder") << "mouse_follow_atlas" << "mouse_follow";
        QTest::newRow("handshake v2") << "Interaction_2_handshake_v2" << "Interaction_2_handshake";
        // Names outside the canonical set give an empty result.
        QTest::newRow("health not canonical") << "Health_1_exit" << "";
        QTest::newRow("wave paw not canonical") << "Interaction_1_wave_paw" << "";
        QTest::newRow("bed not canonical") << "Daily_2_sleep_in_bed" << "";
        // Connect_4 and Base_2 exist only with a side letter.
        QTest::newRow("no side letter connect") << "Connect_4" << "";
        QTest::newRow("no side letter base") << "Base_2" << "";
        QTest::newRow("empty") << "" << "";
        // Only outer blanks are trimmed; an inner blank or hyphens stop a match.
        QTest::newRow("inner blank stays") << "Standby 1" << "";
        QTest::newRow("hyphens stay") << "Base-2-R" << "";
    }
    void canonicalName()
    {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QCOMPARE(canonicalAnimationName(key), expected);
    }

    // Every alias, in an older package spelling (any case, "_" anywhere), reaches its clip.
    void aliases_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        // Each pair holds an older package spelling and the canonical clip it must reach.
        const std::pair<const char *, const char *> rows[] = {
            {"Standby_1_sit", "Standby_1"},
            {"Standby_2_Stand", "Standby_2"},
            {"standby_3_lay", "Standby_3"},
            {"Base_1_greet", "Base_1"},
            {"base_2_r_walk", "Base_2_R"},
            {"Walk_1_Right", "Base_2_R"},
            {"walk_1_right_START", "Connect_5_R"},
            {"Walk_1_right_end", "Connect_4_R"},
            {"Base_2_L_walk", "Base_2_L"},
            {"Base_3_sleep", "Base_3"},
            {"Base_4_groom", "Base_4"},
            {"Base_4_shake", "Base_4"},
            {"Base_5_roll_over", "Base_5"},
            {"Connect_1_sit_down", "Connect_1"},
            {"Connect_2_lay_down", "Connect_2"},
            {"Connect_3_stand_up", "Connect_3"},
            {"Connect_4_R_turn_side2front", "Connect_4_R"},
            {"Connect_4_L_turn_side2front", "Connect_4_L"},
            {"Connect_5_R_turn_front2side", "Connect_5_R"},
            {"Connect_5_L_turn_front2side", "Connect_5_L"},
            {"Connect_6_sit_stand", "Connect_6"},
            {"Connect_7_wake_up", "Connect_7"},
            {"Connect_8_fall_asleep", "Connect_8"},
            {"Pick_up_2_midair", "Pick_up_2"},
            {"Pick_up_3_land", "Pick_up_3"},
            {"Interaction_1_catch_frisbee", "Interaction_1_catch_frisbee"},
            {"Mouse_Follow", "mouse_follow"},
        };
        // The package spelling doubles as the row name.
        for (const auto &[key, expected] : rows)
            QTest::newRow(key) << QString::fromLatin1(key) << QString::fromLatin1(expected);
    }
    void aliases()
    {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QCOMPARE(canonicalAnimationName(key), expected);
        // The package key is found under that clip, and the clip under the package key.
        const QJsonObject videos{{key, QJsonObject{{"mixed", "m.mp4"}}}};
        // Looking up by the canonical name must report the package key as the declared key.
        QCOMPARE(pawsel::findAnimation(videos, expected).declaredKey, key);
        QCOMPARE(pawsel::declaredAnimationClips(videos), QStringList{expected});
    }

    void vocabularyIsClosed()
    {
        const QStringList names = canonicalAnimationNames();
        // The vocabulary holds 25 names, and canonicalAnimationName maps each to itself.
        QCOMPARE(names.size(), 25);
        for (const QString &name : names)
            QCOMPARE(canonicalAnimationName(name), name);
        // No normalised canonical form contains another one, so containment order only
        // decides between two different names inside one key.
        for (const QString &a : names)
            for (const QString &b : names)
                if (a != b)
                    QVERIFY2(!normalizedAnimationName(a).contains(normalizedAnimationName(b)),
                             qPrintable(a + " contains " + b));
    }

    void findAnimation_data()
    {
        QTest::addColumn<QByteArray>("videos");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("declared");
        QTest::addColumn<QByteArray>("tracks");
        // A canonical key in the package beats a key equal to the one asked for: base2rwalk finds
        // Base_2_R and its a.mp4.
        QTest::newRow("canonical before exact")
            << QByteArray(R"({"base2rwalk":{"mixed":"b.mp4"},"Base_2_R":{"mixed":"a.mp4"}})")
            << "base2rwalk" << "Base_2_R" << QByteArray(R"({"mixed":"a.mp4"})");
        // Non-canonical keys match exactly, ignoring case, and the package's own spelling is
        // reported.
        QTest::newRow("exact ignoring case")
            << QByteArray(R"({"health_1_exit":{"mixed":"h.mp4"}})") << "Health_1_exit"
            << "health_1_exit" << QByteArray(R"({"mixed":"h.mp4"})");
        // A non-canonical key with a suffix is not found, because containment applies only to
        // canonical names.
        QTest::newRow("non-canonical needs exact")
            << QByteArray(R"({"Health_1_Exit_v2":{"mixed":"h.mp4"}})") << "Health_1_exit" << ""
            << QByteArray("{}");
        // The key asked for is trimmed before matching.
        QTest::newRow("trimmed key") << QByteArray(R"({"Feed_1_eat_back":{"mixed":"f.mp4"}})")
                                     << "  Feed_1_eat_back " << "Feed_1_eat_back"
                                     << QByteArray(R"({"mixed":"f.mp4"})");
        // A string value becomes a one-track object, and the file name sets its kind: a name
        // containing mixed, in any case, gives the mixed track.
        QTest::newRow("string mixed") << QByteArray(R"({"Base_1":"clips/cat_walk_MIXED.mp4"})")
                                      << "Base_1" << "Base_1"
                                      << QByteArray(R"({"mixed":"clips/cat_walk_MIXED.mp4"})");
        // alpha in the file name gives the alpha track.
        QTest::newRow("string alpha") << QByteArray(R"({"Base_1":"a/alpha.webm"})") << "Base_1"
                                      << "Base_1" << QByteArray(R"({"alpha":"a/alpha.webm"})");
        // Only the file name counts, so mixed in the folder name is ignored and the file is taken
        // as rgb.
        QTest::newRow("string rgb, folder name ignored")
            << QByteArray(R"({"Base_1":"mixed/b.mp4"})") << "Base_1" << "Base_1"
            << QByteArray(R"({"rgb":"mixed/b.mp4"})");
        // A value that is neither an object nor a string is still found under its key but gives no
        // tracks.
        QTest::newRow("number") << QByteArray(R"({"Base_1":5})") << "Base_1" << "Base_1"
                                << QByteArray("{}");
        QTest::newRow("alias key in package") << QByteArray(R"({"Walk_1_right":{"mixed":"w.mp4"}})")
                                              << "Base_2_R" << "Walk_1_right"
                                              << QByteArray(R"({"mixed":"w.mp4"})");
        // No key matches, so both the declared key and the tracks are empty.
        QTest::newRow("nothing") << QByteArray(R"({"Base_1":{}})") << "Base_3" << ""
                                 << QByteArray("{}");
    }
    void findAnimation()
    {
        QFETCH(QByteArray, videos);
        QFETCH(QString, key);
        QFETCH(QString, declared);
        QFETCH(QByteArray, tracks);
        const AnimationMatch match =
            pawsel::findAnimation(QJsonDocument::fromJson(videos).object(), key);
        QCOMPARE(match.declaredKey, declared);
        QCOMPARE(match.tracks, QJsonDocument::fromJson(tracks).object());
    }

    void declaredClips()
    {
        // QJsonObject keeps keys sorted, so " Custom " with its leading blank comes first and
        // Base_2_R comes before Walk_1_right.
        const QJsonObject videos = QJsonDocument::fromJson(
            R"({"Walk_1_right":{},"Base_2_R":{},"Health_3_bend":{}," Custom ":{},"zz":1})").object();
        // Keys follow that order, trimmed, with the canonical name used where one exists.
        // Walk_1_right maps to Base_2_R, which is already listed, so it is dropped; Health_3_bend
        // and the non-object zz are kept as they are.
        QCOMPARE(declaredAnimationClips(videos),
                 (QStringList{"Custom", "Base_2_R", "Health_3_bend", "zz"}));
    }
};

QTEST_GUILESS_MAIN(ClipVocabularyTest)
#include "test_clip_vocabulary.moc"
