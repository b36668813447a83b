// The settings, session and video compatibility objects as QML sees them.
#include <foundation/AppSettings.h>
#include <foundation/SessionModel.h>
#include <foundation/WindowsVideoCompatibilitySettings.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>

// Registers one AppSettings, SessionModel and WindowsVideoCompatibilitySettings as QML singletons,
// then reads and writes them from an inline QML object to check what QML can see and which writes
// take effect.
class TestStateQml : public QObject
{
    Q_OBJECT

private slots:
    void singletons()
    {
        // Both settings paths point at a fresh temporary directory, so no stored state from
        // earlier runs changes the expected defaults.
        QTemporaryDir dir;
        AppSettings settings(dir.path(), dir.path());
        SessionModel session;
        // restore must succeed with only a user id, an access token and its expiry; no refresh
        // token is given.
        QVERIFY(session.restore(QJsonObject{{QStringLiteral("user_id"), QStringLiteral("u")},
                                            {QStringLiteral("access_token"), QStringLiteral("token-in-memory")},
                                            {QStringLiteral("access_token_expires_at"), 1712345678901LL}}));
        WindowsVideoCompatibilitySettings video(dir.path());
        // The registered objects live in this stack frame; engine is declared after them, so it is
        // destroyed first and never sees them gone.
        qmlRegisterSingletonInstance("Pawsel.Test", 1, 0, "AppSettings", &settings);
        qmlRegisterSingletonInstance("Pawsel.Test", 1, 0, "Session", &session);
        qmlRegisterSingletonInstance("Pawsel.Test", 1, 0, "VideoCompatibility", &video);

        QQmlEngine engine;
        QQmlComponent component(&engine);
        // With an empty URL the component is built from this text alone. Component.onCompleted
        // runs inside create(), so its writes have already happened when the checks below run.
        component.setData(R"(
            import QtQml
            import Pawsel.Test
            QtObject {
                property var options: AppSettings.wellnessFrequencyOptions
                property bool signedIn: Session.signedIn
                property string userId: Session.userId
                property var accessToken: Session.accessToken
                property var refreshToken: Session.refreshToken
                property double expiresAt: Session.accessTokenExpiresAt
                property bool walk: AppSettings.desktopWalkEnabled
                Component.onCompleted: {
                    AppSettings.desktopWalkEnabled = true
                    AppSettings.petScale = 7
                    Session.currentPetId = "  pet-q "
                    VideoCompatibility.advancedSettingsUnlocked = true
                }
            })",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));

        // wellnessFrequencyOptions is expected as exactly these four values in this order.
        QCOMPARE(object->property("options").toList(), (QVariantList{1800, 3600, 7200, 10800}));
        QCOMPARE(object->property("signedIn").toBool(), true);
        QCOMPARE(object->property("userId").toString(), QStringLiteral("u"));
        // The tokens are no properties: QML never sees them.
        QVERIFY(!object->property("accessToken").isValid() || object->property("accessToken").isNull());
        QVERIFY(!object->property("refreshToken").isValid() || object->property("refreshToken").isNull());
        // The expiry passes through QML as a double and must come back as the same whole number.
        QCOMPARE(object->property("expiresAt").toDouble(), 1712345678901.0);

        // Turning desktopWalkEnabled on from QML is expected to show up in C++ as activityModeNum
        // 1.
        QCOMPARE(settings.activityModeNum(), 1);
        QCOMPARE(object->property("walk").toBool(), true); // notified through desktopWalkEnabledChanged
        // QML wrote 7 to petScale, yet the scale is expected to stay at 1.0.
        QCOMPARE(settings.petScale(), 1.0);
        // The pet id written with blanks around it is expected back trimmed.
        QCOMPARE(session.currentPetId(), QStringLiteral("pet-q"));
        QVERIFY(video.advancedSettingsUnlocked());
    }
};

QTEST_GUILESS_MAIN(TestStateQml)
#include "tst_state_qml.moc"
