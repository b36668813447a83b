// The desktop skill commands in the real root scene under Xvfb: a right click on the demo pet
// opens the skill menu in its own window over the pet (every bubble inside it, input only on the
// bubbles and over the pet, Escape closes it), a click on "sit" makes the pet sit down and
// counts as the day's practice, and the wheel over the pet asks it to stand up, once per gesture
// however large the wheel's delta. The real controller, signed in as "u-1" with the built-in demo pet;
// signed out, the same right click opens the menu with every bubble greyed.
#include <app/ApplicationController.h>
#include "SkillTestSupport.h"

#include <features/SkillController.h>
#include <runtime/PetRuntimeModel.h>

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>

#include <limits>
#include <memory>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

namespace {

QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

void wheel(QQuickWindow *window, const QPoint &at, int angle)
{
    QWheelEvent event(QPointF(at), QPointF(window->mapToGlobal(at)), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window, &event);
}

// The real controller and root scene with the built-in demo pet on the desktop.
struct DesktopScene
{
    QTemporaryDir data;
    ApplicationController controller;
    QQmlApplicationEngine engine;
    QQuickWindow *pet = nullptr;

    explicit DesktopScene(const ApplicationRuntimeConfig &config)
        : controller(data.path(), data.path(), config, nullptr, nullptr)
    {
    }

    // Loads the scene; true once the pet window shows its first frame.
    bool start()
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        controller.exposeTo(engine);
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Pawsel/Client/Main.qml")));
        if (!controller.attachWindows(engine))
            return false;
        pet = qobject_cast<QQuickWindow *>(controller.petWindow());
        return pet && QTest::qWaitFor([this] { return pet->isVisible() && pet->isExposed(); }, 20000)
               && QTest::qWaitFor([this] { return pet->property("presentationFrameReady").toBool(); }, 30000);
    }
};

} // namespace

class ControllerSkillMenuTest : public QObject
{
    Q_OBJECT

private slots:
    void rightClickMenuAndWheel()
    {
        DesktopScene scene(skilltest::signedInOfflineConfig(true));
        QVERIFY(scene.start());
        ApplicationController &controller = scene.controller;
        QQuickWindow *pet = scene.pet;
        SkillController &skills = controller.skillController();
        PetRuntimeModel &runtime = controller.runtime();

        // The pet stands first (the wheel away from the user), so that "sit" has work to do.
        // A huge delta is one command; the tail of the same gesture sends nothing.
        QQuickItem *area = findItem(pet->contentItem(), QStringLiteral("petPointerArea"));
        QVERIFY(area);
        const QPoint centre = area->mapToScene(QPointF(area->width() / 2, area->height() / 2)).toPoint();
        QTRY_VERIFY_WITH_TIMEOUT(!runtime.skillCommandBusy() && runtime.behavior().stable(), 30000);
        const bool sitting = runtime.behavior().posture() == PetV5Behavior::Posture::Sitting;
        wheel(pet, centre, sitting ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min());
        wheel(pet, centre, 120);
        wheel(pet, centre, -120);
        if (sitting) {
            QCOMPARE(controller.m_activeDesktopSkill, QStringLiteral("stand"));
            QTRY_VERIFY_WITH_TIMEOUT(skilltest::practiced(skills, QStringLiteral("stand")), 60000);
        } else {
            QCOMPARE(controller.m_activeDesktopSkill, QStringLiteral("sit"));
            QTRY_VERIFY_WITH_TIMEOUT(skilltest::practiced(skills, QStringLiteral("sit")), 60000);
            QTest::qWait(600);
            wheel(pet, centre, 120);
            QCOMPARE(controller.m_activeDesktopSkill, QStringLiteral("stand"));
            QTRY_VERIFY_WITH_TIMEOUT(skilltest::practiced(skills, QStringLiteral("stand")), 60000);
        }

        // A right click opens the menu once released, in a window of its own over the pet: every
        // bubble with its glow lies inside that window, however far past the pet's corner it
        // flies. "away" is greyed for the demo pet.
        QTRY_VERIFY_WITH_TIMEOUT(!runtime.skillCommandBusy() && controller.m_activeDesktopSkill.isEmpty(), 30000);
        QSignalSpy menuChanged(&controller, &ApplicationController::desktopSkillMenuChanged);
        // The window's transparent corner lets clicks through until the menu opens over it.
        const QPoint corner = pet->position() + QPoint(2, 2);
        QVERIFY(controller.petWindowClickThroughAt(corner));
        auto *menuWindow = qobject_cast<QQuickWindow *>(pet->property("skillMenuWindow").value<QObject *>());
        QVERIFY(menuWindow);
        QVERIFY(!menuWindow->isVisible());
        const QRect petFrame(pet->position(), pet->size());
        QObject *menu = nullptr;
        QQuickItem *menuContent = nullptr;
        auto openMenu = [&] {
            QTest::mouseClick(pet, Qt::RightButton, {}, centre);
            QTRY_VERIFY_WITH_TIMEOUT(controller.desktopSkillMenuOpen(), 5000);
            QTRY_VERIFY_WITH_TIMEOUT(menuWindow->isVisible() && menuWindow->isExposed(), 5000);
            QObject *loader = findItem(menuWindow->contentItem(), QStringLiteral("petSkillMenuLoader"));
            QVERIFY(loader);
            menu = loader->property("item").value<QObject *>();
            QVERIFY(menu);
            QTRY_VERIFY_WITH_TIMEOUT(menu->property("visible").toBool(), 5000);
            QTRY_COMPARE_WITH_TIMEOUT(menu->property("entranceProgress").toDouble(), 1.0, 5000);
            menuContent = menu->property("contentItem").value<QQuickItem *>();
            QVERIFY(menuContent);
        };
        openMenu();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!controller.petWindowClickThroughAt(corner));
        const QRectF menuArea(QPointF(0, 0), QSizeF(menuWindow->size()));
        const qreal glow = 12 * 1.5;
        for (const char *id : {"sit", "stand", "hands", "away"}) {
            QQuickItem *bubble = findItem(menuContent, QStringLiteral("skillMenuItem_") + QLatin1String(id));
            QVERIFY2(bubble, id);
            const QRectF drawn = bubble->mapRectToScene(bubble->boundingRect()).adjusted(-glow, -glow, glow, glow);
            QVERIFY2(menuArea.contains(drawn), id);
        }
        QQuickItem *away = findItem(menuContent, QStringLiteral("skillMenuItem_away"));
        QQuickItem *sit = findItem(menuContent, QStringLiteral("skillMenuItem_sit"));
        QQuickItem *hands = findItem(menuContent, QStringLiteral("skillMenuItem_hands"));
        QVERIFY(!away->property("usable").toBool());
        QVERIFY(sit->property("usable").toBool());
        // "hands" flies out beside the pet, left of its window.
        const QPoint handsCentre = hands->mapToScene(QPointF(hands->width() / 2, hands->height() / 2)).toPoint();
        QVERIFY(handsCentre.x() + menuWindow->x() < pet->x());

        // The menu window takes input on its bubbles and over the pet; beside the pet, off the
        // bubbles, clicks go through to the windows below.
        QVERIFY(!controller.skillMenuClickThroughAt(menuWindow->position() + handsCentre));
        QVERIFY(!controller.skillMenuClickThroughAt(petFrame.center()));
        const QPoint beside = menuWindow->position() + QPoint(4, 4);
        QVERIFY(!petFrame.contains(beside));
        QVERIFY(controller.skillMenuClickThroughAt(beside));

        // Escape closes the menu (it has the focus); it opens again on the next right click.
        QTRY_VERIFY_WITH_TIMEOUT(menuWindow->isActive(), 5000);
        QTest::keyClick(menuWindow, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.desktopSkillMenuOpen(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!menuWindow->isVisible(), 5000);
        QVERIFY(!controller.skillMenuClickThroughAt(beside));
        openMenu();
        if (QTest::currentTestFailed())
            return;
        sit = findItem(menuContent, QStringLiteral("skillMenuItem_sit"));
        QVERIFY(sit);
        QTest::mouseClick(menuWindow, Qt::LeftButton, {},
                          sit->mapToScene(QPointF(sit->width() / 2, sit->height() / 2)).toPoint());
        QTRY_VERIFY_WITH_TIMEOUT(!controller.desktopSkillMenuOpen(), 5000);
        QVERIFY(menuChanged.count() >= 2);
        QVERIFY(controller.petWindowClickThroughAt(corner));
        QVERIFY(!menuWindow->isVisible());
        QCOMPARE(controller.m_activeDesktopSkill, QStringLiteral("sit"));
        QTRY_VERIFY_WITH_TIMEOUT(skilltest::practiced(skills, QStringLiteral("sit")), 60000);
        QVERIFY(controller.m_desktopSkillQueue.isEmpty());
    }

    // Signed out, no skill command can run, yet a right click on the pet opens the menu as
    // ever: every bubble lands greyed (the controller refuses each skill), and a click on one
    // neither closes the menu nor commands anything.
    void guestMenuShowsGreyedBubbles()
    {
        ApplicationRuntimeConfig config = skilltest::signedInOfflineConfig(true);
        config.sessionSnapshot = QJsonObject();
        DesktopScene scene(config);
        QVERIFY(scene.start());
        ApplicationController &controller = scene.controller;
        QQuickWindow *pet = scene.pet;
        QVERIFY(!controller.session().signedIn());
        QQuickItem *area = findItem(pet->contentItem(), QStringLiteral("petPointerArea"));
        QVERIFY(area);
        auto *menuWindow = qobject_cast<QQuickWindow *>(pet->property("skillMenuWindow").value<QObject *>());
        QVERIFY(menuWindow);
        const QPoint centre = area->mapToScene(QPointF(area->width() / 2, area->height() / 2)).toPoint();
        QTRY_VERIFY_WITH_TIMEOUT(area->isEnabled(), 20000);
        QTest::mouseClick(pet, Qt::RightButton, {}, centre);
        QTRY_VERIFY_WITH_TIMEOUT(controller.desktopSkillMenuOpen(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(menuWindow->isVisible() && menuWindow->isExposed(), 5000);
        QObject *loader = findItem(menuWindow->contentItem(), QStringLiteral("petSkillMenuLoader"));
        QVERIFY(loader);
        QObject *menu = loader->property("item").value<QObject *>();
        QVERIFY(menu);
        QTRY_COMPARE_WITH_TIMEOUT(menu->property("entranceProgress").toDouble(), 1.0, 5000);
        auto *menuContent = menu->property("contentItem").value<QQuickItem *>();
        QVERIFY(menuContent);
        for (const char *id : {"sit", "stand", "hands", "away"}) {
            QQuickItem *bubble = findItem(menuContent, QStringLiteral("skillMenuItem_") + QLatin1String(id));
            QVERIFY2(bubble && bubble->isVisible(), id);
            QVERIFY2(!bubble->property("usable").toBool(), id);
        }

        // The greyed "sit" takes the click and does nothing: no command, the menu stays.
        QSignalSpy commands(menu, SIGNAL(command(QString)));
        QQuickItem *sit = findItem(menuContent, QStringLiteral("skillMenuItem_sit"));
        QTest::mouseClick(menuWindow, Qt::LeftButton, {}, sit->mapToScene(QPointF(sit->width() / 2, sit->height() / 2)).toPoint());
        QTest::qWait(300);
        QCOMPARE(commands.count(), 0);
        QVERIFY(controller.desktopSkillMenuOpen());
        QVERIFY(menuWindow->isVisible());
        QVERIFY(controller.m_activeDesktopSkill.isEmpty());
        QVERIFY(controller.m_desktopSkillQueue.isEmpty());
        QVERIFY(!controller.requestDesktopMenuSkill(QStringLiteral("sit")));

        // Escape closes it as for a signed-in user.
        QTRY_VERIFY_WITH_TIMEOUT(menuWindow->isActive(), 5000);
        QTest::keyClick(menuWindow, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.desktopSkillMenuOpen(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!menuWindow->isVisible(), 5000);
    }
};

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    ControllerSkillMenuTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_controller_skill_menu.moc"
