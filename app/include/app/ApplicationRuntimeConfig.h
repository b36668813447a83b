#pragma once

#include <qml/NavigationModel.h>

#include <QJsonObject>

#include <functional>
#include <memory>
#include <optional>

class PlatformService;
class QObject;

// The start-up switches handed from the entry point to the application controller: whether the
// program may talk to the network, whether analytics run, whether the stored session and
// credentials are used, optional overrides of user settings and of the first panel page.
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
    // The page the panel shows once the windows are attached, whatever the panel chose itself.
    std::optional<NavigationModel::Route> initialRoute;
    // Builds the platform service in place of the one for this machine (tests give it fake
    // layers); empty: PlatformService::create.
    std::function<std::unique_ptr<PlatformService>(QObject *parent)> platformFactory;
};
