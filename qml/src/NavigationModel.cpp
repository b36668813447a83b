/*
 * Holds the current route, logs and announces each change of it, and maps sign-in state and a
 * requested route to the route to open. routeKey turns a route into its enum key name, which the
 * change log uses for both ends.
 */
#include "qml/NavigationModel.h"

#include <foundation/DiagnosticLog.h>
#include <foundation/LogCategories.h>

#include <QJsonObject>
#include <QMetaEnum>

NavigationModel::NavigationModel(QObject *parent)
    : QObject(parent)
{
}

bool NavigationModel::navigate(Route route)
{
    // Navigating to the current route is a no-op that emits nothing; false tells the caller
    // nothing changed.
    if (route == m_route)
        return false;
    // The JSON payload and operation id are only produced when info logging is on.
    if (quillorinInteractionLog().isInfoEnabled()) {
        qCInfo(quillorinInteractionLog).noquote()
            << DiagnosticLog::eventMessage(QStringLiteral("navigation_changed"), DiagnosticLog::nextOperationId(),
                                           QJsonObject{{QStringLiteral("from"), routeKey(m_route)},
                                                       {QStringLiteral("to"), routeKey(route)}});
    }
    m_route = route;
    emit currentRouteChanged();
    return true;
}

NavigationModel::Route NavigationModel::postLoginRoute(Route requested, const QString &petId)
{
    // A blank or whitespace-only pet id always leads to Generation; otherwise a request for
    // Generation becomes Pet, so requested Generation with id "a" yields Pet.
    if (petId.trimmed().isEmpty())
        return Route::Generation;
    if (requested == Route::Generation)
        return Route::Pet;
    return requested;
}

NavigationModel::Route NavigationModel::legacyAppTopRoute(bool signedIn)
{
    return signedIn ? Route::Pet : Route::Onboarding;
}

QString NavigationModel::routeKey(Route route)
{
    return QString::fromLatin1(QMetaEnum::fromType<Route>().valueToKey(static_cast<int>(route)));
}
