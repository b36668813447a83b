// The controller's desktop pet: actors in the desktop world, actor windows and their video sinks,
// the package the primary pet plays, and the click-through decisions of the hit test. A real
// controller on a temporary data root, real (offscreen) windows, and frames pushed through real
// video sinks.
#include "app/ApplicationController.h"
#include "app/WindowGraphicsRelease.h"

#include <domain/DesktopWorld.h>
#include <media/DefaultPetDirectory.h>
#include <media/FrisbeeAlphaHitMask.h>
#include <media/PetMediaController.h>
#include <platform/QtOwnedWindowRegistry.h>
#include <platform/WindowsPlatformService.h>
#include <runtime/PetActorRegistry.h>
#include <runtime/PetRuntimeModel.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QImage>
#include <QJsonObject>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWindow>

#include <memory>

using pawsel::domain::ActorId;
using pawsel::domain::SurfaceId;

namespace {

// Command-line overrides of the pet package, fixed when the test starts (see main): the first
// never holds a package, the second only while a test puts one there.
QString g_overrideRoot;
QString missingOverride() { return g_overrideRoot + QStringLiteral("/missing"); }
QString packageOverride() { return g_overrideRoot + QStringLiteral("/package"); }

ApplicationRuntimeConfig offlineConfig()
{
    ApplicationRuntimeConfig config;
    config.networkRequestsEnabled = false;
    config.analyticsSuppressed = true;
    config.volatileCredentials = true;
    config.sessionSnapshot = QJsonObject();
    config.skipOnboarding = true;
    return config;
}

// A side-by-side frame (colour left, 8-bit matte right) of 2 * side x side: the matte is opaque
// inside the given square of the picture and transparent elsewhere.
QVideoFrame matteFrame(int side, const QRect &opaque)
{
    QVideoFrame frame(QVideoFrameFormat(QSize(2 * side, side), QVideoFrameFormat::Format_Y8));
    frame.map(QVideoFrame::WriteOnly);
    for (int y = 0; y < side; ++y) {
        uchar *row = frame.bits(0) + y * frame.bytesPerLine(0);
        for (int x = 0; x < 2 * side; ++x)
            row[x] = x >= side && opaque.contains(x - side, y) ? 255 : 0;
    }
    frame.unmap();
    return frame;
}

// This machine's platform service, counting its click-through changes and refusing them on
// request.
class CountingPlatform : public WindowsPlatformService
{
public:
    using WindowsPlatformService::WindowsPlatformService;
    bool refuse = false;
    int calls = 0;
    bool setWindowClickThrough(QWindow *window, bool enabled) override
    {
        ++calls;
        return !refuse && WindowsPlatformService::setWindowClickThrough(window, enabled);
    }
};

class Window : public QWindow
{
public:
    explicit Window(const QRect &geometry, QWindow *parent = nullptr)
        : QWindow(parent)
    {
        setGeometry(geometry);
    }
};

} // namespace

class ControllerDesktopTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<ApplicationController> m_controller;
    CountingPlatform *m_platform = nullptr;

    ApplicationController &controller() { return *m_controller; }
    PetActorPresentation *primary() { return controller().actors().actor(QStringLiteral("primary")); }
    const pawsel::domain::PetActor *worldActor(const QString &id)
    {
        return controller().desktopWorld().actor(ActorId{id});
    }
    bool registered(const QString &surface) { return controller().windowRegistry().windowFor(SurfaceId{surface}); }

    // The primary pet's windows, registered with the controller.
    struct PrimaryWindows
    {
        std::unique_ptr<Window> pet;
        std::unique_ptr<Window> bubble;
    };
    PrimaryWindows registerPrimary(const QRect &geometry = QRect(600, 400, 256, 256))
    {
        PrimaryWindows windows{std::make_unique<Window>(geometry), std::make_unique<Window>(QRect(0, 0, 200, 80))};
        windows.pet->show();
        if (!controller().registerActorWindows(QStringLiteral("primary"), windows.pet.get(), windows.bubble.get()))
            return {};
        return windows;
    }

    // The primary pet at (600, 400) showing, through the sink, a side-by-side frame whose matte is
    // opaque in the left half of the picture only (MatteLeft) and clear in the right (MatteRight).
    static constexpr QPoint MatteLeft{600 + 40, 400 + 128};
    static constexpr QPoint MatteRight{600 + 200, 400 + 128};
    PrimaryWindows showLeftHalfMatte(QVideoSink &sink)
    {
        controller().refreshPetMediaPackage();
        PrimaryWindows windows = registerPrimary(QRect(600, 400, 256, 256));
        if (windows.pet) {
            bind(QStringLiteral("primary"), sink);
            sink.setVideoFrame(matteFrame(64, QRect(0, 0, 32, 64)));
        }
        return windows;
    }

    // Binds a sink to the actor for the media controller's next frame generation.
    quint64 bind(const QString &actorId, QVideoSink &sink, const QVideoFrame &shownFrame = QVideoFrame())
    {
        PetMediaController *media = controller().actors().actor(actorId)->media();
        const quint64 generation = media->frameGeneration() + 1;
        controller().attachPetVideoSink(actorId, &sink, generation, shownFrame);
        return generation;
    }

private slots:
    void init()
    {
        m_data = std::make_unique<QTemporaryDir>();
        ApplicationRuntimeConfig config = offlineConfig();
        config.platformFactory = [this](QObject *parent) -> std::unique_ptr<PlatformService> {
            auto platform = std::make_unique<CountingPlatform>(parent);
            m_platform = platform.get();
            return platform;
        };
        m_controller = std::make_unique<ApplicationController>(m_data->path(), m_data->path(), config, nullptr, nullptr);
        QDir(packageOverride()).removeRecursively();
    }

    void cleanup()
    {
        m_controller.reset();
        m_data.reset();
    }

    // ---- actors in the desktop world ----

    void primaryActorFollowsItsRuntime()
    {
        const pawsel::domain::PetActor *actor = worldActor(QStringLiteral("primary"));
        QVERIFY(actor);
        QCOMPARE(actor->profileId.value, QStringLiteral("profile:default"));
        QCOMPARE(actor->sceneId.value, QStringLiteral("desktop:default"));
        QVERIFY(actor->active);

        PetRuntimeModel *runtime = primary()->runtime();
        runtime->setAvailableGeometry(QRectF(0, 0, 1920, 1080));
        runtime->setPosition(QPointF(300, 200));
        runtime->setPetExtent(320);
        QCOMPARE(worldActor(QStringLiteral("primary"))->position, QPointF(300, 200));
        QCOMPARE(worldActor(QStringLiteral("primary"))->size, QSizeF(320, 320));

        primary()->setProfileId(QStringLiteral(" pet-7 "));
        QCOMPARE(worldActor(QStringLiteral("primary"))->profileId.value, QStringLiteral("pet-7"));
        primary()->setProfileId(QStringLiteral("  "));
        QCOMPARE(worldActor(QStringLiteral("primary"))->profileId.value, QStringLiteral("profile:default"));
    }

    void actorsLeaveTheWorldWithTheRegistry()
    {
        PetActorPresentation *second = controller().actors().spawnActor(QStringLiteral("second"), QString());
        QVERIFY(second);
        QVERIFY(worldActor(QStringLiteral("second")));
        QVERIFY(controller().actors().removeActor(QStringLiteral("second")));
        QVERIFY(!worldActor(QStringLiteral("second")));
        QVERIFY(worldActor(QStringLiteral("primary")));
    }

    // The world refuses a second actor under a taken id; nothing of the newcomer is wired.
    void duplicateActorIsNotWired()
    {
        PetRuntimeModel runtime(&controller().settings());
        PetMediaController media;
        BubbleModel bubble;
        PetActorPresentation impostor(QStringLiteral("primary"), QStringLiteral("other"), &runtime, &media, &bubble,
                                      false);
        const QPointF before = worldActor(QStringLiteral("primary"))->position;
        controller().registerActorInDesktopWorld(&impostor);
        runtime.setAvailableGeometry(QRectF(0, 0, 1920, 1080));
        runtime.setPosition(before + QPointF(50, 50));
        QCOMPARE(worldActor(QStringLiteral("primary"))->position, before);
        QCOMPARE(worldActor(QStringLiteral("primary"))->profileId.value, QStringLiteral("profile:default"));
    }

    // ---- actor windows ----

    void actorWindowsAreRegistered_data()
    {
        QTest::addColumn<bool>("withFog");
        QTest::newRow("with fog") << true;
        QTest::newRow("without fog") << false;
    }

    void actorWindowsAreRegistered()
    {
        QFETCH(bool, withFog);
        Window pet(QRect(600, 400, 256, 256));
        Window bubble(QRect(0, 0, 200, 80));
        std::unique_ptr<QQuickWindow> fog;
        if (withFog) {
            fog = std::make_unique<QQuickWindow>(&pet);
            fog->setGeometry(QRect(0, 0, 256, 256));
            fog->setObjectName(QStringLiteral("screenApproachFogWindow"));
        }
        QVERIFY(controller().registerActorWindows(QStringLiteral("primary"), &pet, &bubble));
        QVERIFY(registered(QStringLiteral("owned:pet:primary")));
        QVERIFY(registered(QStringLiteral("owned:bubble:primary")));
        QCOMPARE(registered(QStringLiteral("owned:fog:primary")), withFog);
        // The fog shows now and then: away, it gives back its graphics.
        if (fog)
            QVERIFY(fog->findChild<WindowGraphicsRelease *>());
        QCOMPARE(controller().petWindow(), &pet);
        QVERIFY(controller().desktopWorld().surface(SurfaceId{QStringLiteral("owned:pet:primary")}));

        controller().unregisterActorWindows(QStringLiteral("primary"));
        QVERIFY(!registered(QStringLiteral("owned:pet:primary")));
        QVERIFY(!registered(QStringLiteral("owned:bubble:primary")));
        QVERIFY(!registered(QStringLiteral("owned:fog:primary")));
        QVERIFY(!controller().petWindow());
    }

    void refusedRegistrationsLeaveNothing()
    {
        Window pet(QRect(600, 400, 256, 256));
        Window bubble(QRect(0, 0, 200, 80));
        QObject notAWindow;
        QVERIFY(!controller().registerActorWindows(QStringLiteral("nobody"), &pet, &bubble));
        QVERIFY(!controller().registerActorWindows(QStringLiteral("primary"), &pet, &notAWindow));
        QVERIFY(!registered(QStringLiteral("owned:pet:primary")));

        // A fog surface that cannot be registered rolls back the pet and the bubble.
        Window fog(QRect(0, 0, 256, 256), &pet);
        fog.setObjectName(QStringLiteral("screenApproachFogWindow"));
        Window squatter(QRect(0, 0, 10, 10));
        QVERIFY(controller().windowRegistry().registerWindow(SurfaceId{QStringLiteral("owned:fog:primary")}, &squatter,
                                                             pawsel::domain::SurfaceKind::OwnedWindow));
        QVERIFY(!controller().registerActorWindows(QStringLiteral("primary"), &pet, &bubble));
        QVERIFY(!registered(QStringLiteral("owned:pet:primary")));
        QVERIFY(!registered(QStringLiteral("owned:bubble:primary")));
        QVERIFY(!controller().petWindow());
    }

    // ---- video sinks ----

    void framesOfTheBoundSinkReachTheController()
    {
        PetMediaController *media = primary()->media();
        QVideoSink sink;
        const quint64 generation = bind(QStringLiteral("primary"), sink);
        QCOMPARE(media->frameGeneration(), generation);
        sink.setVideoFrame(matteFrame(8, QRect(2, 2, 4, 4)));
        QVERIFY(controller().lastPetFrame().isValid());
        QCOMPARE(controller().lastPetFrame().size(), QSize(16, 8));

        // An attach for an older generation is ignored.
        QVideoSink stale;
        controller().attachPetVideoSink(QStringLiteral("primary"), &stale, generation - 1);
        stale.setVideoFrame(matteFrame(4, QRect()));
        QCOMPARE(controller().lastPetFrame().size(), QSize(16, 8));
    }

    // A sink taken over with a frame already shown (a prepared pipeline): the frame the window
    // hands over counts at once; the sink's own current frame is never read, since its player may
    // be publishing the next one meanwhile.
    void aTakenOverSinkStartsFromTheFrameHandedOver()
    {
        QVideoSink shown;
        shown.setVideoFrame(matteFrame(4, QRect()));
        bind(QStringLiteral("primary"), shown);
        QVERIFY(!controller().lastPetFrame().isValid());

        QVideoSink prepared;
        prepared.setVideoFrame(matteFrame(4, QRect()));
        bind(QStringLiteral("primary"), prepared, matteFrame(8, QRect(2, 2, 4, 4)));
        QCOMPARE(controller().lastPetFrame().size(), QSize(16, 8));
    }

    void rebindingDropsTheOldSink()
    {
        QVideoSink first;
        bind(QStringLiteral("primary"), first);
        QVideoSink second;
        const quint64 generation = primary()->media()->frameGeneration();
        controller().attachPetVideoSink(QStringLiteral("primary"), &second, generation);
        second.setVideoFrame(matteFrame(8, QRect()));
        QCOMPARE(controller().lastPetFrame().size(), QSize(16, 8));
        // A frame of the replaced sink changes nothing.
        first.setVideoFrame(matteFrame(4, QRect()));
        QCOMPARE(controller().lastPetFrame().size(), QSize(16, 8));
    }

    void destroyingAReplacedSinkKeepsTheNewBinding()
    {
        auto first = std::make_unique<QVideoSink>();
        bind(QStringLiteral("primary"), *first);
        QVideoSink second;
        controller().attachPetVideoSink(QStringLiteral("primary"), &second, primary()->media()->frameGeneration());
        first.reset();
        second.setVideoFrame(matteFrame(8, QRect()));
        QVERIFY(controller().lastPetFrame().isValid());

        // Destroying the current sink releases the binding and the last frame.
        auto current = std::make_unique<QVideoSink>();
        bind(QStringLiteral("primary"), *current);
        current->setVideoFrame(matteFrame(8, QRect()));
        QVERIFY(controller().lastPetFrame().isValid());
        current.reset();
        QVERIFY(!controller().lastPetFrame().isValid());
    }

    void aMediaResetReleasesTheBinding()
    {
        QVideoSink sink;
        bind(QStringLiteral("primary"), sink);
        sink.setVideoFrame(matteFrame(8, QRect()));
        QVERIFY(controller().lastPetFrame().isValid());
        primary()->media()->reset();
        QVERIFY(!controller().lastPetFrame().isValid());
        sink.setVideoFrame(matteFrame(8, QRect()));
        QVERIFY(!controller().lastPetFrame().isValid());
    }

    // Frames of another actor feed its own media controller, never the primary pet's hit test;
    // a reset of an actor that the registry has replaced leaves the newcomer's binding alone.
    void otherActorsKeepTheirOwnFrames()
    {
        PetActorPresentation *old = controller().actors().spawnActor(QStringLiteral("second"), QString());
        QPointer<PetMediaController> oldMedia = old->media();
        QVERIFY(controller().actors().removeActor(QStringLiteral("second")));
        PetActorPresentation *second = controller().actors().spawnActor(QStringLiteral("second"), QString());
        QVERIFY(second);
        second->media()->loadPackage(pawsel::defaultPetDirectory(QString(), pawsel::builtInResourceRoot(), true),
                                     QStringLiteral("Standby_1"));
        QVERIFY(second->media()->playable());
        QVideoSink sink;
        bind(QStringLiteral("second"), sink);
        if (oldMedia)
            oldMedia->reset();
        sink.setVideoFrame(matteFrame(8, QRect()));
        QVERIFY(second->media()->frameReady());
        QVERIFY(!controller().lastPetFrame().isValid());
    }

    // ---- the package the primary pet plays ----

    void demoPetPlaysWithoutSelection()
    {
        controller().refreshPetMediaPackage();
        const QString demo = pawsel::defaultPetDirectory(QString(), pawsel::builtInResourceRoot(), true);
        QCOMPARE(controller().discoverPetDirectory(), demo);
        QCOMPARE(controller().petPackageKey(), QStringLiteral("builtin|") + demo);
        QVERIFY(controller().petPresentationReady());
        QVERIFY(primary()->media()->mixedSideBySide());
        QVERIFY(primary()->runtime()->walkAssetsAvailable());

        // Nothing changed: no reset and no second greeting.
        const quint64 resets = primary()->media()->presentationResetGeneration();
        const quint64 revision = primary()->runtime()->playbackRevision();
        controller().refreshPetMediaPackage();
        QCOMPARE(primary()->media()->presentationResetGeneration(), resets);
        QCOMPARE(primary()->runtime()->playbackRevision(), revision);
    }

    // The second override is used when the first holds no package; it wins over the demo pet. A
    // package without the walk end clip cannot walk.
    void commandLineOverrideWins()
    {
        const QString demo = pawsel::defaultPetDirectory(QString(), pawsel::builtInResourceRoot(), true);
        QVERIFY(QDir().mkpath(packageOverride()));
        for (const QString &name : QDir(demo).entryList(QDir::Files))
            QVERIFY(QFile::copy(QDir(demo).filePath(name), QDir(packageOverride()).filePath(name)));
        for (const QString &folder : QDir(demo).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QVERIFY(QDir().mkpath(QDir(packageOverride()).filePath(folder)));
            for (const QString &name : QDir(QDir(demo).filePath(folder)).entryList(QDir::Files))
                QVERIFY(QFile::copy(QDir(demo).filePath(folder + u'/' + name),
                                    QDir(packageOverride()).filePath(folder + u'/' + name)));
        }
        QFile metadata(QDir(packageOverride()).filePath(QStringLiteral("videos.json")));
        QVERIFY(metadata.open(QIODevice::ReadOnly));
        QJsonObject package = QJsonDocument::fromJson(metadata.readAll()).object();
        metadata.close();
        QJsonObject videos = package.value(QStringLiteral("videos")).toObject();
        QVERIFY(videos.contains(QStringLiteral("Connect_4_R")));
        videos.remove(QStringLiteral("Connect_4_R"));
        package.insert(QStringLiteral("videos"), videos);
        QVERIFY(metadata.open(QIODevice::WriteOnly | QIODevice::Truncate));
        metadata.write(QJsonDocument(package).toJson());
        metadata.close();

        QCOMPARE(controller().discoverPetDirectory(), QDir::cleanPath(packageOverride()));
        controller().refreshPetMediaPackage();
        QCOMPARE(controller().petPackageDirectory(), QDir::cleanPath(packageOverride()));
        QVERIFY(!primary()->runtime()->walkAssetsAvailable());
    }

    // A personal pet of a signed-out user has no package: the pet is not presented and the
    // whole window lets clicks through.
    void selectedPetWithoutPackageIsNotPresented()
    {
        controller().settings().setSelectedPetId(QStringLiteral("pet-1"));
        controller().refreshPetMediaPackage();
        QCOMPARE(controller().discoverPetDirectory(), QString());
        QVERIFY(!controller().petPresentationReady());
        QVERIFY(!primary()->media()->playable());

        PrimaryWindows windows = registerPrimary();
        QVERIFY(windows.pet);
        controller().updatePetHitTest(windows.pet->geometry().center());
        QVERIFY(controller().petClickThrough());
    }

    // ---- hit tests ----

    void petHitTestFollowsTheMatte()
    {
        QVideoSink sink;
        PrimaryWindows windows = showLeftHalfMatte(sink);
        QVERIFY(windows.pet);
        const QPoint left = MatteLeft;
        const QPoint right = MatteRight;

        controller().updatePetHitTest(right);
        QVERIFY(controller().petClickThrough());
        controller().updatePetHitTest(left);
        QVERIFY(!controller().petClickThrough());
        QVERIFY(!windows.pet->flags().testFlag(Qt::WindowTransparentForInput));
        controller().updatePetHitTest(right);
        QVERIFY(windows.pet->flags().testFlag(Qt::WindowTransparentForInput));

        // A mirrored clip samples the other side.
        primary()->runtime()->setInteractionMirroredHorizontally(true);
        controller().updatePetHitTest(right);
        QVERIFY(!controller().petClickThrough());
        primary()->runtime()->setInteractionMirroredHorizontally(false);

        // While the pet holds the pointer it takes input everywhere.
        controller().updatePetHitTest(right);
        QVERIFY(controller().petClickThrough());
        controller().setPetPointerCaptured(true);
        QVERIFY(!controller().petClickThrough());
        controller().updatePetHitTest(right);
        QVERIFY(!controller().petClickThrough());
        controller().setPetPointerCaptured(false);
        controller().updatePetHitTest(right);
        QVERIFY(controller().petClickThrough());

        // The content offset of a walking pet shifts the sampled point.
        windows.pet->setProperty("roamContentOffset", 160.0);
        controller().updatePetHitTest(right);
        QVERIFY(!controller().petClickThrough());
    }

    // A still pet under a still cursor is not read again every 33 ms: a pixel is read once per
    // new frame, new point or new presentation, and the answers stay those of the frame shown.
    void unchangedCursorAndFrameReadNoPixelAgain()
    {
        QVideoSink sink;
        PrimaryWindows windows = showLeftHalfMatte(sink);
        QVERIFY(windows.pet);
        const QPoint left = MatteLeft;
        const QPoint right = MatteRight;
        const quint64 before = controller().m_petPixelTests;

        for (int i = 0; i < 3; ++i)
            controller().updatePetHitTest(left);
        QCOMPARE(controller().m_petPixelTests, before + 1);
        QVERIFY(!controller().petClickThrough());

        // A new frame, though the cursor stands still: now only the right half is opaque.
        sink.setVideoFrame(matteFrame(64, QRect(32, 0, 32, 64)));
        controller().updatePetHitTest(left);
        controller().updatePetHitTest(left);
        QCOMPARE(controller().m_petPixelTests, before + 2);
        QVERIFY(controller().petClickThrough());

        // The cursor moves; then the clip turns round under it.
        controller().updatePetHitTest(right);
        QCOMPARE(controller().m_petPixelTests, before + 3);
        QVERIFY(!controller().petClickThrough());
        primary()->runtime()->setInteractionMirroredHorizontally(true);
        controller().updatePetHitTest(right);
        QCOMPARE(controller().m_petPixelTests, before + 4);
        QVERIFY(controller().petClickThrough());
    }

    // The desktop's periodic work stops while nothing of it shows: a hidden pet runs no tick, no
    // hit test, no approach poll and no perch poll, and all of them run again once it shows.
    // A desktop window that still shows (the toy) keeps the hit test alone.
    void hiddenPetRunsNoDesktopTimers()
    {
        controller().refreshPetMediaPackage();
        PrimaryWindows windows = registerPrimary(QRect(600, 400, 256, 256));
        QVERIFY(windows.pet);
        QVERIFY(controller().m_screenApproachTimer);
        QWindow toy;
        toy.setGeometry(100, 100, 156, 156);
        controller().m_frisbeeWindow = &toy;
        connect(&toy, &QWindow::visibleChanged, &controller(), &ApplicationController::updateDesktopTimers);
        controller().configureWindowFollow();
        controller().startDesktopTimers();
        // tick, hit test, approach poll, perch poll
        const auto running = [this] {
            return QList<bool>{controller().m_runtimeTickTimer.isActive(), controller().m_hitTestTimer.isActive(),
                               controller().m_screenApproachTimer->isActive(),
                               controller().m_windowFollowPollTimer->isActive()};
        };
        const QList<bool> all{true, true, true, true};
        const QList<bool> none{false, false, false, false};
        QCOMPARE(running(), all);
        // The slow polls ride on the tick's beats while it runs, and wake by themselves without it.
        const qint64 beat = controller().m_runtimeTickTimer.interval();
        QCOMPARE(controller().m_heartbeat.heartbeat(), beat);

        controller().settings().setPetVisible(false);
        QVERIFY(!windows.pet->isVisible());
        QCOMPARE(running(), none);
        QCOMPARE(controller().m_heartbeat.heartbeat(), qint64(0));
        QVERIFY(!primary()->runtime()->screenApproachEnabled());
        toy.show();
        QCOMPARE(running(), (QList<bool>{false, true, false, false}));
        toy.hide();
        QCOMPARE(running(), none);

        controller().settings().setPetVisible(true);
        QVERIFY(windows.pet->isVisible());
        QCOMPARE(running(), all);

        // The window hidden by itself (a view's own rule) counts the same.
        windows.pet->hide();
        QCOMPARE(running(), none);
        windows.pet->show();
        QCOMPARE(running(), all);

        // A perch hides the pet while its target is hidden: the perch keeps its tick and its poll.
        controller().m_windowPeekPhase = ApplicationController::WindowPeekPhase::Perched;
        windows.pet->hide();
        QCOMPARE(running(), (QList<bool>{true, false, false, true}));
        QCOMPARE(controller().m_heartbeat.heartbeat(), beat);
        controller().m_windowPeekPhase = ApplicationController::WindowPeekPhase::Idle;
        windows.pet->show();
        QCOMPARE(running(), all);

        // The tick and the hit test run in step, sharing one wake-up and one cursor reading, also
        // when one of them starts while the other already runs (the toy showed before the pet).
        controller().settings().setPetVisible(false);
        toy.show();
        QTest::qWait(12);
        controller().settings().setPetVisible(true);
        QCOMPARE(running(), all);
        QCOMPARE(controller().m_runtimeTickTimer.remainingTime(), controller().m_hitTestTimer.remainingTime());
        toy.hide();
        controller().m_frisbeeWindow.clear();
    }

    void pointsOutsideOrWithoutAFrame()
    {
        controller().refreshPetMediaPackage();
        PrimaryWindows windows = registerPrimary(QRect(600, 400, 256, 256));
        QVERIFY(windows.pet);
        // No frame yet: the ellipse inscribed in the window stands for the pet.
        controller().updatePetHitTest(QPoint(600 + 128, 400 + 128));
        QVERIFY(!controller().petClickThrough());
        controller().updatePetHitTest(QPoint(600 + 3, 400 + 3));
        QVERIFY(controller().petClickThrough());

        // A hidden pet takes input wherever the cursor is.
        controller().settings().setPetVisible(false);
        controller().updatePetHitTest(QPoint(600 + 3, 400 + 3));
        QVERIFY(!controller().petClickThrough());
    }

    // A click-through change the platform refuses is tried again on every test until it is
    // taken, even though the wanted state does not change; then the platform is left alone.
    void refusedClickThroughIsTriedAgain()
    {
        controller().refreshPetMediaPackage();
        PrimaryWindows windows = registerPrimary(QRect(600, 400, 256, 256));
        QVERIFY(windows.pet);
        // No frame yet: the corner of the window is outside the pet.
        const QPoint corner(600 + 3, 400 + 3);
        m_platform->refuse = true;
        const int before = m_platform->calls;
        controller().updatePetHitTest(corner);
        controller().updatePetHitTest(corner);
        QCOMPARE(m_platform->calls, before + 2);
        QVERIFY(!controller().petClickThrough());
        QVERIFY(!windows.pet->flags().testFlag(Qt::WindowTransparentForInput));
        m_platform->refuse = false;
        controller().updatePetHitTest(corner);
        QVERIFY(controller().petClickThrough());
        QVERIFY(windows.pet->flags().testFlag(Qt::WindowTransparentForInput));
        controller().updatePetHitTest(corner);
        QCOMPARE(m_platform->calls, before + 3);
    }

    // The toy window takes input over the opaque pixels of its hit mask, and wherever the toy is
    // held or hidden; it lets clicks through over its transparent pixels and while desktop input
    // is off.
    void toyHitTest_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<bool>("clickThrough");
        const QPoint opaque(100 + 30, 100 + 78);
        const QPoint transparent(100 + 120, 100 + 78);
        QTest::newRow("opaque pixel") << QString() << opaque << false;
        QTest::newRow("transparent pixel") << QString() << transparent << true;
        QTest::newRow("outside the window") << QString() << QPoint(20, 20) << false;
        QTest::newRow("desktop input off") << "input off" << opaque << true;
        QTest::newRow("toy held") << "captured" << transparent << false;
        QTest::newRow("window hidden") << "hidden" << transparent << false;
    }

    void toyHitTest()
    {
        QFETCH(QString, change);
        QFETCH(QPoint, cursor);
        QFETCH(bool, clickThrough);
        QTemporaryDir dir;
        // Opaque in the left half only.
        QImage image(2, 2, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        image.setPixel(0, 0, qRgba(255, 255, 255, 255));
        image.setPixel(0, 1, qRgba(255, 255, 255, 255));
        QVERIFY(image.save(dir.filePath(QStringLiteral("toy.png"))));
        QQuickWindow toy;
        toy.setGeometry(100, 100, 156, 156);
        auto *mask = new FrisbeeAlphaHitMask(toy.contentItem());
        mask->setSize(QSizeF(156, 156));
        mask->setSource(QUrl::fromLocalFile(dir.filePath(QStringLiteral("toy.png"))));
        toy.setProperty("desktopInputEnabled", change != QLatin1String("input off"));
        toy.setProperty("pointerCaptured", change == QLatin1String("captured"));
        if (change != QLatin1String("hidden"))
            toy.show();
        controller().m_frisbeeWindow = &toy;
        controller().m_frisbeeAlphaHitMask = mask;
        // Start from the opposite state, so the test applies its own.
        controller().setToyClickThrough(!clickThrough, true);
        controller().updateToyHitTest(cursor);
        QCOMPARE(controller().toyClickThrough(), clickThrough);
        QCOMPARE(toy.flags().testFlag(Qt::WindowTransparentForInput), clickThrough);
    }

    // A change of the toy's desktop input applies the state again even when it is the one
    // applied; without a change nothing is applied twice.
    void toyInputChangeAppliesAgain()
    {
        QQuickWindow toy;
        toy.setGeometry(100, 100, 156, 156);
        auto *mask = new FrisbeeAlphaHitMask(toy.contentItem());
        mask->setSize(QSizeF(156, 156));
        toy.setProperty("desktopInputEnabled", true);
        toy.show();
        controller().m_frisbeeWindow = &toy;
        controller().m_frisbeeAlphaHitMask = mask;
        // No mask image: every pixel lets clicks through.
        const QPoint inside(100 + 78, 100 + 78);
        controller().updateToyHitTest(inside);
        QVERIFY(controller().toyClickThrough());
        const int before = m_platform->calls;
        controller().updateToyHitTest(inside);
        QCOMPARE(m_platform->calls, before);
        toy.setProperty("desktopInputEnabled", false);
        controller().updateToyHitTest(inside);
        QCOMPARE(m_platform->calls, before + 1);
        toy.setProperty("desktopInputEnabled", true);
        controller().updateToyHitTest(inside);
        QCOMPARE(m_platform->calls, before + 2);
        QVERIFY(controller().toyClickThrough());
    }

    void runtimeTickAdvancesByTheInterval()
    {
        controller().refreshPetMediaPackage();
        PetRuntimeModel *runtime = primary()->runtime();
        const QString before = runtime->animationClip();
        QVERIFY(!before.isEmpty());
        // Ticks never throw the behaviour off its clip list, and an unattached pet (no window)
        // may not approach the screen.
        for (int i = 0; i < 200; ++i)
            controller().runtimeTick();
        QVERIFY(!runtime->screenApproachEnabled());
        QVERIFY(!runtime->animationClip().isEmpty());
    }
};

int main(int argc, char **argv)
{
    QTemporaryDir overrides;
    g_overrideRoot = overrides.path();
    // The program reads its pet package override from its own arguments; QTest sees the rest.
    std::vector<char *> programArguments(argv, argv + argc);
    QByteArray missing = ("--pet-resource-dir=" + missingOverride()).toUtf8();
    QByteArray package = ("--pet-resource-dir=" + packageOverride()).toUtf8();
    programArguments.push_back(missing.data());
    programArguments.push_back(package.data());
    int programArgc = int(programArguments.size());
    QApplication app(programArgc, programArguments.data());
    ControllerDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_controller_desktop.moc"
