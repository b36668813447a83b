/*
 * Registers the QML types that view tests import and implements the Fixtures helpers that build
 * real runtime, media, bubble and settings objects for those views. registerTypes runs once per
 * process, but each singleton factory runs again for every engine that first asks for its
 * singleton. The ToyEvents factory parents a fresh ToyEventLog to its engine and publishes it
 * through g_toyEventLog, which Fixtures::toyEventLog hands back to QML. Each Fixtures owns one
 * temporary directory, and every object it creates is parented to it, so files and objects last
 * exactly as long as the Fixtures does.
 */
#include "QmlTestRegistration.h"

#include "AppControllerStandIn.h"
#include "VideoCompatibilityStandIn.h"

#include <qml/NavigationModel.h>
#include <qml/VideoFrameHitMask.h>

#include <foundation/AppSettings.h>
#include <foundation/UiFeedbackTrace.h>
#include <media/DefaultPetDirectory.h>
#include <media/FrisbeeAlphaHitMask.h>
#include <media/PetMediaController.h>
#include <runtime/BubbleModel.h>
#include <runtime/DesktopToyEventReporter.h>
#include <runtime/FrisbeeMotionModel.h>
#include <runtime/PetRuntimeModel.h>
#include <runtime/ToyInvitationController.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlEngine>

#include <memory>
#include <utility>

namespace pawsel::qmltest {

namespace {

// The reporter's events of the engine that asked last, for the Fixtures singleton to show.
QPointer<ToyEventLog> g_toyEventLog;
// Type id returned by the AppController registration. It stays -1 until registerTypes has run, so
// appController is only meaningful after that call.
int g_appControllerType = -1;

} // namespace

void ToyEventLog::add(const QString &name)
{
    // The name is appended before the signal fires, so a handler of recorded that reads names
    // already sees the new entry.
    m_names.append(name);
    emit recorded(name);
}

QString demoPetDirectory()
{
    return pawsel::defaultPetDirectory(QCoreApplication::applicationDirPath(), pawsel::builtInResourceRoot(), true);
}

void prepareEngine(QQmlEngine *engine)
{
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
}

AppControllerStandIn *appController(QQmlEngine *engine)
{
    // The first request on an engine runs the factory registered in registerTypes. Later requests
    // on the same engine return that same instance.
    return engine->singletonInstance<AppControllerStandIn *>(g_appControllerType);
}

void registerTypes()
{
    // Registrations are process-wide. This guard keeps a second call, for example from another
    // test case, from registering every type again.
    static bool done = false;
    if (done)
        return;
    done = true;

    const char *app = "Pawsel.Application";
    qmlRegisterType<VideoFrameHitMask>(app, 1, 0, "VideoFrameHitMask");
    qmlRegisterType<FrisbeeAlphaHitMask>(app, 1, 0, "FrisbeeAlphaHitMask");
    qmlRegisterType<FrisbeeMotionModel>(app, 1, 0, "FrisbeeMotionModel");
    // These types are registered as uncreatable, so QML can read and bind them but cannot
    // instantiate them. Fixtures creates them from C++ instead.
    qmlRegisterUncreatableType<PetRuntimeModel>(app, 1, 0, "PetRuntimeModel", QStringLiteral("owned by the actor"));
    qmlRegisterUncreatableType<PetMediaController>(app, 1, 0, "PetMediaController",
                                                   QStringLiteral("owned by the actor"));
    qmlRegisterUncreatableType<BubbleModel>(app, 1, 0, "BubbleModel", QStringLiteral("owned by the actor"));
    g_appControllerType = qmlRegisterSingletonType<AppControllerStandIn>(
        app, 1, 0, "AppController", [](QQmlEngine *, QJSEngine *) { return new AppControllerStandIn; });
    qmlRegisterType<UiFeedbackTrace>(app, 1, 0, "UiFeedbackTrace");
    qmlRegisterSingletonType<NavigationModel>(app, 1, 0, "Navigation", [](QQmlEngine *, QJSEngine *) {
        return new NavigationModel;
    });
    // This factory runs once per engine. Each run overwrites g_toyEventLog, and the QPointer turns
    // null once the owning engine destroys the log. The recorder keeps only the event name and
    // drops the payload.
    qmlRegisterSingletonType<DesktopToyEventReporter>(app, 1, 0, "ToyEvents", [](QQmlEngine *engine, QJSEngine *) {
        auto *reporter = new DesktopToyEventReporter([] { return QStringLiteral("test-user"); }, 3000);
        auto *log = new ToyEventLog(engine);
        g_toyEventLog = log;
        reporter->setRecorder([log](const QString &name, const QJsonObject &) { log->add(name); });
        return reporter;
    });
    qmlRegisterSingletonType<VideoCompatibilityStandIn>("Pawsel.Windows", 1, 0, "VideoCompatibility",
                                                        [](QQmlEngine *, QJSEngine *) {
                                                            return new VideoCompatibilityStandIn;
                                                        });
    qmlRegisterSingletonType<Fixtures>("Pawsel.Test", 1, 0, "Fixtures", [](QQmlEngine *, QJSEngine *) {
        return new Fixtures;
    });
}

// The temporary directory is created here and removed with it when the Fixtures is destroyed.
Fixtures::Fixtures(QObject *parent)
    : QObject(parent)
    , m_dir(std::make_unique<QTemporaryDir>())
{
}

Fixtures::~Fixtures() = default;

QObject *Fixtures::toyEventLog() const
{
    return g_toyEventLog.data();
}

QObject *Fixtures::createSettings()
{
    // Settings are stored under <temporary dir>/data, so each Fixtures starts from empty stored
    // settings.
    return new AppSettings(m_dir->path() + QStringLiteral("/data"), QString(), this);
}

QObject *Fixtures::createRuntime(QObject *settings)
{
    // If settings is not an AppSettings, qobject_cast yields null and the runtime is built without
    // settings.
    auto *runtime = new PetRuntimeModel(qobject_cast<AppSettings *>(settings), this);
    runtime->setAvailableGeometry(QRectF(0, 0, 1920, 1080));
    runtime->setPetExtent(256);
    runtime->setPosition(QPointF(800, 400));
    // This throwaway controller is only used to list the demo package's clips and is destroyed
    // when the function returns.
    PetMediaController probe;
    runtime->setAvailableAnimationClips(probe.availableAnimationClips(demoPetDirectory()));
    settleRuntime(runtime);
    return runtime;
}

void Fixtures::settleRuntime(QObject *object)
{
    auto *runtime = qobject_cast<PetRuntimeModel *>(object);
    if (!runtime)
        return;
    // The loop stops after at most 10 clip ends, so a runtime that never settles is returned
    // unsettled instead of hanging the test.
    for (int i = 0; i < 10 && !(runtime->behavior().stable() && !runtime->behavior().transitionPending()); ++i)
        runtime->animationBoundary();
}

void Fixtures::setPetSpecies(QObject *runtime, const QString &species)
{
    if (auto *model = qobject_cast<PetRuntimeModel *>(runtime))
        model->setPetSpecies(species);
}

bool Fixtures::startWalk(QObject *object)
{
    auto *runtime = qobject_cast<PetRuntimeModel *>(object);
    if (!runtime)
        return false;
    // Settings made by createSettings are children of the Fixtures, not of the runtime, so both
    // places are searched and walking is enabled wherever the settings live.
    if (auto *settings = runtime->findChild<AppSettings *>())
        settings->setDesktopWalkEnabled(true);
    for (QObject *child : children()) {
        if (auto *settings = qobject_cast<AppSettings *>(child))
            settings->setDesktopWalkEnabled(true);
    }
    runtime->configureAnimationPackage(true, true);
    runtime->setWalkAssetsAvailable(true);
    settleRuntime(runtime);
    // The runtime gets up to 200 ticks of 1000 each to choose to roam, then up to 5 clip ends to
    // put the walking movement on screen. The function reports only whether movement ended up
    // active.
    for (int i = 0; i < 200 && !runtime->behavior().roaming(); ++i)
        runtime->tick(1000, 0.0, 0.0, false);
    for (int i = 0; i < 5 && !runtime->roamingMovementActive(); ++i)
        runtime->animationBoundary();
    return runtime->roamingMovementActive();
}

bool Fixtures::startScreenApproach(QObject *object)
{
    auto *runtime = qobject_cast<PetRuntimeModel *>(object);
    if (!runtime)
        return false;
    runtime->setScreenApproachEnabled(true);
    runtime->setPosition(QPointF(400, 300));
    // Ticks repeat until an approach is drawn, up to 200 of them. If none is pending afterwards
    // the function returns false without playing a clip end.
    for (int i = 0; i < 200 && !runtime->behavior().screenApproachPending(); ++i)
        runtime->tick(1000, 0.5, 0.0, false);
    if (!runtime->behavior().screenApproachPending())
        return false;
    runtime->animationBoundary();
    return runtime->screenApproaching();
}

void Fixtures::bindRuntimeToMedia(QObject *runtimeObject, QObject *mediaObject)
{
    auto *runtime = qobject_cast<PetRuntimeModel *>(runtimeObject);
    auto *media = qobject_cast<PetMediaController *>(mediaObject);
    if (!runtime || !media)
        return;
    const QString directory = demoPetDirectory();
    // Shared by every copy of the lambda, this pair remembers the last clip and playback revision
    // loaded. A repeated signal with the same pair is skipped, while a new revision of the same
    // clip reloads it. For example, ("idle", 3) followed by ("idle", 3) loads once, but ("idle",
    // 4) loads again.
    auto shown = std::make_shared<std::pair<QString, quint64>>();
    auto load = [runtime, media, directory, shown] {
        const std::pair<QString, quint64> wanted{runtime->animationClip(), runtime->playbackRevision()};
        // An empty clip name means there is nothing to show yet, so no load happens and the
        // remembered pair is left unchanged.
        if (wanted.first.isEmpty() || wanted == *shown)
            return;
        *shown = wanted;
        media->loadPackage(directory, wanted.first);
    };
    // The connection uses media as its context, so it ends when the media is destroyed. The direct
    // call just after it loads the clip the runtime already has.
    connect(runtime, &PetRuntimeModel::animationChanged, media, load);
    load();
}

bool Fixtures::loadClip(QObject *media, const QString &directory, const QString &animationKey)
{
    auto *controller = qobject_cast<PetMediaController *>(media);
    return controller && controller->loadPackage(directory, animationKey);
}

QObject *Fixtures::createMedia()
{
    return new PetMediaController(this);
}

QObject *Fixtures::createBubble()
{
    return new BubbleModel(this);
}

QObject *Fixtures::createToyInvitation()
{
    return new ToyInvitationController(m_dir->path() + QStringLiteral("/invitation"), this);
}

bool Fixtures::loadDemoClip(QObject *media, const QString &animationKey)
{
    auto *controller = qobject_cast<PetMediaController *>(media);
    return controller && controller->loadPackage(demoPetDirectory(), animationKey);
}

QString Fixtures::writeFile(const QString &name, const QString &text)
{
    const QString path = QDir(m_dir->path()).filePath(name);
    // Parent folders are created first, so a name such as "a/b.txt" works. A file that cannot be
    // opened yields an empty path.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(text.toUtf8());
    return path;
}

QString Fixtures::makeClipPackage(const QString &name, const QString &clipFile, const QString &animationKey)
{
    const QString directory = QDir(m_dir->path()).filePath(name);
    QDir().mkpath(directory + QStringLiteral("/mixed"));
    const QString fileName = QFileInfo(clipFile).fileName();
    // QFile::copy does not overwrite, so an earlier copy is removed first. For example, ("pkg",
    // "/x/clip.webm", "idle") gives <temp>/pkg/mixed/clip.webm and a videos.json mapping "idle" to
    // mixed "clip.webm".
    QFile::remove(directory + QStringLiteral("/mixed/") + fileName);
    if (!QFile::copy(clipFile, directory + QStringLiteral("/mixed/") + fileName))
        return {};
    writeFile(name + QStringLiteral("/videos.json"),
              QStringLiteral("{\"videos\": {\"%1\": {\"mixed\": \"%2\"}}}").arg(animationKey, fileName));
    return directory;
}

QString Fixtures::testClip(const QString &name) const
{
    // The build defines the macro as a string literal, which joins the "/" at compile time.
    return QStringLiteral(HOVERKIN_QML_TEST_CLIP_DIR "/") + name;
}

QString Fixtures::temporaryPath() const
{
    return m_dir->path();
}

} // namespace pawsel::qmltest
