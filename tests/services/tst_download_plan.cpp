/*
 * Tests how PetParityRules turns a PetInfo into an ordered list of downloads. It covers which
 * tracks and keyframes are required and which appear only in the full set, how identical remotes
 * merge, and how unusable names drop out. It also covers the desktop toy checks and
 * PetResourceStore::manifestForPet. Each test builds its input through record(), reads relative
 * paths back through paths(), and compares the plan against fixed expectations, field by field
 * where it matters. manifest() from the fixtures turns the same input into a manifest, to show how
 * the plan rules carry into manifest validity.
 */
#include "ResourceStoreFixtures.h"

#include <QtTest>

#include <services/PetParityRules.h>

using namespace storefixtures;

namespace {

// Builds a minimal pet owned by u1 with avatar status success, so only the videos, keyframes and
// id vary between tests; that status matters for canShowDesktopToy and manifestForPet.
PetInfo record(const QJsonObject &videos, const QJsonObject &keyframes = {}, const QString &id = QStringLiteral("p1"))
{
    PetInfo info;
    info.id = id;
    info.userId = QStringLiteral("u1");
    info.avatarStatus = QStringLiteral("success");
    info.videos = videos;
    info.keyframes = keyframes;
    return info;
}

// Keeps plan order, so a QCOMPARE on the result also checks the order of the downloads.
QStringList paths(const QList<PetResourceDownload> &plan)
{
    QStringList result;
    for (const PetResourceDownload &d : plan)
        result << d.relativePath;
    return result;
}

} // namespace

class DownloadPlanTest : public QObject
{
    Q_OBJECT

private slots:
    void tracksLandInTheirFoldersInTrackOrder()
    {
        // QJsonObject iterates its keys in sorted order, so Alpha_2 is visited before Standby_1;
        // the order of tracks inside Standby_1's JSON does not decide the plan.
        const PetInfo info = record({{"Standby_1", QJsonObject{{"mixed", "s/m.mp4"}, {"rgb", "s/r.mp4"}, {"alpha", "s/a.mp4"},
                                                              {"image", "s/i.png"}, {"other", "s/o.mp4"}}},
                                     {"Alpha_2", QJsonObject{{"rgb", "t/r2.mp4"}}}});
        const QList<PetResourceDownload> plan = PetParityRules::resourceDownloads(info, false);
        // The plan is ordered by track across all clips: first rgb (Alpha_2's r2, then Standby_1's
        // r), then alpha, then mixed, then the image track, which is filed under keyframe. The
        // unknown other track gets no download at all.
        QCOMPARE(paths(plan), (QStringList{"p1/rgb/r2.mp4", "p1/rgb/r.mp4", "p1/alpha/a.mp4", "p1/mixed/m.mp4",
                                           "p1/keyframe/i.png"}));
        QCOMPARE(plan.at(1).remoteFileName, QStringLiteral("s/r.mp4"));
        QCOMPARE(plan.at(1).logicalKeys, QStringList{"videos/Standby_1/rgb"});
        // A video file must reach 10240 bytes, while the image needs only 1 byte; every entry
        // starts with zero attempts.
        QCOMPARE(plan.at(3).minimumSize, 10240);
        QCOMPARE(plan.at(4).minimumSize, 1);
        QCOMPARE(plan.at(4).logicalKeys, QStringList{"videos/Standby_1/image"});
        QCOMPARE(plan.at(0).attempts, 0);
    }

    void plainClipFolderFollowsItsName_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("path");
        // A bare string clip goes to the mixed folder when its file name contains mixed in any
        // letter case, and to rgb otherwise. Either way its logical key names the rgb track and it
        // takes the video minimum size.
        QTest::newRow("mixed any case") << "x/Standby_MIXED.mp4" << "p1/mixed/Standby_MIXED.mp4";
        QTest::newRow("plain") << "x/standby.mp4" << "p1/rgb/standby.mp4";
        QTest::newRow("mixed alpha") << "x/s_mixed_alpha.mp4" << "p1/mixed/s_mixed_alpha.mp4";
    }
    void plainClipFolderFollowsItsName()
    {
        QFETCH(QString, remote);
        QFETCH(QString, path);
        const QList<PetResourceDownload> plan = PetParityRules::resourceDownloads(record({{"Standby_1", remote}}), false);
        QCOMPARE(plan.size(), 1);
        QCOMPARE(plan.at(0).relativePath, path);
        QCOMPARE(plan.at(0).logicalKeys, QStringList{"videos/Standby_1/rgb"});
        QCOMPARE(plan.at(0).minimumSize, 10240);
    }

    void requiredAndFullSets()
    {
        const QJsonObject tracks{{"rgb", "c/r.mp4"}, {"mixed", "c/m.mp4"}};
        PetInfo info = record({{"Standby_1", QJsonObject{{"rgb", "s/r1.mp4"}}},
                               {"Daily_2_sleep_in_bed", QJsonObject{{"rgb", "d/r.mp4"}, {"mixed", "d/m.mp4"}}},
                               {"Feed_1_eat_back", QJsonObject{{"rgb", "f/r.mp4"}, {"mixed", "f/m.mp4"}}},
                               {"health_4_STRETCH_loop", QJsonObject{{"rgb", "h/r.mp4"}}},
                               {"Walk_1_right_start", QJsonObject{{"rgb", "w/r.mp4"}}}},
                              {{"stretch", "k/stretch.png"}, {"Stretch", "k/Stretch2.png"}, {"window_perch", "k/wp.png"},
                               {"sit", "k/sit.png"}});
        // Without the full flag, only Standby_1 and the keyframes Stretch and sit are fetched.
        // Keyframe keys compare case-sensitively, so stretch and Stretch are separate entries.
        QCOMPARE(paths(PetParityRules::resourceDownloads(info, false)),
                 (QStringList{"p1/rgb/r1.mp4", "p1/keyframe/Stretch2.png", "p1/keyframe/sit.png"}));
        // The full set lists the required entries first and then the rest. Daily and Feed both
        // name r.mp4 from different remotes, so two entries share p1/rgb/r.mp4, while the health
        // and Walk clips stay out even here.
        QCOMPARE(paths(PetParityRules::resourceDownloads(info, true)),
                 (QStringList{"p1/rgb/r1.mp4", "p1/rgb/r.mp4", "p1/rgb/r.mp4", "p1/mixed/m.mp4",
                              "p1/keyframe/Stretch2.png", "p1/keyframe/sit.png", "p1/keyframe/stretch.png",
                              "p1/keyframe/wp.png"}));
        // The key is matched after trimming and regardless of letter case.
        QVERIFY(PetParityRules::isOptionalVideoKey(QStringLiteral(" Walk_1_Right_End ")));
        QVERIFY(!PetParityRules::isOptionalVideoKey(QStringLiteral("Standby_1")));
    }

    void sharedFilesMergeKeys()
    {
        const PetInfo info = record({{"A", QJsonObject{{"rgb", "s/x.mp4"}}},
                                     {"B", QJsonObject{{"rgb", "s/x.mp4"}, {"alpha", "s/x.mp4"}}},
                                     {"C", QJsonObject{{"rgb", "t/x.mp4"}}}});
        const QList<PetResourceDownload> plan = PetParityRules::resourceDownloads(info, false);
        // A's rgb and B's rgb share one remote and one folder, so they become one download that
        // carries both logical keys. B's alpha uses the same remote but a different folder, and
        // C's rgb shares the path but not the remote.
        QCOMPARE(plan.size(), 3);
        QCOMPARE(plan.at(0).logicalKeys, (QStringList{"videos/A/rgb", "videos/B/rgb"}));
        QCOMPARE(plan.at(1).relativePath, plan.at(0).relativePath);   // same file name, other remote
        QCOMPARE(plan.at(2).relativePath, QStringLiteral("p1/alpha/x.mp4"));
        // The two remotes behind one path make the manifest invalid.
        QVERIFY(!manifest(info).isValid());
    }

    void unusableNamesAreLeftOut()
    {
        const PetInfo info = record({{"A", QJsonObject{{"rgb", "s/.."}, {"alpha", "s/a\\..\\b.mp4"}, {"mixed", "s/C:m.mp4"}}},
                                     {"B", "dir/"}, {"C", "ok/c.mp4"}});
        // A bare .., a backslash path containing .., a drive-style name and a remote ending in a
        // slash each yield no download, so only C survives.
        QCOMPARE(paths(PetParityRules::resourceDownloads(info, true)), QStringList{"p1/rgb/c.mp4"});
        // The schema refuses such names, so no manifest gets a single download.
        const PetResourceManifest m = manifest(info);
        QVERIFY(m.downloads.isEmpty());
        QVERIFY(!m.isValid());
    }

    void petSegments()
    {
        // A pet id of a single dot is percent-encoded to %2E rather than used as a folder name,
        // and an id that is blank after trimming yields an empty plan.
        QCOMPARE(PetParityRules::resourceDownloads(record({{"A", "a.mp4"}}, {}, QStringLiteral(".")), false).at(0).relativePath,
                 QStringLiteral("%2E/rgb/a.mp4"));
        QVERIFY(PetParityRules::resourceDownloads(record({{"A", "a.mp4"}}, {}, QStringLiteral("  ")), false).isEmpty());
    }

    void desktopToy()
    {
        // The mixed file name is trimmed, and species " Cat " matches cat after trimming and
        // ignoring letter case.
        PetInfo cat = record({{"interaction_1_WAVE_paw", QJsonObject{{"mixed", " m.mp4 "}}}});
        cat.species = QStringLiteral(" Cat ");
        QVERIFY(PetParityRules::hasCompleteDesktopToyVideos(cat));
        // Showing the toy also needs the boolean argument to be true and the avatar status to be
        // success; priority is not enough.
        QVERIFY(PetParityRules::canShowDesktopToy(cat, true));
        QVERIFY(!PetParityRules::canShowDesktopToy(cat, false));
        cat.avatarStatus = QStringLiteral("priority");
        QVERIFY(!PetParityRules::canShowDesktopToy(cat, true));
        PetInfo blank = record({{"Interaction_1_wave_paw", QJsonObject{{"mixed", "  "}}}});
        blank.species = QStringLiteral("cat");
        QVERIFY(!PetParityRules::hasCompleteDesktopToyVideos(blank));
        PetInfo dog = cat;
        dog.species = QStringLiteral("dog");
        QVERIFY(!PetParityRules::hasCompleteDesktopToyVideos(dog));
    }

    void manifestForPet()
    {
        // The input fields carry stray spaces and upper case, to show that the manifest trims the
        // ids and lower-cases the status; the video is given as an absolute address.
        PetInfo info = record({{"Standby_1", "https://cdn/x/s1.mp4"}}, {{"sit", "k/sit.png"}});
        info.id = QStringLiteral(" p1 ");
        info.userId = QStringLiteral("u1 ");
        info.avatarStatus = QStringLiteral(" SUCCESS ");
        const PetResourceManifest m = PetResourceStore::manifestForPet(info, QStringLiteral(" u1"), false);
        QVERIFY(m.isValid());
        QCOMPARE(m.petId, QStringLiteral("p1"));
        QCOMPARE(m.userId, QStringLiteral("u1"));
        QCOMPARE(m.avatarStatus, QStringLiteral("success"));
        QCOMPARE(m.petJson.value("pet_id").toString(), QStringLiteral("p1"));
        QCOMPARE(m.petJson.value("avatar_status").toString(), QStringLiteral("success"));
        // The stored pet JSON keeps only the last path segment of each remote, while the download
        // entry keeps the full address.
        QCOMPARE(m.petJson.value("videos").toObject(), (QJsonObject{{"Standby_1", "s1.mp4"}}));
        QCOMPARE(m.petJson.value("keyframes").toObject(), (QJsonObject{{"sit", "sit.png"}}));
        QCOMPARE(m.downloads.at(0).remoteFileName, QStringLiteral("https://cdn/x/s1.mp4"));

        // For another user the ids and the status are still normalised, but no downloads or pet
        // JSON are produced and the manifest is invalid; a blank user id leaves the pet JSON empty
        // in the same way.
        const PetResourceManifest other = PetResourceStore::manifestForPet(info, QStringLiteral("u2"), false);
        QCOMPARE(other.petId, QStringLiteral("p1"));
        QCOMPARE(other.avatarStatus, QStringLiteral("success"));
        QVERIFY(other.downloads.isEmpty());
        QVERIFY(other.petJson.isEmpty());
        QVERIFY(!other.isValid());
        QVERIFY(PetResourceStore::manifestForPet(info, QStringLiteral(" "), false).petJson.isEmpty());
    }
};

QTEST_GUILESS_MAIN(DownloadPlanTest)
#include "tst_download_plan.moc"
