// The drawn part of a Qt Quick window: the items that paint something, where they are in the
// window, rounded where they are rounded; reported before each frame while active.
#include <qml/DrawnSceneShape.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

namespace {

// A 200 x 100 window: a rounded card, a text with a transparent frame rectangle, a scaled icon, a
// mouse area over everything, a gradient and items that draw nothing (hidden, faded out, clear).
const char *Scene = R"(
import QtQuick
Window {
    width: 200; height: 100
    color: "transparent"
    Rectangle { objectName: "card"; x: 10; y: 10; width: 60; height: 40; radius: 10; color: "white" }
    Rectangle { x: 100; y: 10; width: 80; height: 30; color: "transparent"
        Text { objectName: "label"; x: 5; y: 5; width: 40; height: 20; text: "本领" } }
    Item { x: 100; y: 60; scale: 2; transformOrigin: Item.TopLeft
        Rectangle { objectName: "icon"; width: 10; height: 10; color: "red" } }
    Rectangle { x: 0; y: 80; width: 50; height: 20; color: "blue"; visible: false }
    Item { opacity: 0; Rectangle { x: 150; y: 80; width: 20; height: 20; color: "blue" } }
    Rectangle { x: 60; y: 80; width: 20; height: 20; color: "transparent"
        gradient: Gradient { GradientStop { position: 0; color: "white" } GradientStop { position: 1; color: "black" } } }
    MouseArea { anchors.fill: parent }
}
)";

std::unique_ptr<QObject> loadScene(QQmlEngine &engine)
{
    QQmlComponent component(&engine);
    component.setData(Scene, QUrl());
    std::unique_ptr<QObject> object(component.create());
    if (!object)
        qWarning() << component.errorString();
    return object;
}

} // namespace

class DrawnSceneShapeTest : public QObject
{
    Q_OBJECT

private slots:
    void drawnItemsMakeTheRegion()
    {
        QQmlEngine engine;
        const std::unique_ptr<QObject> object = loadScene(engine);
        auto *window = qobject_cast<QQuickWindow *>(object.get());
        QVERIFY(window);
        const QRegion drawn = DrawnSceneShape::drawnRegion(window);

        // The card with its rounded corners cut off.
        QVERIFY(drawn.contains(QPoint(40, 30)));
        QVERIFY(drawn.contains(QPoint(10, 30)));
        QVERIFY(!drawn.contains(QPoint(10, 10)));
        QVERIFY(!drawn.contains(QPoint(69, 49)));
        // The text, not its clear frame.
        QVERIFY(drawn.contains(QPoint(110, 20)));
        QVERIFY(!drawn.contains(QPoint(170, 35)));
        // The icon at its scaled size.
        QVERIFY(drawn.contains(QPoint(118, 78)));
        QVERIFY(!drawn.contains(QPoint(121, 81)));
        // Hidden and faded-out items, and the mouse area over everything, draw nothing; a
        // rectangle filled by a gradient draws.
        QVERIFY(!drawn.contains(QPoint(10, 90)));
        QVERIFY(!drawn.contains(QPoint(160, 90)));
        QVERIFY(drawn.contains(QPoint(70, 90)));

        // A window faded out whole draws nothing.
        window->setOpacity(0);
        QVERIFY(DrawnSceneShape::drawnRegion(window).isEmpty());
    }

    void reportsWhileActive()
    {
        QQmlEngine engine;
        const std::unique_ptr<QObject> object = loadScene(engine);
        auto *window = qobject_cast<QQuickWindow *>(object.get());
        QVERIFY(window);
        QList<QRegion> reports;
        DrawnSceneShape shape(window, [&](QWindow *target, const QRegion &drawn) {
            QCOMPARE(target, window);
            reports.append(drawn);
        });
        QVERIFY(!shape.active());
        shape.setActive(true);
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.first(), DrawnSceneShape::drawnRegion(window));
        emit window->afterAnimating();
        QCOMPARE(reports.size(), 2);
        shape.setActive(false);
        emit window->afterAnimating();
        QCOMPARE(reports.size(), 2);
    }
};

QTEST_MAIN(DrawnSceneShapeTest)
#include "tst_drawn_scene_shape.moc"
