// The pet's home on the Hoverkin program itself under Xvfb, driven and read from outside through
// the X server (XTest, window grabs) as a user's desktop would: a signed-in user (the session's
// tokens in a private Secret Service, see run-with-keyring.sh) whose pet "p1" comes from the local
// fake backend with the demo package's clips, the home's sleep, eat and wake-up clips among them.
// A click on the bed or the bowl of the panel's room sends the pet home: it sleeps or eats in the
// room while the desktop pet is gone, and comes back to its spot on the desktop when it is clicked
// awake or has eaten. The desktop skill "away" walks the pet off the desktop into its bed, counts
// as the day's practice, and the sleep outlasts a restart of the program; woken, the pet returns
// to the spot it walked off from.
#include "DemoPetBackend.h"
#include "DemoPetProgram.h"
#include "SkillMenuBubbles.h"

#include <PetPictures.h>
#include <ProgramRunSupport.h>
#include <RunLogs.h>
#include <X11Desktop.h>
#include <features/SkillTrainingSession.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <optional>

#ifndef HOVERKIN_PROGRAM
#error "HOVERKIN_PROGRAM must name the program under test"
#endif

using namespace petfixture;
using petpictures::commonPoint;
using petpictures::drawn;
using petpictures::loadedClips;
using programrun::waitFor;

using runlogs::events;

namespace {

// Start-up of an ASan build on a loaded machine is slow; every wait is a bound, not a delay.
constexpr int StartTimeoutMs = 180000;
constexpr int StepTimeoutMs = 60000;
constexpr int PetExtent = 256; // the default pet scale
const QSize PanelSize(960, 640);

// The room covers the 960 x 640 panel at 0.625 of its 1536 x 1024 canvas. The pet at home is
// drawn over the whole image of its piece of furniture: the bed's (about 433, 83, 512 wide and
// high) or the bowl's (0, 128, 512 wide and high). Points on the bed's cushion and on the bowl
// lie below the speech bubble and clear of the page's buttons; the navigation on the left is
// left out of the bowl's area.
const QRect BedImage(420, 70, 540, 540);
const QRect BowlImage(100, 120, 420, 520);
// Pixels of fur that make a pet (the demo pet at home covers several thousand).
constexpr int PetPixels = 1500;
constexpr int StrayPixels = 40;
const QPoint OnBed(689, 380);
const QPoint OnBowl(256, 445);

// The demo pet's fur: a saturated orange that neither the room nor the panel's pages use.
bool fur(QRgb pixel)
{
    return qRed(pixel) >= 215 && qGreen(pixel) >= 120 && qGreen(pixel) <= 205 && qBlue(pixel) <= 115
           && qRed(pixel) - qBlue(pixel) >= 140;
}

int furPixels(const QImage &image, const QRect &area)
{
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += fur(image.pixel(x, y)) ? 1 : 0;
    }
    return count;
}

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

class ProgramHomeTest : public QObject
{
    Q_OBJECT

private:
    X11Desktop m_desktop;
    Scenario m_s;
    QTemporaryDir m_config;
    QString m_caFile;
    QProcess m_program;
    X11Desktop::Window m_pet;
    // The day's practice the program reported: (action key, source) of each learning request.
    QList<QPair<QString, QString>> m_learned;

    QString dataRoot() const { return m_s.data->path(); }

    std::optional<X11Desktop::Window> petWindow() const
    {
        for (const X11Desktop::Window &window : m_desktop.windowsOfProcess(m_program.processId())) {
            if (window.depth == 32 && window.geometry.width() == PetExtent && window.geometry.height() == PetExtent)
                return window;
        }
        return std::nullopt;
    }

    std::optional<X11Desktop::Window> panelWindow() const
    {
        for (const X11Desktop::Window &window : m_desktop.windowsOfProcess(m_program.processId())) {
            if (window.geometry.size() == PanelSize)
                return window;
        }
        return std::nullopt;
    }

    QImage panelPicture() const
    {
        const auto panel = panelWindow();
        return panel ? m_desktop.grab(panel->id) : QImage();
    }

    int furInPanel(const QRect &area) const
    {
        const QImage picture = panelPicture();
        return picture.isNull() ? -1 : furPixels(picture, area);
    }

    // The pet window, mapped and showing the pet.
    bool petShown()
    {
        const auto pet = petWindow();
        if (!pet)
            return false;
        const QImage image = m_desktop.grab(pet->id);
        if (image.isNull() || !drawn(image.pixel(PetExtent / 2, PetExtent * 2 / 3)))
            return false;
        m_pet = *pet;
        return true;
    }

    QString lastClip() const
    {
        const QStringList clips = loadedClips(dataRoot());
        return clips.isEmpty() ? QString() : clips.last();
    }

    bool resting() const { return lastClip().startsWith(QLatin1String("Standby_")); }

    // The skill-away record of the signed-in user, wherever the program keeps its data.
    QString awayRecord() const
    {
        const QString name = QStringLiteral("away_")
                             + QString::fromLatin1(QCryptographicHash::hash(User.toUtf8(), QCryptographicHash::Sha256).toHex())
                             + QStringLiteral(".json");
        QDirIterator it(dataRoot(), {name}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).dir().dirName() == QLatin1String("skills"))
                return path;
        }
        return {};
    }

    // Starts the program on the data root and waits until its panel is up, signed in, with the
    // account's pet selected and the home's clips ready. The pet of a fresh data root arrives in
    // two downloads, its required clips and then its optional ones (the home's among them): the
    // home is ready for good once `downloads` packages are in place and no other one is under way.
    bool startProgram(int downloads)
    {
        const int homesBefore = events(dataRoot(), QStringLiteral("home_resources_changed")).size();
        const auto count = [this](const char *event) { return events(dataRoot(), QLatin1String(event)).size(); };
        m_program.setProcessEnvironment(
            demoprogram::environment(m_caFile, m_s.backend.telemetryUrl(), m_config.path()));
        m_program.setProcessChannelMode(QProcess::ForwardedChannels);
        m_program.start(QStringLiteral(HOVERKIN_PROGRAM), {QStringLiteral("--data-root=") + dataRoot()});
        if (!m_program.waitForStarted())
            return false;
        if (!waitFor([this] { return panelWindow().has_value(); }, StartTimeoutMs, 200))
            return qWarning("the panel did not appear"), false;
        const bool ready = waitFor(
            [&] {
                const QList<QJsonObject> changes = events(dataRoot(), QStringLiteral("home_resources_changed"));
                const int committed = count("resource_sync_committed");
                if (committed < downloads || count("resource_sync_started") > committed + count("resource_sync_failed"))
                    return false;
                return changes.size() > homesBefore && changes.last().value(QStringLiteral("sleep_ready")).toBool()
                       && changes.last().value(QStringLiteral("eat_ready")).toBool();
            },
            StartTimeoutMs, 200);
        return ready || (qWarning("the home's clips did not become ready"), false);
    }

    // The pet on the desktop in a resting loop, and where its window is.
    std::optional<QPoint> restingPet()
    {
        if (!waitFor([this] { return petShown() && resting(); }, StepTimeoutMs, 200))
            return std::nullopt;
        return m_desktop.geometryOf(m_pet.id).topLeft();
    }

    // A point of the panel, in root coordinates, where the pet at home is drawn in a few grabs.
    std::optional<QPoint> petAtHome(const QRect &area)
    {
        const auto panel = panelWindow();
        if (!panel)
            return std::nullopt;
        QList<QImage> images{m_desktop.grab(panel->id)};
        for (int i = 0; i < 2; ++i) {
            QTest::qWait(150);
            images.append(m_desktop.grab(panel->id));
        }
        const auto point = commonPoint(images, fur, area.topLeft(), area.bottomRight());
        if (!point)
            return std::nullopt;
        return m_desktop.geometryOf(panel->id).topLeft() + *point;
    }

    // Clicks the pet at home; true once it wakes. The sleep clip starts over at its end, and the
    // home tests clicks against the latest frame only once the new play-through has shown its
    // first: the click follows right after a first frame, well within the play-through.
    bool wakePetAtHome(const QRect &area)
    {
        const auto count = [this](const char *event) { return events(dataRoot(), QLatin1String(event)).size(); };
        const int wakes = count("home_wake_requested");
        const int requests = count("home_request");
        for (int attempt = 0; attempt < 8; ++attempt) {
            const auto point = petAtHome(area);
            const int frames = count("home_first_frame");
            if (!point || !waitFor([&] { return count("home_first_frame") > frames; }, 15000, 50))
                continue;
            m_desktop.click(*point);
            if (waitFor([&] { return count("home_wake_requested") > wakes; }, 3000, 100))
                return true;
            if (count("home_request") > requests)
                return qWarning("the click on the pet went to its bed"), false;
        }
        return false;
    }

    // The command menu's own window, when the menu has one and it is open.
    std::optional<X11Desktop::Window> menuWindow() const
    {
        for (const X11Desktop::Window &window : m_desktop.windowsOfProcess(m_program.processId())) {
            if (window.viewable && window.depth == 32 && window.geometry.size() == skillmenu::menuWindowSize())
                return window;
        }
        return std::nullopt;
    }

    // Right click on the pet; the menu is open once its bubbles have landed, drawn in a window of
    // the menu's own or in the pet window where the pet left it empty. Gives the desktop point of
    // the bubble of that skill, or nothing when the menu did not open.
    std::optional<QPoint> openMenu(const QString &skill)
    {
        if (!waitFor([this] { return petShown() && resting(); }, StepTimeoutMs, 200))
            return std::nullopt;
        QList<QImage> images{m_desktop.grab(m_pet.id)};
        for (int i = 0; i < 3; ++i) {
            QTest::qWait(200);
            images.append(m_desktop.grab(m_pet.id));
        }
        const auto point = commonPoint(images, drawn, QPoint(PetExtent / 3, PetExtent / 2),
                                       QPoint(PetExtent * 2 / 3, PetExtent - 16));
        if (!point)
            return std::nullopt;
        const QPoint pet = m_desktop.geometryOf(m_pet.id).topLeft();
        m_desktop.movePointer(pet + *point);
        QTest::qWait(500); // several hit-test ticks: the pet takes the click where it is drawn
        if (menuWindow()) { // left open by an earlier attempt: a press on the pet closes it
            m_desktop.click(pet + *point);
            waitFor([this] { return !menuWindow(); }, 10000, 100);
            return std::nullopt;
        }
        m_desktop.pressButton(3);
        m_desktop.releaseButton(3);
        if (!waitFor([this] { return menuWindow().has_value(); }, 10000, 100))
            return std::nullopt;
        QTest::qWait(1600); // the bubbles fly in over 1520 ms and take clicks only once landed
        return skillmenu::bubbleOnDesktop(pet, skill);
    }

    bool learned(const QString &skill) const
    {
        return m_learned.contains(
            qMakePair(SkillTrainingSession::chain(skill).value(1), QStringLiteral("daily")));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_desktop.isOpen(), "no X display");
        QVERIFY(m_config.isValid());
        m_desktop.openCatcher();
        m_desktop.movePointer(QPoint(8, 8));

        QVERIFY(m_s.startBackend());
        m_s.reset();
        m_caFile = QDir(m_config.path()).filePath(QStringLiteral("backend-ca.pem"));
        QVERIFY(FakeBackend::writeCertificate(m_caFile));
        // The account's one pet: the demo package's clips, downloaded into the store.
        m_s.serve(demoPetCatalogRecord());
        m_s.extra = [this](const FakeBackend::Request &request) -> std::optional<FakeBackend::Reply> {
            if (auto reply = demoprogram::learnReply(request, m_learned))
                return reply;
            if (request.apiPath.startsWith(QLatin1String("/api/bi/")))
                return FakeBackend::Reply::envelope();
            return demoPetEndpoints(request);
        };

        QVERIFY(demoprogram::writeSignedInDataRoot(dataRoot()));

        QVERIFY(startProgram(2));
        QVERIFY(m_s.waitForMarker(QStringLiteral("2.json"), QStringLiteral("p1"), StartTimeoutMs));
        QVERIFY2(waitFor([this] { return petShown(); }, StartTimeoutMs, 200), "the pet did not appear on the desktop");
    }

    void cleanupTestCase()
    {
        if (m_program.state() != QProcess::NotRunning)
            demoprogram::stop(m_program);
        m_s.finish();
    }

    void furnitureSendsThePetHome_data()
    {
        QTest::addColumn<QPoint>("furniture");
        QTest::addColumn<QRect>("home");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("end");

        // The sleeping pet stays until it is clicked; the eating one comes back once it has eaten.
        QTest::newRow("bed") << OnBed << BedImage << QStringLiteral("home_sleeping") << QStringLiteral("pet_click");
        QTest::newRow("bowl") << OnBowl << BowlImage << QStringLiteral("home_eating")
                              << QStringLiteral("video_complete");
    }

    void furnitureSendsThePetHome()
    {
        QFETCH(QPoint, furniture);
        QFETCH(QRect, home);
        QFETCH(QString, phase);
        QFETCH(QString, end);

        const auto spot = restingPet();
        QVERIFY2(spot, "the pet does not rest on the desktop");
        const auto panel = panelWindow();
        QVERIFY(panel);
        const int before = furInPanel(home);
        QVERIFY2(before >= 0 && before < StrayPixels, qPrintable(QString::number(before)));
        const int startsBefore = events(dataRoot(), QStringLiteral("home_started")).size();
        const int endsBefore = events(dataRoot(), QStringLiteral("home_finished")).size();
        const int restoresBefore = events(dataRoot(), QStringLiteral("home_desktop_restored")).size();

        m_desktop.click(m_desktop.geometryOf(panel->id).topLeft() + furniture);

        // The pet leaves the desktop and shows up in the room.
        QVERIFY2(waitFor([&] { return events(dataRoot(), QStringLiteral("home_started")).size() > startsBefore; },
                         StepTimeoutMs, 200),
                 "the click on the furniture did not send the pet home");
        QVERIFY2(waitFor([&] { return furInPanel(home) > before + PetPixels; }, StepTimeoutMs, 100),
                 qPrintable(QStringLiteral("the room does not show the pet (%1 pixels of fur)").arg(furInPanel(home))));
        QVERIFY2(!petWindow(), "the desktop pet is still on the desktop while it is at home");
        const QList<QJsonObject> starts = events(dataRoot(), QStringLiteral("home_started"));
        QCOMPARE(starts.last().value(QStringLiteral("phase")).toString(),
                 phase == QLatin1String("home_eating") ? QStringLiteral("eating") : QStringLiteral("sleeping"));

        if (end == QLatin1String("pet_click"))
            QVERIFY2(wakePetAtHome(home), "a click on the sleeping pet did not wake it");

        // It fades out of the room and comes back to its spot on the desktop.
        QVERIFY2(waitFor([&] { return events(dataRoot(), QStringLiteral("home_finished")).size() > endsBefore; },
                         StepTimeoutMs, 200),
                 "the pet did not leave its home");
        QCOMPARE(events(dataRoot(), QStringLiteral("home_finished")).last().value(QStringLiteral("reason")).toString(), end);
        // The desktop pet is put back and confirms it is drawn again (or the home stops waiting).
        QVERIFY2(waitFor([&] { return events(dataRoot(), QStringLiteral("home_desktop_restored")).size() > restoresBefore; },
                         StepTimeoutMs, 200),
                 "the desktop pet was not put back");
        QVERIFY2(waitFor([this] { return petShown(); }, StepTimeoutMs, 200), "the desktop pet did not come back");
        QCOMPARE(m_desktop.geometryOf(m_pet.id).topLeft(), *spot);
        QVERIFY2(waitFor([&] { return furInPanel(home) <= before + StrayPixels; }, StepTimeoutMs, 100), "the pet stays in the room");
    }

    // The skill "away": the pet walks off the desktop into its bed, which is the day's practice;
    // the sleep is on record and survives a restart; woken, the pet comes back to the spot it
    // walked off from.
    void awaySleepsAtHomeAcrossARestart()
    {
        const auto spot = restingPet();
        QVERIFY2(spot, "the pet does not rest on the desktop");
        const int before = furInPanel(BedImage);
        QVERIFY2(before >= 0 && before < StrayPixels, qPrintable(QString::number(before)));
        QVERIFY(awayRecord().isEmpty());

        // The menu is opened and "away" chosen until the pet sets off: on a loaded machine the pet
        // may change its posture by itself, or the bubbles may still be landing, when the click
        // arrives. A pet already on its way is not resting, so no second command is given then.
        const int startsBefore = events(dataRoot(), QStringLiteral("home_started")).size();
        const auto wentHome = [&] { return events(dataRoot(), QStringLiteral("home_started")).size() > startsBefore; };
        bool chosen = false;
        for (int attempt = 0; attempt < 5 && !wentHome(); ++attempt) {
            const auto away = openMenu(QStringLiteral("away"));
            if (!away) {
                QTest::qWait(2000);
                continue;
            }
            chosen = true;
            m_desktop.click(*away);
            waitFor(wentHome, 30000, 200);
        }
        QVERIFY2(chosen, "the command menu did not open");

        // It walks off the desktop, then sleeps at home; reaching home is the day's practice.
        QVERIFY2(waitFor(wentHome, StepTimeoutMs, 200), "the pet did not go home");
        QVERIFY2(waitFor([&] { return furInPanel(BedImage) > before + PetPixels; }, StepTimeoutMs, 100),
                 "the room does not show the pet asleep");
        QVERIFY(!petWindow());
        QVERIFY2(waitFor([this] { return learned(QStringLiteral("away")); }, StepTimeoutMs, 200),
                 "away was not reported as practised");

        // The sleep is on record: the pet, its spot and the end of its 15 minutes.
        QVERIFY(waitFor([this] { return !awayRecord().isEmpty(); }, StepTimeoutMs, 200));
        const QJsonObject record = readJson(awayRecord());
        QCOMPARE(record.value(QStringLiteral("source")).toString(), QStringLiteral("skill_away"));
        QCOMPARE(record.value(QStringLiteral("pet_id")).toString(), QStringLiteral("p1"));
        QCOMPARE(qRound(record.value(QStringLiteral("return_x")).toDouble()), spot->x());
        QCOMPARE(qRound(record.value(QStringLiteral("return_y")).toDouble()), spot->y());
        const qint64 left = qint64(record.value(QStringLiteral("away_until")).toDouble())
                            - QDateTime::currentMSecsSinceEpoch();
        QVERIFY2(left > 10 * 60000 && left <= 15 * 60000, qPrintable(QString::number(left)));

        // A restart keeps the pet at home, asleep in the room, not on the desktop.
        QVERIFY(demoprogram::stop(m_program));
        QCOMPARE(readJson(awayRecord()), record);
        QVERIFY(startProgram(0));
        QVERIFY2(waitFor([&] { return furInPanel(BedImage) > before + PetPixels; }, StartTimeoutMs, 100),
                 "after the restart the room does not show the pet asleep");
        QVERIFY(!petWindow());
        QCOMPARE(readJson(awayRecord()), record);

        // Woken, it comes back to the spot it walked off from, and the record is gone.
        const int restoresBefore = events(dataRoot(), QStringLiteral("home_desktop_restored")).size();
        QVERIFY2(wakePetAtHome(BedImage), "a click on the sleeping pet did not wake it");
        QVERIFY2(waitFor([&] { return events(dataRoot(), QStringLiteral("home_desktop_restored")).size() > restoresBefore; },
                         StepTimeoutMs, 200),
                 "the desktop pet was not put back");
        QVERIFY2(waitFor([this] { return petShown(); }, StepTimeoutMs, 200), "the desktop pet did not come back");
        QCOMPARE(m_desktop.geometryOf(m_pet.id).topLeft(), *spot);
        QVERIFY(awayRecord().isEmpty());
        QVERIFY2(waitFor([&] { return furInPanel(BedImage) <= before + StrayPixels; }, StepTimeoutMs, 100), "the pet stays in the room");
    }
};

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    ProgramHomeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_program_home.moc"
