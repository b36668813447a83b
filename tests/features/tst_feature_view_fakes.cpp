// The view tests run against stand-ins of the program's services (qml/fakes/). A stand-in that
// offers a property, signal or function the real service lacks would let a view pass its tests
// and then fail in the program: every name a stand-in gives the views must exist on the real
// class, apart from the few the tests use to drive it.
#include "FeatureViewFakes.h"

#include <features/AuthFacade.h>
#include <features/UpdateFacade.h>
#include <features/WallpaperFacade.h>
#include <foundation/AppSettings.h>
#include <foundation/SessionModel.h>
#include <runtime/PetProfileRegistry.h>

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QQmlEngine>
#include <QSet>
#include <QTest>

class FeatureViewFakesTest : public QObject
{
    Q_OBJECT

private slots:
    void standInsOfferOnlyTheRealSurface_data();
    void standInsOfferOnlyTheRealSurface();
};

void FeatureViewFakesTest::standInsOfferOnlyTheRealSurface_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<const QMetaObject *>("real");
    QTest::addColumn<QStringList>("testOnly");

    QTest::newRow("Auth") << QByteArray("Auth") << &AuthFacade::staticMetaObject
                          << QStringList{"reset", "smsAnswer", "smsRequests", "logins", "dismissals",
                                         "answerSms", "answerLogin"};
    QTest::newRow("Update") << QByteArray("Update") << &UpdateFacade::staticMetaObject << QStringList{};
    QTest::newRow("Wallpaper") << QByteArray("Wallpaper") << &WallpaperFacade::staticMetaObject
                               << QStringList{"reset", "selections", "mobileRequests", "applied", "exported",
                                              "autoToggles", "catalogRefreshes"};
    QTest::newRow("AppSettings") << QByteArray("AppSettings") << &AppSettings::staticMetaObject
                                 << QStringList{"reset"};
    QTest::newRow("Session") << QByteArray("Session") << &SessionModel::staticMetaObject << QStringList{};
    QTest::newRow("PetProfiles") << QByteArray("PetProfiles") << &PetProfileRegistry::staticMetaObject
                                 << QStringList{};
}

void FeatureViewFakesTest::standInsOfferOnlyTheRealSurface()
{
    QFETCH(QByteArray, name);
    QFETCH(const QMetaObject *, real);
    QFETCH(QStringList, testOnly);

    pawsel::featuretest::registerApplicationModule(QStringLiteral(FEATURE_VIEW_FAKES_DIR));
    QQmlEngine engine;
    QObject *fake = pawsel::featuretest::singleton(&engine, name.constData());
    QVERIFY(fake);

    QSet<QString> realNames;
    for (int i = 0; i < real->propertyCount(); ++i)
        realNames.insert(QString::fromLatin1(real->property(i).name()));
    for (int i = 0; i < real->methodCount(); ++i)
        realNames.insert(QString::fromLatin1(real->method(i).name()));

    const QMetaObject *offered = fake->metaObject();
    QSet<QString> propertyNames;
    QStringList missing;
    for (int i = offered->propertyOffset(); i < offered->propertyCount(); ++i) {
        const QString property = QString::fromLatin1(offered->property(i).name());
        propertyNames.insert(property);
        if (!testOnly.contains(property) && !realNames.contains(property))
            missing.append(property);
    }
    for (int i = offered->methodOffset(); i < offered->methodCount(); ++i) {
        const QString method = QString::fromLatin1(offered->method(i).name());
        // QML makes a change signal for every property; the real class names its own.
        if (method.endsWith(QLatin1String("Changed")) && propertyNames.contains(method.chopped(7)))
            continue;
        if (!testOnly.contains(method) && !realNames.contains(method))
            missing.append(method);
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1String(", "))));
}

QTEST_MAIN(FeatureViewFakesTest)

#include "tst_feature_view_fakes.moc"
