// The about dialog, the settings page and the pet page's update reminder in the program's own
// panel, in-process with the real controller and root scene under Xvfb against the local fake
// backend, worked by mouse and keys through the panel window: the hidden software decoding switch
// (seven quick clicks on the version text unlock its card for the run; the stored switch outlives
// a restart, the unlock does not), Escape over the update check's result, and the reminder of a
// failed update at the panel's default and minimum sizes.
#include "ProgramRootScene.h"

#include <QDate>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QtQml>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

using namespace petfixture;
using Route = NavigationModel::Route;

class ProgramAboutSettingsTest : public QObject
{
    Q_OBJECT

    Scenario m_s;
    ProgramRootScene m_scene;

    ApplicationController &controller() { return *m_s.controller; }
    NavigationModel &navigation() { return *controller().navigation(); }
    QObject *panel() const { return m_scene.panel(); }
    QQuickWindow *window() const { return qobject_cast<QQuickWindow *>(panel()); }

    QQuickItem *named(const char *name, QObject *under = nullptr) const
    {
        QObject *root = under ? under : panel();
        return root ? root->findChild<QQuickItem *>(QLatin1String(name)) : nullptr;
    }

    // A popup, or any other object of the panel.
    QObject *object(const char *name) const
    {
        return panel() ? panel()->findChild<QObject *>(QLatin1String(name)) : nullptr;
    }

    QQuickItem *loaded(const char *loaderName, QObject *under = nullptr) const
    {
        QQuickItem *loader = named(loaderName, under);
        return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
    }

    static QRectF sceneRect(const QQuickItem *item) { return item->mapRectToScene(item->boundingRect()); }

    bool inWindow(const QQuickItem *item) const
    {
        return QRectF(QPointF(0, 0), window()->size()).contains(sceneRect(item));
    }

    void click(const QQuickItem *item) const
    {
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, sceneRect(item).center().toPoint());
    }

    // Signed in with the pet "p1", the panel shown on the pet page. The update configuration
    // says the running build is the latest.
    void startSignedIn()
    {
        ApplicationRuntimeConfig config = onlineConfig();
        config.skipOnboarding = true;
        QVERIFY(m_scene.start(m_s, config));
        controller().completeOnboarding(true);
        controller().session().restore(QJsonObject{{QStringLiteral("user_id"), User},
                                                   {QStringLiteral("access_token"), QStringLiteral("a-u1")},
                                                   {QStringLiteral("refresh_token"), QStringLiteral("r-u1")}});
        QTRY_COMPARE_WITH_TIMEOUT(navigation().currentRoute(), Route::Pet, 20000);
        controller().showPanel();
        QTRY_VERIFY_WITH_TIMEOUT(window()->isExposed(), 20000);
        window()->requestActivate();
        QTRY_VERIFY_WITH_TIMEOUT(window()->isActive(), 20000);
    }

    // The program quits and starts again on the same data root.
    void restart()
    {
        m_scene.engine.reset();
        m_s.controller.reset();
        startSignedIn();
    }

    QObject *openAbout()
    {
        QObject *about = object("globalAboutDialog");
        if (!about || !QMetaObject::invokeMethod(panel(), "openAbout"))
            return nullptr;
        return QTest::qWaitFor([&] { return about->property("opened").toBool(); }, 20000) ? about : nullptr;
    }

    void closeAbout(QObject *about)
    {
        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!about->property("visible").toBool(), 20000);
    }

    void clickVersion(int times)
    {
        QQuickItem *version = named("aboutDisplayVersion");
        QVERIFY(version && version->isVisible() && inWindow(version));
        for (int i = 0; i < times; ++i)
            click(version);
    }

    // The settings page, scrolled to the advanced card's loader.
    QQuickItem *advancedCard()
    {
        navigation().navigate(Route::Settings);
        QQuickItem *page = nullptr;
        if (!QTest::qWaitFor([&] { return (page = loaded("settingsPageLoader")) && page->isVisible(); }, 20000))
            return nullptr;
        return named("windowsAdvancedSettingsLoader", page);
    }

    // Brings the card's switch into the settings page's view and returns it.
    QQuickItem *scrolledSwitch(QQuickItem *card)
    {
        QQuickItem *page = loaded("settingsPageLoader");
        QQuickItem *scroller = named("settingsScroller", page);
        QQuickItem *toggle = named("windowsVideoCompatibilitySwitch", card);
        if (!scroller || !toggle)
            return nullptr;
        auto *content = scroller->property("contentItem").value<QQuickItem *>();
        const qreal top = card->mapToItem(content, QPointF(0, 0)).y();
        const qreal most = scroller->property("contentHeight").toReal() - scroller->height();
        scroller->setProperty("contentY", qBound<qreal>(0, top - 12, most));
        return toggle;
    }

    QString cardToast(QQuickItem *card) const
    {
        QQuickItem *text = named("pawselToastText", card);
        return text ? text->property("text").toString() : QString();
    }

private slots:
    void initTestCase() { QVERIFY(m_s.startBackend()); }
    void init()
    {
        m_s.reset();
        m_s.serve(petRecord(QStringLiteral("p1")));
        m_s.extra = [](const FakeBackend::Request &request) -> std::optional<FakeBackend::Reply> {
            if (request.apiPath == QLatin1String("/api/v1/config"))
                return FakeBackend::Reply::envelope(QJsonObject{
                    {QStringLiteral("app_version"), QJsonObject{{QStringLiteral("latest"), QStringLiteral("1.7.3.277")},
                                                                {QStringLiteral("display_version"), QStringLiteral("1.7.3")}}}});
            return std::nullopt;
        };
    }
    void cleanup() { m_scene.finish(m_s); }

    // Seven clicks on the version text, no gap reaching 1.5 s, unlock the advanced card at once;
    // six, a pause and one more do not; leaving the about dialog starts the count over. The
    // switch saves and says so, a failed save springs back; after a restart the card is hidden
    // again and the switch keeps the stored value.
    void hiddenDecodingSwitch()
    {
        startSignedIn();
        QQuickItem *card = advancedCard();
        QVERIFY(card);
        QVERIFY(!card->isVisible());
        QCOMPARE(card->height(), 0.0);
        auto *compatibility = m_scene.compatibility.get();

        QObject *about = openAbout();
        QVERIFY(about);
        QQuickItem *counter = loaded("windowsVideoCompatibilityLoader", about);
        QVERIFY(counter);
        clickVersion(6);
        QCOMPARE(counter->property("versionClickCount").toInt(), 6);
        QTRY_COMPARE_WITH_TIMEOUT(counter->property("versionClickCount").toInt(), 0, 20000);
        clickVersion(1);
        QCOMPARE(counter->property("versionClickCount").toInt(), 1);
        QVERIFY(!compatibility->advancedSettingsUnlocked());

        clickVersion(4);
        QCOMPARE(counter->property("versionClickCount").toInt(), 5);
        closeAbout(about);
        QCOMPARE(counter->property("versionClickCount").toInt(), 0);
        QVERIFY(openAbout());
        clickVersion(6);
        QVERIFY(!compatibility->advancedSettingsUnlocked());
        clickVersion(1);
        QVERIFY(compatibility->advancedSettingsUnlocked());
        QVERIFY(counter->property("revealed").toBool());
        closeAbout(about);

        // The card is there at once, and whole on the page once scrolled to.
        QVERIFY(card->isVisible());
        QCOMPARE(card->height(), 118.0);
        QQuickItem *toggle = scrolledSwitch(card);
        QVERIFY(toggle);
        QQuickItem *scroller = named("settingsScroller", loaded("settingsPageLoader"));
        QTRY_VERIFY_WITH_TIMEOUT(sceneRect(scroller).contains(sceneRect(card)) && toggle->isVisible(), 20000);
        QVERIFY(inWindow(card));
        QVERIFY(!toggle->property("checked").toBool());

        // The stored file cannot be written: the switch springs back.
        const QString stored = QDir(m_s.data->path()).filePath(QStringLiteral("qt_client/video-compatibility.json"));
        QVERIFY(QDir().mkpath(stored));
        click(toggle);
        QTRY_COMPARE_WITH_TIMEOUT(cardToast(card), QStringLiteral("设置保存失败，请重试"), 20000);
        QVERIFY(!toggle->property("checked").toBool());
        QVERIFY(!compatibility->softwareDecodingEnabled());
        QVERIFY(QDir(stored).removeRecursively());
        click(toggle);
        QTRY_COMPARE_WITH_TIMEOUT(cardToast(card), QStringLiteral("重启应用后生效"), 20000);
        QVERIFY(toggle->property("checked").toBool());
        QVERIFY(compatibility->softwareDecodingEnabled());

        restart();
        compatibility = m_scene.compatibility.get();
        QVERIFY(compatibility->softwareDecodingEnabled());
        QVERIFY(!compatibility->advancedSettingsUnlocked());
        card = advancedCard();
        QVERIFY(card);
        QVERIFY(!card->isVisible());
        QVERIFY(openAbout());
        clickVersion(7);
        QVERIFY(compatibility->advancedSettingsUnlocked());
        QVERIFY(card->isVisible());
        QVERIFY(named("windowsVideoCompatibilitySwitch", card)->property("checked").toBool());
    }

    // The result of a manual check opens over the about dialog and takes Escape; the next Escape
    // closes the dialog.
    void escapeClosesTheTopmostPopup()
    {
        startSignedIn();
        QObject *about = openAbout();
        QVERIFY(about);
        QQuickItem *check = named("aboutCheckVersionButton", about);
        QVERIFY(check && inWindow(check));
        click(check);
        QObject *result = object("updateResultDialog");
        QVERIFY(result);
        QTRY_VERIFY_WITH_TIMEOUT(result->property("opened").toBool(), 20000);
        QCOMPARE(named("updateResultTitle", result)->property("text").toString(), QStringLiteral("已是最新版本"));

        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!result->property("visible").toBool(), 20000);
        QVERIFY(about->property("visible").toBool());
        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!about->property("visible").toBool(), 20000);
    }

    // An earlier update that did not complete: the reminder's button sits at the page's right
    // edge, 32 from it and level with the capsule, drawn whole in the window; a click opens its
    // bubble for the retry, where the pointer is the pointing hand over every control a click
    // works on; its close dismisses it. At the default and the minimum size.
    void updateReminderOnThePetPage_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("default") << QSize(960, 640);
        QTest::newRow("minimum") << QSize(768, 512);
    }
    void updateReminderOnThePetPage()
    {
        QFETCH(QSize, size);
        {
            QSettings state(QDir(m_s.data->path()).filePath(QStringLiteral("updates/state.ini")), QSettings::IniFormat);
            state.setValue(QStringLiteral("build"), 300);
            state.setValue(QStringLiteral("installing"), true);
            // Dismissed today: the daily rule leaves it closed.
            state.setValue(QStringLiteral("dismissedDate"), QDate::currentDate());
        }
        startSignedIn();
        QVERIFY(controller().update().updateReminderAvailable());
        window()->resize(size);
        QQuickItem *page = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((page = loaded("petPageLoader")) && page->size() == QSizeF(size), 20000);

        QQuickItem *button = named("updateReminderButton", page);
        QVERIFY(button);
        QTRY_COMPARE_WITH_TIMEOUT(button->opacity(), 1.0, 20000);
        const QRectF box = button->mapRectToItem(page, button->boundingRect());
        QCOMPARE(box.right(), page->width() - 32);
        QQuickItem *capsule = named("petCapsule", page);
        QCOMPARE(box.center().y(), capsule->mapRectToItem(page, capsule->boundingRect()).center().y());
        QVERIFY(inWindow(button));
        QCOMPARE(named("updateReminderLoader", page)->z(), 20.0);

        click(button);
        QQuickItem *bubble = named("updateReminderBubble", page);
        QTRY_COMPARE_WITH_TIMEOUT(bubble->opacity(), 1.0, 20000);
        QVERIFY(controller().update().reminderVisible());
        QVERIFY(inWindow(bubble));
        QQuickItem *retry = named("installNowButton", bubble);
        QStringList texts;
        for (QQuickItem *item : visualDescendants(bubble)) {
            const QVariant text = item->property("text");
            if (item->isVisible() && text.typeId() == QMetaType::QString && !text.toString().isEmpty()) {
                texts << text.toString();
                QVERIFY2(inWindow(item), qPrintable(text.toString()));
            }
        }
        for (const char *expected : {"更新未完成", "重试更新", "下次启动时更新", "立即更新将安装并重启应用"})
            QVERIFY2(texts.contains(QString::fromUtf8(expected)), qPrintable(texts.join(u'|')));
        QVERIFY(retry && inWindow(retry));
        QVERIFY(!named("installNextLaunchButton", bubble)->isEnabled());

        // The pointer over each control a click works on is the pointing hand; over the text and
        // over the greyed button it is the arrow.
        const auto cursorOver = [&](const char *name) {
            QQuickItem *item = named(name, page);
            if (!item || !inWindow(item))
                return Qt::BitmapCursor;
            // From outside the control first, so that each move is a change of place.
            QTest::mouseMove(window(), QPoint(2, 2));
            QTest::mouseMove(window(), sceneRect(item).center().toPoint());
            QTest::qWaitFor([&] { return window()->cursor().shape() != Qt::ArrowCursor; }, 1000);
            return window()->cursor().shape();
        };
        for (const char *control : {"updateReminderButton", "updateReminderClose", "automaticUpdateCheck", "installNowButton"})
            QVERIFY2(cursorOver(control) == Qt::PointingHandCursor, control);
        QCOMPARE(cursorOver("installNextLaunchButton"), Qt::ArrowCursor);

        click(named("updateReminderClose", bubble));
        QTRY_VERIFY_WITH_TIMEOUT(!bubble->isVisible(), 20000);
        QVERIFY(!controller().update().reminderVisible());
        QVERIFY(button->isVisible());
    }

};

QTEST_MAIN(ProgramAboutSettingsTest)
#include "test_program_about_settings.moc"
