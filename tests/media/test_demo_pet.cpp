// The built-in demo pet: every clip the program can ask for is there, and clips that follow one
// another (or loop) join without a jump of the pet's silhouette.

#include <domain/animation/TargetV5GraphFactory.h>
#include <media/ClipVocabulary.h>
#include <media/DefaultPetDirectory.h>
#include <media/PetFrameHitTest.h>
#include <media/PetMediaController.h>

#include <QCoreApplication>
#include <QHash>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int Side = 64; // the alpha half, scaled down

QString demoDirectory()
{
    return pawsel::defaultPetDirectory(QCoreApplication::applicationDirPath(), pawsel::builtInResourceRoot(), true);
}

// Decodes the alpha half of every frame of some clips, as Side x Side grey levels, with one
// ffmpeg process per clip running side by side.
QHash<QString, QList<QByteArray>> decodeMattes(const QStringList &clips, int side = Side)
{
    std::vector<std::unique_ptr<QProcess>> decoders;
    for (const QString &clip : clips) {
        PetMediaController media;
        auto ffmpeg = std::make_unique<QProcess>();
        if (media.loadPackage(demoDirectory(), clip)) {
            ffmpeg->start(QStringLiteral("ffmpeg"),
                          {"-loglevel", "error", "-nostdin", "-threads", "1", "-i",
                           media.primarySource().toLocalFile(), "-vf",
                           QStringLiteral("crop=iw/2:ih:iw/2:0,scale=%1:%1,format=gray").arg(side), "-f", "rawvideo",
                           "-"});
        }
        decoders.push_back(std::move(ffmpeg));
    }
    QHash<QString, QList<QByteArray>> mattes;
    for (size_t c = 0; c < decoders.size(); ++c) {
        QProcess &ffmpeg = *decoders[c];
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
            continue;
        const QByteArray bytes = ffmpeg.readAllStandardOutput();
        QList<QByteArray> &frames = mattes[clips[qsizetype(c)]];
        const qsizetype size = qsizetype(side) * side;
        for (qsizetype at = 0; at + size <= bytes.size(); at += size)
            frames.append(bytes.mid(at, size));
    }
    return mattes;
}

// Mean absolute difference of two mattes.
double distance(const QByteArray &a, const QByteArray &b)
{
    qint64 sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        sum += std::abs(int(uchar(a[i])) - int(uchar(b[i])));
    return double(sum) / double(a.size());
}

// The largest change from one frame to the next inside a clip.
double largestStep(const QList<QByteArray> &frames)
{
    double step = 0;
    for (qsizetype i = 1; i < frames.size(); ++i)
        step = std::max(step, distance(frames[i - 1], frames[i]));
    return step;
}

} // namespace

class DemoPetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!demoDirectory().isEmpty(), "the demo pet package was not generated");
        QStringList clips;
        for (const auto &[from, to] : joins())
            clips << from << to;
        clips.removeDuplicates();
        m_mattes = decodeMattes(clips);
    }

    void everyRequestedClipIsThere()
    {
        PetMediaController media;
        const QStringList available = media.availableAnimationClips(demoDirectory());
        // The states of the built-in behaviour graph...
        QStringList wanted;
        for (const auto &state : pawsel::domain::animation::TargetV5GraphFactory::create().states)
            wanted << state.clip;
        // ...and the clips the toys, window perch, skills, wellness and home ask for by name.
        wanted << "Interaction_1_catch_frisbee" << "Interaction_1_wave_paw" << "Interaction_2_handshake"
               << "Interaction_4_window_look" << "Interaction_5_window_reach" << "Health_1_exit"
               << "Health_2_enter" << "Health_3_bend" << "Health_4_stretch_loop" << "Health_5_stand_up"
               << "Feed_1_eat_back" << "Daily_1_eat_back" << "Daily_2_sleep_in_bed" << "mouse_follow"
               << "Walk_1_right" << "Walk_1_right_start" << "Walk_1_right_end";
        for (const QString &clip : std::as_const(wanted)) {
            QVERIFY2(media.loadPackage(demoDirectory(), clip), qPrintable(clip + ": " + media.lastError()));
            const QString canonical = pawsel::canonicalAnimationName(clip);
            QVERIFY2(available.contains(canonical.isEmpty() ? clip : canonical), qPrintable(clip));
        }
        // Left walks are refused by design and not shipped.
        for (const char *clip : {"Base_2_L", "Connect_4_L", "Connect_5_L"})
            QVERIFY(!media.loadPackage(demoDirectory(), clip));
        QVERIFY(media.packageSupportsWalk(demoDirectory()));
    }

    void clipsJoin_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        for (const auto &[from, to] : joins())
            QTest::addRow("%s to %s", qPrintable(from), qPrintable(to)) << from << to;
    }

    void clipsJoin()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        const QList<QByteArray> a = m_mattes.value(from);
        const QList<QByteArray> b = m_mattes.value(to);
        QVERIFY(a.size() > 1 && b.size() > 1);
        // A join may move the pet as much as the clips themselves do from frame to frame, not more.
        const double allowed = 1.5 * std::max(largestStep(a), largestStep(b)) + 1.0;
        const double jump = distance(a.last(), b.first());
        QVERIFY2(jump <= allowed, qPrintable(QStringLiteral("jump %1, allowed %2").arg(jump).arg(allowed)));
    }

    // Every frame of every clip keeps the pet's whole silhouette inside the frame: the alpha
    // half has a transparent margin at each edge (checked at full size).
    void silhouettesStayInsideTheFrame()
    {
        constexpr int Full = 256;
        constexpr int Margin = 3;     // pixels at each edge
        constexpr int Transparent = 16; // largest alpha counted as transparent (compression noise)
        QFile file(demoDirectory() + "/videos.json");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject videos = QJsonDocument::fromJson(file.readAll()).object().value("videos").toObject();
        QStringList clips;
        for (auto it = videos.constBegin(); it != videos.constEnd(); ++it)
            if (it.value().toObject().contains("mixed"))
                clips << it.key();
        QVERIFY(clips.size() >= 25);
        const auto mattes = decodeMattes(clips, Full);
        QStringList cut;
        for (const QString &clip : std::as_const(clips)) {
            const QList<QByteArray> frames = mattes.value(clip);
            QVERIFY2(!frames.isEmpty(), qPrintable(clip));
            int framesCut = 0;
            for (const QByteArray &frame : frames) {
                bool touches = false;
                for (int a = 0; a < Full && !touches; ++a) {
                    for (int m = 0; m < Margin && !touches; ++m) {
                        const int edges[4] = {uchar(frame[m * Full + a]), uchar(frame[(Full - 1 - m) * Full + a]),
                                              uchar(frame[a * Full + m]), uchar(frame[a * Full + Full - 1 - m])};
                        touches = *std::max_element(std::begin(edges), std::end(edges)) > Transparent;
                    }
                }
                framesCut += touches ? 1 : 0;
            }
            if (framesCut > 0)
                cut << QStringLiteral("%1 (%2 of %3 frames)").arg(clip).arg(framesCut).arg(frames.size());
        }
        QVERIFY2(cut.isEmpty(), qPrintable("cut off at an edge: " + cut.join(", ")));
    }

    void gazeAtlas()
    {
        PetMediaController media;
        QVERIFY(media.loadPackage(demoDirectory(), "mouse_follow"));
        const QImage atlas(media.mouseAtlasSource().toLocalFile());
        QVERIFY(!atlas.isNull() && atlas.hasAlphaChannel());
        // 16 x 8 square cells, no remainder.
        const int cell = atlas.width() / 16;
        QCOMPARE(atlas.size(), QSize(16 * cell, 8 * cell));
        const QSizeF window(100, 100);
        for (int k = 0; k < 128; ++k) {
            // The pet sits in every cell: its body takes clicks, the corner above its tail does not.
            QVERIFY2(PetFrameHitTest::atlasOpaqueAt(atlas, k, 16, 8, QPointF(50, 70), window), qPrintable(QString::number(k)));
            QVERIFY2(!PetFrameHitTest::atlasOpaqueAt(atlas, k, 16, 8, QPointF(3, 3), window), qPrintable(QString::number(k)));
        }
        // The gaze starts from and returns to the sitting loop: its cells show the same silhouette,
        // but for a slight turn of the head.
        const QList<QByteArray> sitting = m_mattes.value("Standby_1");
        QVERIFY(sitting.size() > 1);
        for (int k : {1, 31, 60, 90}) {
            const QImage shape = atlas.copy((k % 16) * cell, (k / 16) * cell, cell, cell)
                                     .scaled(Side, Side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                     .convertToFormat(QImage::Format_ARGB32);
            QByteArray matte(Side * Side, '\0');
            for (int y = 0; y < Side; ++y)
                for (int x = 0; x < Side; ++x)
                    matte[y * Side + x] = char(qAlpha(shape.pixel(x, y)));
            const double allowed = std::max(1.5 * largestStep(sitting) + 1.0, 4.0);
            const double jump = distance(sitting.first(), matte);
            QVERIFY2(jump <= allowed, qPrintable(QStringLiteral("cell %1: jump %2, allowed %3").arg(k).arg(jump).arg(allowed)));
        }
        // Cells 1, 31, 60 and 90 look down, left, up and right: they are not all alike.
        QVERIFY(atlas.copy(cell, 0, cell, cell) != atlas.copy(12 * cell, 3 * cell, cell, cell));
    }

private:
    static QList<std::pair<QString, QString>> joins()
    {
        QList<std::pair<QString, QString>> pairs;
        // Loops run into themselves.
        for (const char *loop : {"Standby_1", "Standby_2", "Standby_3", "Base_3", "Base_2_R", "Pick_up_2",
                                 "Health_4_stretch_loop", "Daily_2_sleep_in_bed"})
            pairs.append(std::pair<QString, QString>(loop, loop));
        // The chains of the behaviour graph and of the activities.
        const char *const chains[][2] = {
            {"Base_1", "Standby_2"},      {"Connect_3", "Base_1"},
            {"Connect_6", "Base_1"},
            {"Standby_2", "Connect_1"},   {"Connect_1", "Standby_1"},
            {"Standby_1", "Connect_2"},   {"Connect_2", "Standby_3"},
            {"Standby_3", "Connect_8"},   {"Connect_8", "Base_3"},
            {"Base_3", "Connect_7"},      {"Connect_7", "Connect_3"},
            {"Connect_3", "Connect_1"},   {"Connect_3", "Standby_2"},
            {"Standby_1", "Connect_6"},   {"Connect_6", "Standby_2"},
            {"Standby_3", "Base_5"},      {"Base_5", "Connect_3"},
            {"Standby_1", "Base_4"},      {"Base_4", "Standby_1"},
            {"Standby_2", "Interaction_3_approach"}, {"Interaction_3_approach", "Standby_2"},
            {"Standby_2", "Connect_5_R"}, {"Connect_5_R", "Base_2_R"},
            {"Base_2_R", "Connect_4_R"},  {"Connect_4_R", "Standby_2"},
            {"Pick_up_2", "Pick_up_3"},   {"Pick_up_3", "Standby_2"},
            {"Standby_2", "Health_1_exit"}, {"Health_2_enter", "Standby_2"},
            {"Standby_2", "Health_3_bend"}, {"Health_3_bend", "Health_4_stretch_loop"},
            {"Health_4_stretch_loop", "Health_5_stand_up"}, {"Health_5_stand_up", "Standby_2"},
        };
        for (const auto &[from, to] : chains)
            pairs.append(std::pair<QString, QString>(from, to));
        return pairs;
    }

    QHash<QString, QList<QByteArray>> m_mattes;
};

QTEST_GUILESS_MAIN(DemoPetTest)
#include "test_demo_pet.moc"
