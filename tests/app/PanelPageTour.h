// The control panel's pages one after another, in-process with the real controller and root scene
// against the local fake backend: the sign-in page of a signed-out user, then signed in as "u1"
// whose one pet "p1" is the demo package, the pet page over the room, the pet sleeping in the room,
// the profile, the skills, the details of "sit", "stand" and "belly", the wallpapers, the settings
// and the generation page. Shared by the
// test that pages at rest draw nothing and the benchmark of the pages' cost.
#pragma once

#include "DemoPetBackend.h"
#include "ProgramRootScene.h"

#include <ProgramRunSupport.h>

#include <features/HomeSleepController.h>
#include <media/DecoderThreads.h>
#include <qml/RenderingEnvironment.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace paneltour {

using Route = NavigationModel::Route;

// Counts the frames each top-level Qt Quick window swaps from the moment it is made.
class FrameCounter
{
public:
    FrameCounter()
    {
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (auto *quick = qobject_cast<QQuickWindow *>(window)) {
                m_counts.push_back(std::make_shared<int>(0));
                m_windows.push_back(quick);
                QObject::connect(quick, &QQuickWindow::frameSwapped, quick,
                                 [count = m_counts.back()] { ++*count; }, Qt::DirectConnection);
            }
        }
    }
    ~FrameCounter()
    {
        for (QQuickWindow *window : m_windows)
            QObject::disconnect(window, &QQuickWindow::frameSwapped, window, nullptr);
    }
    FrameCounter(const FrameCounter &) = delete;
    FrameCounter &operator=(const FrameCounter &) = delete;

    int of(const QQuickWindow *window) const
    {
        for (size_t i = 0; i < m_windows.size(); ++i) {
            if (m_windows[i] == window)
                return *m_counts[i];
        }
        return 0;
    }
    // The windows counted, each with its frames so far.
    std::vector<std::pair<QQuickWindow *, int>> each() const
    {
        std::vector<std::pair<QQuickWindow *, int>> counts;
        for (size_t i = 0; i < m_windows.size(); ++i)
            counts.emplace_back(m_windows[i], *m_counts[i]);
        return counts;
    }
    int all() const
    {
        int sum = 0;
        for (const auto &count : m_counts)
            sum += *count;
        return sum;
    }

private:
    std::vector<QQuickWindow *> m_windows;
    std::vector<std::shared_ptr<int>> m_counts;
};

// What under `root` keeps a window drawing: running animations, repeating timers, playing media,
// live layers and animated images, each named by the object names of its nearest named owners.
inline QStringList busyParts(const QObject *root)
{
    const auto owner = [](const QObject *object) {
        QStringList names;
        for (const QObject *o = object; o && names.size() < 3; o = o->parent()) {
            if (!o->objectName().isEmpty())
                names.prepend(o->objectName());
        }
        return QString::fromLatin1(object->metaObject()->className()) + QStringLiteral(" in ") + names.join(u'/');
    };
    QStringList parts;
    for (const QObject *object : root->findChildren<QObject *>()) {
        const QByteArray kind = object->metaObject()->className();
        const auto item = qobject_cast<const QQuickItem *>(object);
        if (object->inherits("QQuickAbstractAnimation") && object->property("running").toBool()
            && !object->parent()->inherits("QQuickAbstractAnimation")) {
            parts << owner(object);
        } else if (object->inherits("QQmlTimer") && object->property("running").toBool()
                   && object->property("repeat").toBool()) {
            parts << owner(object) + QStringLiteral(" (every %1 ms)").arg(object->property("interval").toInt());
        } else if (auto *player = qobject_cast<const QMediaPlayer *>(object);
                   player && player->playbackState() == QMediaPlayer::PlayingState) {
            parts << owner(object) + u' ' + player->source().fileName();
        } else if (item && item->isVisible() && kind.startsWith("QQuickShaderEffectSource")
                   && object->property("live").toBool()) {
            parts << owner(object);
        } else if (item && item->isVisible() && object->inherits("QQuickAnimatedImage")
                   && object->property("playing").toBool() && !object->property("paused").toBool()) {
            parts << owner(object);
        }
    }
    return parts;
}

class Tour
{
public:
    petfixture::Scenario s;
    petfixture::ProgramRootScene scene;
    // Called with the fresh data root before the program starts on it (state a test needs there).
    std::function<void(const QString &dataRoot)> prepareData;

    // The pages in the order they are visited; the first is the sign-in page of a signed-out user.
    static QStringList pages()
    {
        return {QStringLiteral("sign-in"), QStringLiteral("pet"), QStringLiteral("home"),
                QStringLiteral("profile"), QStringLiteral("skills"), QStringLiteral("skill-sit"),
                QStringLiteral("skill-stand"), QStringLiteral("skill-belly"), QStringLiteral("wallpapers"),
                QStringLiteral("settings"), QStringLiteral("generation")};
    }

    ApplicationController &controller() { return *s.controller; }
    QQuickWindow *panel() const { return qobject_cast<QQuickWindow *>(scene.panel()); }
    NavigationModel &navigation() { return *controller().navigation(); }

    // The program signed out past onboarding against a backend whose account has the demo pet;
    // its windows are drawn as the program's entry point sets them up.
    bool start()
    {
        DecoderThreads::limitDecoderCpus(DecoderThreads::ProgramDecoderCpus);
        RenderingEnvironment::limitSoftwareRasterizerThreads(RenderingEnvironment::ProgramRasterizerThreads);
        QQuickWindow::setDefaultAlphaBuffer(true);
        QSurfaceFormat format = QSurfaceFormat::defaultFormat();
        format.setAlphaBufferSize(8);
        QSurfaceFormat::setDefaultFormat(format);
        RenderingEnvironment::adaptToOpenGlDriver();
        if (!s.startBackend())
            return false;
        s.reset();
        if (prepareData)
            prepareData(s.data->path());
        s.serve(petfixture::demoPetCatalogRecord());
        s.extra = [](const FakeBackend::Request &request) -> std::optional<FakeBackend::Reply> {
            if (request.apiPath.startsWith(QLatin1String("/api/bi/")) || request.apiPath.contains(QLatin1String("/events/")))
                return FakeBackend::Reply::envelope();
            return petfixture::demoPetEndpoints(request);
        };
        ApplicationRuntimeConfig config = petfixture::onlineConfig();
        config.skipOnboarding = true;
        return scene.start(s, config);
    }

    void finish() { scene.finish(s); }

    // Whether `page` plays clips (the sleeping pet, the skills' previews and the skill page's pet).
    static bool playsClips(const QString &page)
    {
        return page == QLatin1String("home") || page.startsWith(QLatin1String("skill"));
    }

    // Opens `page` as a user would reach it from the page before in pages(); false when it does
    // not show within timeoutMs.
    bool open(const QString &page, int timeoutMs = 60000)
    {
        using programrun::waitFor;
        const auto loaded = [this](const char *loader) {
            auto *object = scene.panel()->findChild<QObject *>(QLatin1String(loader));
            return object ? object->property("item").value<QObject *>() : nullptr;
        };
        const auto shown = [this, timeoutMs] {
            controller().showPanel();
            return waitFor([this] { return panel()->isExposed(); }, timeoutMs);
        };
        if (page == QLatin1String("sign-in")) {
            controller().completeOnboarding(true);
            return shown() && waitFor([&] { return loaded("accountPageLoader") != nullptr; }, timeoutMs);
        }
        if (page == QLatin1String("pet")) {
            if (!controller().session().signedIn()) {
                s.signIn(petfixture::User);
                controller().requestPetReconciliation();
                if (!waitFor([this] { return controller().petApi().petById(QStringLiteral("p1")).id == QLatin1String("p1"); },
                             timeoutMs))
                    return false;
                controller().settings().setSelectedPetId(QStringLiteral("p1"));
                controller().refreshPetMediaPackage();
                if (!waitFor([this] { return !controller().petResourcesSyncing() && controller().homeSleepController().ready(); },
                             timeoutMs))
                    return false;
            }
            navigation().navigate(Route::Pet);
            return shown() && waitFor([&] { return loaded("petPageLoader") != nullptr; }, timeoutMs);
        }
        if (page == QLatin1String("home")) {
            controller().requestHomeSleep(false);
            return waitFor([this] { return controller().homeSleepController().presentationReady(); }, timeoutMs);
        }
        if (page == QLatin1String("profile")) {
            controller().homeSleepController().wake();
            QObject *viewer = scene.panel()->findChild<QObject *>(QStringLiteral("petProfileViewer"));
            return waitFor([this] { return !controller().homeSleepController().active(); }, timeoutMs) && viewer
                   && QMetaObject::invokeMethod(viewer, "openForView")
                   && waitFor([viewer] { return viewer->property("opened").toBool(); }, timeoutMs);
        }
        if (page == QLatin1String("skills")) {
            if (QObject *viewer = scene.panel()->findChild<QObject *>(QStringLiteral("petProfileViewer")))
                QMetaObject::invokeMethod(viewer, "close");
            return waitFor([this] { return controller().openSkills(); }, timeoutMs);
        }
        if (page.startsWith(QLatin1String("skill-"))) {
            const QString skill = page.mid(6);
            QObject *skills = controller().skills();
            return skills->property("opened").toBool() && QMetaObject::invokeMethod(skills, "select", Q_ARG(QString, skill))
                   && waitFor([skills, skill] { return skills->property("selectedSkill").toString() == skill; }, timeoutMs);
        }
        if (page == QLatin1String("wallpapers")) {
            controller().enterWallpaperPage(QStringLiteral("settings_tab"));
            return waitFor([&] { return loaded("wallpaperPageLoader") != nullptr; }, timeoutMs);
        }
        if (page == QLatin1String("settings")) {
            navigation().navigate(Route::Settings);
            return waitFor([&] { return loaded("settingsPageLoader") != nullptr; }, timeoutMs);
        }
        if (page == QLatin1String("generation")) {
            controller().showPetGenerationPage(true);
            return waitFor([&] { return loaded("generationPageLoader") != nullptr; }, timeoutMs);
        }
        return false;
    }

    // Waits until the panel has swapped no frame for quietMs (its entrance animations ended, and
    // what a page loads late, pictures and glyphs, has been drawn);
    // false when it still draws after timeoutMs.
    bool settle(int quietMs = 1500, int timeoutMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            FrameCounter frames;
            QTest::qWait(quietMs);
            if (frames.of(panel()) == 0)
                return true;
        }
        return false;
    }
};

} // namespace paneltour
