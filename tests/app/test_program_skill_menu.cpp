// The desktop skill commands on the Hoverkin program itself under Xvfb, driven and read from outside
// through the X server (XTest, window grabs) as a user's desktop would: a signed-in user (the
// session's tokens in a private Secret Service, see run-with-keyring.sh) whose pet "p1" comes from
// the local fake backend with the demo package's clips. A right click on the pet opens the command
// menu in a window of its own over the pet, every bubble drawn whole (also those beside the pet)
// and clicks beside the pet off the bubbles still reaching the windows below; "sit" and "stand"
// chosen there make the pet take the posture, and "hands" (the optional handshake clip) makes it
// shake hands, each counted as the day's practice (reported to the backend); the wheel over the
// pet stands it up and sits it down.
#include "DemoPetBackend.h"
#include "DemoPetProgram.h"
#include "SkillMenuBubbles.h"

#include <PetPictures.h>
#include <ProgramRunSupport.h>
#include <X11Desktop.h>
#include <features/SkillTrainingSession.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#ifndef HOVERKIN_PROGRAM
#error "HOVERKIN_PROGRAM must name the program under test"
#endif

using namespace petfixture;
using petpictures::commonPoint;
using petpictures::drawn;
using petpictures::loadedClips;
using programrun::waitFor;

namespace {

// Start-up of an ASan build on a loaded machine is slow; every wait is a bound, not a delay.
constexpr int StartTimeoutMs = 180000;
constexpr int CommandTimeoutMs = 60000;
constexpr int PetExtent = 256; // the default pet scale

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The diameters of the command menu's bubbles in its logical layout (1.5 times that on the desktop).
const QHash<QString, qreal> &bubbleDiameters()
{
    static const QHash<QString, qreal> diameters{{QStringLiteral("sit"), 56},
                                                 {QStringLiteral("stand"), 48},
                                                 {QStringLiteral("hands"), 48},
                                                 {QStringLiteral("away"), 36}};
    return diameters;
}

// The clip of a skill's action (what the backend learns it by).
QString actionClip(const QString &skill)
{
    return SkillTrainingSession::chain(skill).value(1);
}

// The clip that shows the pet carried a command out: the posture's loop for "sit" and "stand"
// (the way into it depends on where the pet was), the action itself for the others.
QString shownClip(const QString &skill)
{
    const QStringList chain = SkillTrainingSession::chain(skill);
    return skill == QLatin1String("sit") || skill == QLatin1String("stand") ? chain.value(2) : chain.value(1);
}

} // namespace

class ProgramSkillMenuTest : public QObject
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

    // The command menu's own window, mapped while the menu is open: the menu, (256 + 22.5) × 1.5
    // by (184 + 12) × 1.5, with its 18-pixel margins and one more pixel on every side.
    std::optional<X11Desktop::Window> menuWindow() const
    {
        const QSize size = skillmenu::menuWindowSize();
        for (const X11Desktop::Window &window : m_desktop.windowsOfProcess(m_program.processId())) {
            if (window.viewable && window.depth == 32 && window.geometry.size() == size)
                return window;
        }
        return std::nullopt;
    }

    // The pixel of the open menu at a desktop point (0 when no menu shows there).
    QRgb menuPixel(const QPoint &global) const
    {
        const auto menu = menuWindow();
        if (!menu)
            return 0;
        const QImage image = m_desktop.grab(menu->id);
        const QPoint local = global - m_desktop.geometryOf(menu->id).topLeft();
        return image.rect().contains(local) ? image.pixel(local) : 0;
    }

    std::optional<X11Desktop::Window> petWindow() const
    {
        for (const X11Desktop::Window &window : m_desktop.windowsOfProcess(m_program.processId())) {
            if (window.depth == 32 && window.geometry.width() == PetExtent && window.geometry.height() == PetExtent)
                return window;
        }
        return std::nullopt;
    }

    QString lastClip() const
    {
        const QStringList clips = loadedClips(dataRoot());
        return clips.isEmpty() ? QString() : clips.last();
    }

    bool resting() const { return lastClip().startsWith(QLatin1String("Standby_")); }

    bool learned(const QString &skill) const
    {
        return m_learned.contains(qMakePair(actionClip(skill), QStringLiteral("daily")));
    }

    // Starts the program on the data root and waits until its pet is on the desktop, drawn.
    bool startProgram()
    {
        m_program.setProcessEnvironment(
            demoprogram::environment(m_caFile, m_s.backend.telemetryUrl(), m_config.path()));
        m_program.setProcessChannelMode(QProcess::ForwardedChannels);
        m_program.start(QStringLiteral(HOVERKIN_PROGRAM), {QStringLiteral("--data-root=") + dataRoot()});
        if (!m_program.waitForStarted())
            return false;
        const bool shown = waitFor(
            [this] {
                const auto pet = petWindow();
                if (!pet)
                    return false;
                m_pet = *pet;
                const QImage image = m_desktop.grab(m_pet.id);
                return !image.isNull() && drawn(image.pixel(PetExtent / 2, PetExtent * 2 / 3));
            },
            StartTimeoutMs, 200);
        return shown || (qWarning("the pet did not appear on the desktop"), false);
    }

    // Ends the program as the desktop session would (a termination signal), in order.
    bool stopProgram() { return demoprogram::stop(m_program); }

    // A point where the pet is drawn in several grabs apart, once it rests in a standing or
    // sitting loop.
    std::optional<QPoint> restingPoint()
    {
        waitFor([this] { return resting(); }, CommandTimeoutMs, 200);
        QList<QImage> images{m_desktop.grab(m_pet.id)};
        for (int i = 0; i < 3; ++i) {
            QTest::qWait(200);
            images.append(m_desktop.grab(m_pet.id));
        }
        const auto point = commonPoint(images, drawn, QPoint(PetExtent / 3, PetExtent / 2),
                                       QPoint(PetExtent * 2 / 3, PetExtent - 16));
        if (!point)
            return std::nullopt;
        return m_desktop.geometryOf(m_pet.id).topLeft() + *point;
    }

    // Right click on the pet; the menu is open once its window shows the bubble that lands last.
    bool openMenu()
    {
        const auto point = restingPoint();
        if (!point)
            return false;
        m_desktop.movePointer(*point);
        QTest::qWait(500); // several hit-test ticks: the pet takes the click where it is drawn
        if (menuWindow()) { // left open by an earlier attempt: a press on the pet closes it
            m_desktop.click(*point);
            waitFor([this] { return !menuWindow(); }, 10000, 100);
            return false;
        }
        const QPoint away = skillmenu::bubbleOnDesktop(m_desktop.geometryOf(m_pet.id).topLeft(), QStringLiteral("away"));
        m_desktop.pressButton(3);
        m_desktop.releaseButton(3);
        if (!waitFor([&] { return qAlpha(menuPixel(away)) > 16; }, 10000, 100))
            return false;
        QTest::qWait(1600); // the bubbles fly in over 1520 ms and take clicks only once landed
        return true;
    }

    bool openMenuWithRetries()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (openMenu())
                return true;
            QTest::qWait(2000);
        }
        qWarning("the command menu did not open");
        return false;
    }

    // Clicks a bubble of the open menu once the menu's window takes presses there.
    bool clickBubble(const QString &skill)
    {
        const auto menu = menuWindow();
        if (!menu)
            return false;
        const QPoint bubble = skillmenu::bubbleOnDesktop(m_desktop.geometryOf(m_pet.id).topLeft(), skill);
        m_desktop.movePointer(bubble);
        const QPoint local = bubble - m_desktop.geometryOf(menu->id).topLeft();
        if (!waitFor([&] { return m_desktop.takesInputAt(menu->id, local); }, 10000, 50))
            return (qWarning("the menu passes presses on %s through", qPrintable(skill)), false);
        m_desktop.click(bubble);
        return true;
    }

    // True when the pet played the skill's clip after clipsBefore and the day's practice reached
    // the backend.
    bool carriedOut(const QString &skill, int clipsBefore)
    {
        const bool played = waitFor(
            [&] { return loadedClips(dataRoot()).mid(clipsBefore).contains(shownClip(skill)); }, CommandTimeoutMs, 200);
        if (!played) {
            qWarning("%s: clips since the click %s", qPrintable(skill),
                     qPrintable(loadedClips(dataRoot()).mid(clipsBefore).join(u',')));
            return false;
        }
        const bool practiced = waitFor([&] { return learned(skill); }, CommandTimeoutMs, 200);
        return practiced || (qWarning("%s was not reported as practised", qPrintable(skill)), false);
    }

    // Whether the pet rests standing (else sitting), as its last clip shows.
    bool standing() const { return lastClip() == shownClip(QStringLiteral("stand")); }

    // Chooses from the pet's menu, as a user would, the posture the pet does not hold (read once
    // the menu is open: the pet also changes its posture by itself now and then); that skill when
    // the pet then took the posture and the day's practice reached the backend, else nothing.
    QString changePostureFromMenu()
    {
        if (!openMenuWithRetries())
            return {};
        const QString skill = standing() ? QStringLiteral("sit") : QStringLiteral("stand");
        const int clipsBefore = loadedClips(dataRoot()).size();
        return clickBubble(skill) && carriedOut(skill, clipsBefore) ? skill : QString();
    }

    // One wheel detent over the pet (X buttons 4 up, 5 down) towards the posture it does not
    // hold: up (away from the user) stands it up, down sits it down. The direction when the pet
    // then took the posture.
    std::optional<bool> wheelChangesPosture()
    {
        const auto point = restingPoint();
        if (!point)
            return std::nullopt;
        m_desktop.movePointer(*point);
        QTest::qWait(500);
        const bool up = !standing();
        const int clipsBefore = loadedClips(dataRoot()).size();
        const int button = up ? 4 : 5;
        m_desktop.pressButton(button);
        m_desktop.releaseButton(button);
        const QString posture = shownClip(up ? QStringLiteral("stand") : QStringLiteral("sit"));
        const bool moved = waitFor([&] { return loadedClips(dataRoot()).mid(clipsBefore).contains(posture); },
                                   CommandTimeoutMs, 200);
        if (moved)
            return up;
        qWarning("wheel %s: clips since %s", up ? "up" : "down",
                 qPrintable(loadedClips(dataRoot()).mid(clipsBefore).join(u',')));
        return std::nullopt;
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
            return demoFile(request);
        };

        // Signed in, past onboarding; the pet stays where it is and no rest reminder comes.
        QVERIFY(demoprogram::writeSignedInDataRoot(dataRoot()));

        QVERIFY(startProgram());
        // The catalog's pet is downloaded, committed and selected: the skills are its own.
        const QString settings = QDir(dataRoot()).filePath(QStringLiteral("qt_client/users/u1/settings.json"));
        QVERIFY2(waitFor([&] { return readJson(settings).value(QStringLiteral("selected_pet_id")).toString() == QLatin1String("p1"); },
                         StartTimeoutMs, 200),
                 "the account's pet was not selected");
        QVERIFY(m_s.waitForMarker(QStringLiteral("2.json"), QStringLiteral("p1"), StartTimeoutMs));
        QVERIFY(m_s.backend.requests("POST", QStringLiteral("/api/v1/pets/p1/actions/learn")).isEmpty());
    }

    void cleanupTestCase()
    {
        if (m_program.state() != QProcess::NotRunning)
            stopProgram();
        m_s.finish();
    }

    // The menu's sit and stand, each chosen when it changes the pet's posture: each is played and
    // reported as the day's practice. Then the wheel stands the pet up and sits it down.
    void menuAndWheelCommandThePet()
    {
        QVERIFY(waitFor([this] { return resting(); }, CommandTimeoutMs, 200));
        QSet<QString> commanded;
        for (int round = 0; round < 6 && commanded.size() < 2; ++round) {
            if (const QString skill = changePostureFromMenu(); !skill.isEmpty())
                commanded.insert(skill);
        }
        QCOMPARE(commanded, (QSet<QString>{QStringLiteral("sit"), QStringLiteral("stand")}));

        QSet<bool> directions;
        for (int round = 0; round < 6 && directions.size() < 2; ++round) {
            if (const auto up = wheelChangesPosture())
                directions.insert(*up);
        }
        QCOMPARE(directions, (QSet<bool>{true, false}));
    }

    // The menu opens beside the pet in its own window without moving the pet: every bubble is
    // drawn whole, "hands" and "away" too, which fly out past the pet window's left edge. Off the
    // bubbles beside the pet, presses go through to the window below and the menu stays; "hands"
    // chosen there makes the pet shake hands and counts as the day's practice.
    void menuBesideThePetShakesHands()
    {
        QVERIFY(waitFor([this] { return resting(); }, CommandTimeoutMs, 200));
        const QRect petBefore = m_desktop.geometryOf(m_pet.id);
        QVERIFY(openMenuWithRetries());
        const auto menu = menuWindow();
        QVERIFY(menu);
        QCOMPARE(m_desktop.geometryOf(m_pet.id), petBefore);
        const QPoint hands = skillmenu::bubbleOnDesktop(petBefore.topLeft(), QStringLiteral("hands"));
        QVERIFY(hands.x() < petBefore.left());

        // Each bubble: its centre and the points halfway to its rim in the four directions.
        const QRect menuFrame = m_desktop.geometryOf(menu->id);
        QImage image;
        QString missing;
        const auto allDrawn = [&] {
            image = m_desktop.grab(menu->id);
            missing.clear();
            for (auto it = bubbleDiameters().begin(); it != bubbleDiameters().end(); ++it) {
                const QPoint centre = skillmenu::bubbleOnDesktop(petBefore.topLeft(), it.key()) - menuFrame.topLeft();
                const int reach = qRound(it.value() * 1.5 / 4);
                for (const QPoint offset : {QPoint(0, 0), QPoint(-reach, 0), QPoint(reach, 0), QPoint(0, -reach), QPoint(0, reach)}) {
                    const QPoint p = centre + offset;
                    if (!image.rect().contains(p) || qAlpha(image.pixel(p)) <= 16)
                        missing += QStringLiteral(" %1 at %2,%3 (%4)").arg(it.key()).arg(p.x()).arg(p.y())
                                       .arg(image.rect().contains(p) ? qAlpha(image.pixel(p)) : -1);
                }
            }
            return missing.isEmpty();
        };
        if (!waitFor(allDrawn, 10000, 200)) {
            for (const X11Desktop::Window &window : m_desktop.windowsOfProcess(m_program.processId()))
                qWarning("window %lx at %d,%d %dx%d", window.id, window.geometry.x(), window.geometry.y(),
                         window.geometry.width(), window.geometry.height());
            QFAIL(qPrintable(QStringLiteral("bubbles not drawn:") + missing));
        }

        // Beside the pet and off the bubbles (the menu's top left corner) a press reaches the
        // window below once the pointer's there; the menu stays open.
        const QPoint beside = menuFrame.topLeft() + QPoint(6, 6);
        QVERIFY(!petBefore.contains(beside));
        QCOMPARE(qAlpha(image.pixel(beside - menuFrame.topLeft())), 0);
        m_desktop.movePointer(beside);
        QVERIFY2(waitFor([&] { return !m_desktop.takesInputAt(menu->id, beside - menuFrame.topLeft()); }, 10000, 50),
                 "the menu takes presses beside its bubbles");
        m_desktop.takeCaughtPresses();
        m_desktop.click(beside);
        QVERIFY(waitFor([&] { return m_desktop.takeCaughtPresses().contains(beside); }, 10000, 100));
        QVERIFY(menuWindow());

        // The bubble that lay outside the pet window takes the click.
        const int clipsBefore = loadedClips(dataRoot()).size();
        QVERIFY(clickBubble(QStringLiteral("hands")));
        QVERIFY(waitFor([this] { return !menuWindow(); }, 10000, 100));
        QVERIFY(carriedOut(QStringLiteral("hands"), clipsBefore));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    ProgramSkillMenuTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_program_skill_menu.moc"
