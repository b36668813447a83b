// The control panel's building blocks outside the controller: the route model, the tray icon
// with its menu (through an injected notification-area availability), and the coalescing of
// settings writes.
#include "app/CursorSampler.h"
#include "app/SettingsSaveScheduler.h"
#include "app/SystemTrayController.h"

#include <qml/NavigationModel.h>

#include <QAction>
#include <QApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

using Route = NavigationModel::Route;

// Collects the messages written to "quillorin.interaction" while it lives.
class InteractionLog
{
public:
    // Clears the shared buffer so each log starts empty, then installs a handler that keeps only
    // messages of the interaction category. The handler has to be a captureless lambda to convert
    // to a plain function pointer, so it writes into a static member instead of into this object.
    InteractionLog()
    {
        s_lines.clear();
        // The previous handler is kept only for the destructor to restore. While this log lives,
        // messages of every other category are dropped rather than passed on.
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &text) {
            if (context.category && QByteArrayView(context.category) == "quillorin.interaction")
                s_lines.append(text);
        });
    }
    // Puts back the handler found at construction. The collected lines stay in the static buffer
    // until the next log clears it.
    ~InteractionLog() { qInstallMessageHandler(m_previous); }
    const QStringList &lines() const { return s_lines; }

private:
    // Static because the handler has no object to reach. Only one log at a time can hold a clean
    // buffer.
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// Turns a menu into the strings the tests compare. Hidden actions are skipped and each visible
// separator becomes "-", so both the order and the separator placement are checked.
QStringList visibleEntries(const QMenu *menu)
{
    QStringList result;
    for (const QAction *action : menu->actions()) {
        if (action->isVisible())
            result.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return result;
}

// Returns the first action with matching text, visible or not, or null when none matches. Callers
// dereference the result unchecked, so a renamed entry crashes the test instead of failing it.
QAction *entry(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

class PanelShellPartsTest : public QObject
{
    Q_OBJECT

private slots:
    // Makes sure info messages of the interaction category pass the logging filter, so the
    // navigation line reaches the handler installed by InteractionLog.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("quillorin.interaction.info=true")); }

    void navigationStartsOnOnboardingAndLogsEveryChange()
    {
        NavigationModel navigation;
        QCOMPARE(navigation.currentRoute(), Route::Onboarding);
        QSignalSpy changed(&navigation, &NavigationModel::currentRouteChanged);
        InteractionLog log;

        // Navigating to the current route is refused: it returns false, emits nothing and logs
        // nothing.
        QVERIFY(!navigation.navigate(Route::Onboarding));
        QCOMPARE(changed.count(), 0);
        QVERIFY(log.lines().isEmpty());

        // A real change returns true, emits once and writes exactly one line. That line starts
        // with the event name and names both the old and the new route.
        QVERIFY(navigation.navigate(Route::AcquisitionSurvey));
        QCOMPARE(navigation.currentRoute(), Route::AcquisitionSurvey);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(log.lines().size(), 1);
        const QString line = log.lines().first();
        QVERIFY2(line.startsWith(QStringLiteral("{\"event\":\"navigation_changed\"")), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral("\"from\":\"Onboarding\"")), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral("\"to\":\"AcquisitionSurvey\"")), qPrintable(line));
    }

    // The rows show that a blank id such as "  \t" counts as no pet and sends a Settings request
    // to Generation. A padded id such as " p1 " counts as a pet and leaves Settings as it is.
    void postLoginRoute_data()
    {
        QTest::addColumn<Route>("requested");
        QTest::addColumn<QString>("petId");
        QTest::addColumn<Route>("expected");
        QTest::newRow("no pet goes to generation") << Route::Settings << QStringLiteral("  \t") << Route::Generation;
        QTest::newRow("generation with a pet goes home") << Route::Generation << QStringLiteral("p1") << Route::Pet;
        QTest::newRow("other routes stay") << Route::Settings << QStringLiteral(" p1 ") << Route::Settings;
    }

    void postLoginRoute()
    {
        QFETCH(Route, requested);
        QFETCH(QString, petId);
        QFETCH(Route, expected);
        QCOMPARE(NavigationModel::postLoginRoute(requested, petId), expected);
        // These checks depend only on the bool, so they give the same result in every data row.
        QCOMPARE(NavigationModel::legacyAppTopRoute(true), Route::Pet);
        QCOMPARE(NavigationModel::legacyAppTopRoute(false), Route::Onboarding);
    }

    void trayWithoutNotificationAreaCreatesNothing()
    {
        QObject owner;
        // The injected availability reports no notification area, so initialize fails and nothing
        // is created, not even a child of owner. The setters below must still be callable with no
        // icon or menu.
        SystemTrayController tray(&owner, [] { return false; });
        QVERIFY(!tray.initialize());
        QVERIFY(!tray.icon());
        QVERIFY(!tray.menu());
        QVERIFY(!owner.findChild<QSystemTrayIcon *>());
        tray.setAccountState(true, true); // nothing to change, nothing to crash
        tray.setPetVisible(false);

        // The desktop's own answer (none here), and a process-wide answer injected for trays made
        // without their own.
        SystemTrayController desktop;
        QVERIFY(!desktop.initialize());
        SystemTrayController::setDefaultAvailability([] { return true; });
        SystemTrayController injected;
        QVERIFY(injected.initialize());
        // Resetting with an empty function returns trays made later to the desktop's answer, so
        // the injected one does not leak into later tests.
        SystemTrayController::setDefaultAvailability({});
        SystemTrayController restored;
        QVERIFY(!restored.initialize());
    }

    void trayMenuFollowsAccountAndPet()
    {
        QObject owner;
        SystemTrayController tray(&owner, [] { return true; });
        QVERIFY(tray.initialize());
        // A second initialize still succeeds. The icon is parented to the controller, not to the
        // owner passed in.
        QVERIFY(tray.initialize());
        QCOMPARE(tray.icon()->parent(), &tray);
        QVERIFY(tray.icon());
        QVERIFY(!tray.icon()->icon().isNull());
        QCOMPARE(tray.icon()->toolTip(), QStringLiteral("悬宠小伴"));
        // The menu is not attached to the icon as its context menu; it is reached only through
        // menu().
        QVERIFY(!tray.icon()->contextMenu());

        // The signed-out layout keeps two "-" in a row, because both separators stay visible
        // around the hidden signed-in entries.
        const QStringList signedOut{QStringLiteral("自定义宠物形象"), QStringLiteral("登录/注册"), QStringLiteral("-"),
                                    QStringLiteral("-"), QStringLiteral("隐藏宠物"), QStringLiteral("-"),
                                    QStringLiteral("关于悬宠小伴"), QStringLiteral("-"), QStringLiteral("退出")};
        QCOMPARE(visibleEntries(tray.menu()), signedOut);

        // The first flag switches between the signed-out and signed-in layouts. With (true, false)
        // the login entry gives way to the settings and wallpaper entries, and (true, true) also
        // hides the first entry. The second flag has no visible effect when the first is false, as
        // the comparison after (false, true) shows.
        tray.setAccountState(true, false);
        QCOMPARE(visibleEntries(tray.menu()),
                 (QStringList{QStringLiteral("自定义宠物形象"), QStringLiteral("-"), QStringLiteral("设置"),
                              QStringLiteral("更换壁纸"), QStringLiteral("-"), QStringLiteral("隐藏宠物"),
                              QStringLiteral("-"), QStringLiteral("关于悬宠小伴"), QStringLiteral("-"),
                              QStringLiteral("退出")}));
        tray.setAccountState(true, true);
        QVERIFY(!entry(tray.menu(), QStringLiteral("自定义宠物形象"))->isVisible());
        tray.setAccountState(false, true);
        QCOMPARE(visibleEntries(tray.menu()), signedOut);

        // Hiding the pet renames the toggle entry and adds a state suffix to the tooltip; showing
        // it reverses both.
        tray.setPetVisible(false);
        QVERIFY(entry(tray.menu(), QStringLiteral("显示宠物")));
        QCOMPARE(tray.icon()->toolTip(), QStringLiteral("悬宠小伴 · 宠物已隐藏"));
        tray.setPetVisible(true);
        QVERIFY(entry(tray.menu(), QStringLiteral("隐藏宠物")));
        QCOMPARE(tray.icon()->toolTip(), QStringLiteral("悬宠小伴 · 宠物显示中"));
    }

    void trayRequests()
    {
        // There is no owner here; the controller still owns its icon and menu.
        SystemTrayController tray(nullptr, [] { return true; });
        QVERIFY(tray.initialize());
        // Pairs each entry's text with the signal it must raise. The toggle entry is looked up
        // under its "hide" text because the pet starts visible.
        const QList<std::pair<QString, void (SystemTrayController::*)()>> entries{
            {QStringLiteral("自定义宠物形象"), &SystemTrayController::customPetRequested},
            {QStringLiteral("登录/注册"), &SystemTrayController::loginRequested},
            {QStringLiteral("设置"), &SystemTrayController::showSettingsRequested},
            {QStringLiteral("更换壁纸"), &SystemTrayController::showWallpaperRequested},
            {QStringLiteral("隐藏宠物"), &SystemTrayController::togglePetRequested},
            {QStringLiteral("关于悬宠小伴"), &SystemTrayController::showAboutRequested},
            {QStringLiteral("退出"), &SystemTrayController::quitRequested},
        };
        for (const auto &[text, request] : entries) {
            QSignalSpy spy(&tray, request);
            entry(tray.menu(), text)->trigger();
            QVERIFY2(spy.count() == 1, qPrintable(text));
        }

        QSignalSpy panel(&tray, &SystemTrayController::showPanelRequested);
        // Context, middle-click and unknown activations do not ask for the panel.
        emit tray.icon()->activated(QSystemTrayIcon::Context);
        emit tray.icon()->activated(QSystemTrayIcon::MiddleClick);
        emit tray.icon()->activated(QSystemTrayIcon::Unknown);
        QCOMPARE(panel.count(), 0);
        // The menu is hidden before the left-click case, so Trigger is checked with no menu
        // showing.
        tray.menu()->hide();
        // Trigger and DoubleClick each raise showPanelRequested exactly once.
        emit tray.icon()->activated(QSystemTrayIcon::Trigger);
        QCOMPARE(panel.count(), 1);
        emit tray.icon()->activated(QSystemTrayIcon::DoubleClick);
        QCOMPARE(panel.count(), 2);
    }

    // The runtime tick and the hit test of one turn share one cursor question; a later turn, or a
    // clock that went back, asks again.
    void cursorSampleIsSharedWithinATurn_data()
    {
        // Trace of the rows. A question asked at 100 is reused at 100 and 107 but not at 108, so
        // the reuse window ends between 7 and 8 ms after the question itself, not after the last
        // reuse. A time earlier than the question, such as 90, always asks again.
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<int>("questions");
        QTest::newRow("one turn") << QList<qint64>{100, 100, 107} << 1;
        QTest::newRow("ticks 33 ms apart") << QList<qint64>{100, 133, 166} << 3;
        QTest::newRow("reuse window ends") << QList<qint64>{100, 107, 108} << 2;
        QTest::newRow("clock went back") << QList<qint64>{100, 90} << 2;
    }

    void cursorSampleIsSharedWithinATurn()
    {
        QFETCH(QList<qint64>, times);
        QFETCH(int, questions);
        int asked = 0;
        qint64 now = 0;
        // Each question returns a fresh counter value as x. A reused sample therefore equals
        // QPoint(asked, 0) only if it is the very same answer.
        CursorSampler sampler([&asked] { return QPoint(++asked, 0); }, [&now] { return now; });
        for (qint64 t : std::as_const(times)) {
            now = t;
            const QPoint sample = sampler.sample();
            QCOMPARE(sample, QPoint(asked, 0));
        }
        QCOMPARE(asked, questions);
    }

    void saveWaitsForAQuietPeriod()
    {
        QTimer saveTimer;
        saveTimer.setSingleShot(true);
        // Five requests made back to back restart the quiet period. They collapse into one
        // timeout, after which the single-shot timer is idle again.
        SettingsSaveScheduler scheduler(saveTimer, 80, 5000);
        QSignalSpy saves(&saveTimer, &QTimer::timeout);
        for (int i = 0; i < 5; ++i)
            scheduler.schedule();
        QVERIFY(saveTimer.isActive());
        QTRY_COMPARE_WITH_TIMEOUT(saves.count(), 1, 10000);
        QVERIFY(!saveTimer.isActive());
    }

    // A pet that keeps walking changes its position every tick: the writes still happen, at the
    // latest when the first unsaved change reaches the longest postponement.
    void continuousChangesAreWrittenByTheLongestPostponement()
    {
        QTimer saveTimer;
        saveTimer.setSingleShot(true);
        // A walk that schedules every 20 ms keeps restarting the 150 ms quiet period, so only the
        // 400 ms bound can fire. Waiting for two timeouts shows the bound applies again after the
        // first forced write.
        SettingsSaveScheduler scheduler(saveTimer, 150, 400);
        QSignalSpy saves(&saveTimer, &QTimer::timeout);
        QTimer walk;
        walk.setInterval(20);
        connect(&walk, &QTimer::timeout, this, [&scheduler] { scheduler.schedule(); });
        walk.start();
        scheduler.schedule();
        // Without the bound not a single write would happen while the walk goes on.
        QTRY_VERIFY_WITH_TIMEOUT(saves.count() >= 2, 20000);
        walk.stop();
    }
};

int main(int argc, char **argv)
{
    // QApplication, not QCoreApplication, because the tray menu is a QMenu widget.
    QApplication app(argc, argv);
    PanelShellPartsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_panel_shell_parts.moc"
