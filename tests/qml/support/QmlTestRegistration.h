#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

#include <memory>

class AppControllerStandIn;
class AppSettings;
class QQmlEngine;

// Registers what the views import when they run in tests: the real types of module
// "Pawsel.Application" 1.0 under the names the program uses (VideoFrameHitMask,
// FrisbeeAlphaHitMask, FrisbeeMotionModel, the ToyEvents reporter), the stand-in singletons
// AppController and Navigation, and module "Pawsel.Test" with the Fixtures singleton that builds
// real runtime, media and bubble objects for a view. Safe to call more than once.
namespace pawsel::qmltest {

void registerTypes();
// Adds the module's resource import path to an engine.
void prepareEngine(QQmlEngine *engine);
// The stand-in singletons of an engine.
AppControllerStandIn *appController(QQmlEngine *engine);
// The built-in demo pet package directory of this build.
QString demoPetDirectory();

// Records the analytics events of the ToyEvents reporter.
class ToyEventLog : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList names READ names NOTIFY recorded)

public:
    using QObject::QObject;
    QStringList names() const { return m_names; }
    void add(const QString &name);
    Q_INVOKABLE int count(const QString &name) const { return int(m_names.count(name)); }
    Q_INVOKABLE void clear() { m_names.clear(); }

signals:
    void recorded(const QString &name);

private:
    QStringList m_names;
};

// Builds real objects for the views under test; everything it creates lives as long as it does.
class Fixtures : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString demoPetDirectory READ demoPetDirectoryPath CONSTANT)
    Q_PROPERTY(QObject *toyEventLog READ toyEventLog CONSTANT)

public:
    explicit Fixtures(QObject *parent = nullptr);
    ~Fixtures() override;

    QString demoPetDirectoryPath() const { return demoPetDirectory(); }
    QObject *toyEventLog() const;

    Q_INVOKABLE QObject *createSettings();
    // A runtime of extent 256 at (800, 400) inside a 1920 x 1080 area, with the demo pet's clips,
    // resting in its stable clip.
    Q_INVOKABLE QObject *createRuntime(QObject *settings);
    // Plays every clip end until the runtime rests in a stable clip with nothing queued.
    Q_INVOKABLE void settleRuntime(QObject *runtime);
    // The runtime's species ("cat" or "dog"; a dog catches the frisbee).
    Q_INVOKABLE void setPetSpecies(QObject *runtime, const QString &species);
    // Makes the runtime walk (walking allowed, a route started, the walking loop on screen).
    Q_INVOKABLE bool startWalk(QObject *runtime);
    // Makes the runtime play its screen approach (approaches allowed, a draw that picks one, the
    // approach clip on screen) at (400, 300).
    Q_INVOKABLE bool startScreenApproach(QObject *runtime);
    // As the program's actor wiring does: the media follows the runtime's clip (demo pet).
    Q_INVOKABLE void bindRuntimeToMedia(QObject *runtime, QObject *media);
    Q_INVOKABLE QObject *createMedia();
    Q_INVOKABLE QObject *createBubble();
    Q_INVOKABLE QObject *createToyInvitation();
    // Loads a clip of the demo pet into a media controller.
    Q_INVOKABLE bool loadDemoClip(QObject *media, const QString &animationKey);
    // Any local file as a URL (for fault tests: missing and corrupt clips).
    Q_INVOKABLE QString writeFile(const QString &name, const QString &text);
    Q_INVOKABLE QString temporaryPath() const;
    // A package directory holding one clip file under the given animation key (track "mixed").
    Q_INVOKABLE QString makeClipPackage(const QString &name, const QString &clipFile, const QString &animationKey);
    // Clips made for the tests at build time (see tests/qml/CMakeLists.txt).
    Q_INVOKABLE QString testClip(const QString &name) const;
    // Loads a clip from any package directory (fault tests).
    Q_INVOKABLE bool loadClip(QObject *media, const QString &directory, const QString &animationKey);

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

} // namespace pawsel::qmltest
