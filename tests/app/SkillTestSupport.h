// What the skill and home tests share: a signed-in offline start, stepping the primary pet to
// the end of its clip, and reading the day's practice of a skill off the skill page.
#pragma once

#include <app/ApplicationRuntimeConfig.h>
#include <features/SkillController.h>
#include <runtime/PetRuntimeModel.h>

#include <QCoreApplication>
#include <QJsonObject>

namespace skilltest {

// Offline, signed in as "u-1", onboarding done.
inline ApplicationRuntimeConfig signedInOfflineConfig(bool analyticsSuppressed)
{
    ApplicationRuntimeConfig config;
    config.networkRequestsEnabled = false;
    config.analyticsSuppressed = analyticsSuppressed;
    config.volatileCredentials = true;
    config.skipOnboarding = true;
    config.sessionSnapshot = QJsonObject{{QStringLiteral("user_id"), QStringLiteral("u-1")},
                                         {QStringLiteral("access_token"), QStringLiteral("a-1")},
                                         {QStringLiteral("refresh_token"), QStringLiteral("r-1")}};
    return config;
}

// The pet reaches the end of its clip, as the pet window reports it; then the queued command
// dispatch runs.
inline void boundary(PetRuntimeModel &runtime)
{
    runtime.animationBoundary();
    QCoreApplication::processEvents();
}

inline bool practiced(const SkillController &skills, const QString &skill)
{
    for (const QVariant &item : skills.skills()) {
        const QVariantMap map = item.toMap();
        if (map.value(QStringLiteral("id")).toString() == skill)
            return map.value(QStringLiteral("practiced")).toBool();
    }
    return false;
}

} // namespace skilltest
