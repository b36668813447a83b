#pragma once

#include <QJsonObject>

#include <functional>
#include <memory>
#include <optional>

class PlatformService;
class QObject;

// The start-up switches handed from the entry point to the application controller: whether the
// program may talk to the network, whether analytics run, whether the stored session and
// credentials are used, and optional overrides of user settings.
struct ApplicationRuntimeConfig
{
    bool networkRequestsEnabled = true;
    bool analyticsSuppressed = false;
    bool forcePanelVisible = false;
    bool skipOnboarding = false;
    bool volatileCredentials = false;
    std::optional<QJsonObject> sessionSnapshot;
    std::optional<bool> startupAtLoginOverride;
    std::optional<double> petScaleOverride;
    std::optional<int> activityModeOverride;
    // Builds the platform service in place of the one for this machine (tests give it fake
    // layers); empty: PlatformService::create.
    std::function<std::unique_ptr<PlatformService>(QObject *parent)> platformFactory;
};
