// The desktop skill commands in the real root scene under Xvfb: a right click on the demo pet
// opens the skill menu, a click on "sit" makes the pet sit down and counts as the day's
// practice, and the wheel over the pet asks it to stand up, once per gesture however large the
// wheel's delta. The real controller, signed in as "u-1" with the built-in demo pet.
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

} // namespace

class ControllerSkillMenuTest : public QObject
{
    Q_OBJECT

private slots:
    void rightClickMenuAndWheel()
    {
        QTemporaryDir data;
        ApplicationController controller(data.path(), data.path(), skilltest::signedInOfflineConfig(true), nullptr, nullptr);
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        controller.exposeTo(engine);
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Pawsel/Client/Main.qml")));
        QVERIFY(controller.attachWindows(engine));
        auto *pet = qobject_cast<QQuickWindow *>(controller.petWindow());
        QVERIFY(pet);
        QTRY_VERIFY_WITH_TIMEOUT(pet->isVisible() && pet->isExposed(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(pet->property("presentationFrameReady").toBool(), 30000);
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

        // A right click opens the menu once released; "away" is greyed for the demo pet.
        QTRY_VERIFY_WITH_TIMEOUT(!runtime.skillCommandBusy() && controller.m_activeDesktopSkill.isEmpty(), 30000);
        QSignalSpy menuChanged(&controller, &ApplicationController::desktopSkillMenuChanged);
        // The window's transparent corner lets clicks through until the menu opens over it.
        const QPoint corner = pet->position() + QPoint(2, 2);
        QVERIFY(controller.petWindowClickThroughAt(corner));
        QTest::mouseClick(pet, Qt::RightButton, {}, centre);
        QTRY_VERIFY_WITH_TIMEOUT(controller.desktopSkillMenuOpen(), 5000);
        QVERIFY(!controller.petWindowClickThroughAt(corner));
        QObject *loader = findItem(pet->contentItem(), QStringLiteral("petSkillMenuLoader"));
        QVERIFY(loader);
        auto *menu = loader->property("item").value<QObject *>();
        QVERIFY(menu);
        QTRY_VERIFY_WITH_TIMEOUT(menu->property("visible").toBool(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(menu->property("entranceProgress").toDouble(), 1.0, 5000);
        auto *menuContent = menu->property("contentItem").value<QQuickItem *>();
        QQuickItem *away = findItem(menuContent, QStringLiteral("skillMenuItem_away"));
        QQuickItem *sit = findItem(menuContent, QStringLiteral("skillMenuItem_sit"));
        QVERIFY(away && sit);
        QVERIFY(!away->property("usable").toBool());
        QVERIFY(sit->property("usable").toBool());
        QTest::mouseClick(pet, Qt::LeftButton, {}, sit->mapToScene(QPointF(sit->width() / 2, sit->height() / 2)).toPoint());
        QTRY_VERIFY_WITH_TIMEOUT(!controller.desktopSkillMenuOpen(), 5000);
        QVERIFY(menuChanged.count() >= 2);
        QVERIFY(controller.petWindowClickThroughAt(corner));
        QCOMPARE(controller.m_activeDesktopSkill, QStringLiteral("sit"));
        QTRY_VERIFY_WITH_TIMEOUT(skilltest::practiced(skills, QStringLiteral("sit")), 60000);
        QVERIFY(controller.m_desktopSkillQueue.isEmpty());
    }
};

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    ControllerSkillMenuTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_controller_skill_menu.moc"
