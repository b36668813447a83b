// A real controller for the activity wirings: a temporary data root, signed in as "u-1" with the
// pets "p-1" (selected, its toy ready, named "团团") and "p-2", the pet settled in its standing
// loop, and a platform service whose session lock, idle time and full-screen facts the test sets
// through fake layers.
#pragma once

#include "app/ApplicationController.h"
#include "SkillTestSupport.h"

#include <media/ClipVocabulary.h>
#include <platform/SystemLayers.h>
#include <platform/WindowsPlatformService.h>
#include <runtime/PetRuntimeModel.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace activityfixture {

// What the fake layers report; the controller's platform service reads it on every call.
struct DesktopFacts
{
    bool locked = false;
    bool fullscreen = false;
    qint64 idleMs = 0;
};

class FakeSession : public pawsel::platform::SessionStateSource
{
public:
    explicit FakeSession(const DesktopFacts *facts) : m_facts(facts) {}
    bool available() const override { return true; }
    bool sessionLocked() const override { return m_facts->locked; }

private:
    const DesktopFacts *m_facts;
};

class FakeIdle : public pawsel::platform::IdleTimeSource
{
public:
    explicit FakeIdle(const DesktopFacts *facts) : m_facts(facts) {}
    qint64 millisecondsSinceLastUserInput() const override { return m_facts->idleMs; }

private:
    const DesktopFacts *m_facts;
};

class FakeForeground : public pawsel::platform::ForegroundProbe
{
public:
    explicit FakeForeground(const DesktopFacts *facts) : m_facts(facts) {}
    bool foregroundApplicationIsFullscreen() const override { return m_facts->fullscreen; }

private:
    const DesktopFacts *m_facts;
};

inline ApplicationRuntimeConfig offlineConfig(const DesktopFacts *facts, const QString &autostartDirectory)
{
    ApplicationRuntimeConfig config = skilltest::signedInOfflineConfig(false);
    config.platformFactory = [facts, autostartDirectory](QObject *parent) -> std::unique_ptr<PlatformService> {
        WindowsPlatformService::Layers layers;
        layers.session = std::make_unique<FakeSession>(facts);
        layers.idle = std::make_unique<FakeIdle>(facts);
        layers.foreground = std::make_unique<FakeForeground>(facts);
        layers.autostartDirectory = autostartDirectory;
        return std::make_unique<WindowsPlatformService>(std::move(layers), parent);
    };
    return config;
}

inline PetProfile petProfile(const QString &id, bool toyReady, const QString &name = QStringLiteral("团团"))
{
    PetProfile profile;
    profile.id = id;
    profile.userId = QStringLiteral("u-1");
    profile.name = name;
    profile.avatarStatus = QStringLiteral("success");
    profile.species = QStringLiteral(" Dog ");
    profile.desktopToyReady = toyReady;
    return profile;
}

inline int queuedEvents(AnalyticsService &analytics, const QString &name)
{
    int count = 0;
    for (const QJsonObject &event : analytics.pendingEvents())
        count += event.value(QStringLiteral("event_type")).toString() == name ? 1 : 0;
    return count;
}

// The fields of the newest queued event of that name.
inline QJsonObject lastQueuedFields(AnalyticsService &analytics, const QString &name)
{
    QJsonObject found;
    for (const QJsonObject &event : analytics.pendingEvents())
        if (event.value(QStringLiteral("event_type")).toString() == name)
            found = QJsonDocument::fromJson(event.value(QStringLiteral("event_data")).toString().toUtf8()).object();
    return found;
}

struct Rig
{
    DesktopFacts facts;
    QTemporaryDir data;
    std::unique_ptr<ApplicationController> controller;

    // Builds the controller; false when the signed-in pet cannot be set up.
    bool start()
    {
        controller = std::make_unique<ApplicationController>(
            data.path(), data.path(), offlineConfig(&facts, data.filePath(QStringLiteral("autostart"))), nullptr,
            nullptr);
        if (!controller->session().signedIn())
            return false;
        if (!controller->petProfiles().replaceAll(
                {petProfile(QStringLiteral("p-1"), true), petProfile(QStringLiteral("p-2"), false)}, 2, 3, 1))
            return false;
        controller->settings().setSelectedPetId(QStringLiteral("p-1"));
        controller->petProfiles().selectForActor(QStringLiteral("primary"), QStringLiteral("p-1"));
        controller->settings().setPetVisible(true);
        controller->setPetPresentationReady(true);
        settle();
        return controller->petProfiles().currentProfile().value(QStringLiteral("id")).toString()
               == QLatin1String("p-1");
    }

    // The pet rests in its standing loop with every clip available.
    void settle()
    {
        PetRuntimeModel &runtime = controller->runtime();
        // The test knows the pet only by its profile: its package is complete.
        runtime.configureAnimationPackage(false, true, false);
        runtime.setAvailableAnimationClips(pawsel::canonicalAnimationNames());
        for (int i = 0; i < 10 && !(runtime.behavior().stable() && !runtime.behavior().transitionPending()); ++i)
            runtime.animationBoundary();
    }
};

} // namespace activityfixture
