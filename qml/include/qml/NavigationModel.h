#pragma once

#include <QObject>
#include <QString>

// The control panel's current page. It is the only way to change the page, from native code and
// from QML (singleton `Navigation`); the panel uses the route value as the index of its pages.
class NavigationModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Route currentRoute READ currentRoute NOTIFY currentRouteChanged)

public:
    // Pet to Settings (0 to 2) are the scene routes that need a signed-in user.
    enum class Route {
        Pet = 0,
        Wallpaper = 1,
        Settings = 2,
        Account = 3,
        UpdateHost = 4,
        Generation = 5,
        Error = 6,
        Onboarding = 7,
        AcquisitionSurvey = 8,
    };
    Q_ENUM(Route)

    explicit NavigationModel(QObject *parent = nullptr);

    Route currentRoute() const { return m_route; }

    // False when the route is already current (nothing is logged or emitted then).
    Q_INVOKABLE bool navigate(NavigationModel::Route route);

    // The page after a sign-in: a user without a pet is sent to create one; a user with a pet
    // who asked for the generation page lands on the pet page.
    static Route postLoginRoute(Route requested, const QString &petId);
    // The page the tray opens: the pet page when signed in, else onboarding.
    static Route legacyAppTopRoute(bool signedIn);
    // The enumerator name ("Pet", ..., "AcquisitionSurvey").
    static QString routeKey(Route route);

signals:
    void currentRouteChanged();

private:
    Route m_route = Route::Onboarding;
};
