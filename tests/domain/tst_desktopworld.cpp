// The desktop world: scenes, surfaces, actors and attachments kept consistent, and the
// box clamping rule.

#include <domain/DesktopWorld.h>
#include <domain/PetGeometry.h>

#include <QtTest>

#include <cmath>
#include <limits>

using namespace pawsel::domain;

namespace {

// Non-finite inputs fed into sizes, surface rectangles and clamp arguments; every test that uses
// them expects either a refusal or a finite result.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds an owned-window surface whose three middle flags are always true. The helper takes
// visible before attachable, but the aggregate receives attachable before visible, so surface(id,
// rect, false, true) is an invisible, attachable surface and surface(id, rect, true, false) is a
// visible, fixed one.
DesktopSurface surface(const QString &id, QRectF geometry, bool visible = true, bool attachable = true)
{
    return DesktopSurface{SurfaceId{id}, SurfaceKind::OwnedWindow, geometry, true, true, true, attachable, visible};
}

// The defaults match the attachment traces below: top-left (150, 120), 100 by 100, bound to
// profile:default in scene desktop:default.
PetActor actor(const QString &id, QPointF position = {150, 120}, QSizeF size = {100, 100},
               const QString &scene = QStringLiteral("desktop:default"))
{
    return PetActor{ActorId{id}, ProfileId{"profile:default"}, SceneId{scene}, position, size, true};
}

// Registers desktop:default, the scene the actor helper uses by default; without it spawnActor
// refuses, as the unknown-scene row shows.
DesktopWorld worldWithScene()
{
    DesktopWorld world;
    world.addScene(DesktopScene{SceneId{"desktop:default"}, QStringLiteral("默认桌面")});
    return world;
}

} // namespace

class TestDesktopWorld : public QObject {
    Q_OBJECT

private slots:
    // Scene ids are matched exactly: a whitespace-only id is refused, a second add under the same
    // id is refused, and case matters, so Desktop:default finds nothing.
    void scenes()
    {
        DesktopWorld world;
        QVERIFY(!world.addScene(DesktopScene{SceneId{"  "}, "blank"}));
        QVERIFY(world.addScene(DesktopScene{SceneId{"desktop:default"}, QStringLiteral("默认桌面")}));
        QVERIFY(!world.addScene(DesktopScene{SceneId{"desktop:default"}, "again"}));
        QCOMPARE(world.scene(SceneId{"desktop:default"})->name, QStringLiteral("默认桌面"));
        QVERIFY(!world.scene(SceneId{"Desktop:default"}));
        QVERIFY(world.addScene(DesktopScene{SceneId{" other "}, "padded"})); // stored untrimmed
        QVERIFY(world.scene(SceneId{" other "}));
        QVERIFY(!world.scene(SceneId{"other"}));

        // A scene in use is never removed.
        QVERIFY(world.spawnActor(actor("primary")));
        // Removal is refused while primary still lives in the scene, and the actor survives. Only
        // after it moves to ' other ' does removal succeed, and it succeeds only once.
        QVERIFY(!world.removeScene(SceneId{"desktop:default"}));
        QVERIFY(world.actor(ActorId{"primary"}));
        QVERIFY(world.moveActorToScene(ActorId{"primary"}, SceneId{" other "}));
        QVERIFY(world.removeScene(SceneId{"desktop:default"}));
        QVERIFY(!world.removeScene(SceneId{"desktop:default"}));
        // An actor cannot be moved into a scene that no longer exists, and the failed move leaves
        // it counted in ' other '.
        QVERIFY(!world.moveActorToScene(ActorId{"primary"}, SceneId{"desktop:default"}));
        QCOMPARE(world.actorsInScene(SceneId{" other "}).size(), qsizetype(1));
    }

    // Blank means whitespace-only, such as a space or a tab. A zero size is accepted, while a
    // negative or NaN extent is refused.
    void spawnRefusals_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("fine") << "a" << "p" << "desktop:default" << QSizeF(100, 100) << true;
        QTest::newRow("zero size") << "a" << "p" << "desktop:default" << QSizeF(0, 0) << true;
        QTest::newRow("blank id") << " " << "p" << "desktop:default" << QSizeF(1, 1) << false;
        QTest::newRow("blank profile") << "a" << "\t" << "desktop:default" << QSizeF(1, 1) << false;
        QTest::newRow("unknown scene") << "a" << "p" << "desktop:other" << QSizeF(1, 1) << false;
        QTest::newRow("negative width") << "a" << "p" << "desktop:default" << QSizeF(-1, 100) << false;
        QTest::newRow("NaN height") << "a" << "p" << "desktop:default" << QSizeF(100, kNaN) << false;
    }

    void spawnRefusals()
    {
        QFETCH(QString, id);
        QFETCH(QString, profile);
        QFETCH(QString, scene);
        QFETCH(QSizeF, size);
        DesktopWorld world = worldWithScene();
        // Only id, profile, scene and size vary between rows; the position stays fixed.
        const PetActor candidate{ActorId{id}, ProfileId{profile}, SceneId{scene}, {1, 2}, size, true};
        QFETCH(bool, accepted);
        QCOMPARE(world.spawnActor(candidate), accepted);
        // A refused spawn must add nothing, so the actor count is 1 on acceptance and 0 otherwise.
        QCOMPARE(world.actors().size(), qsizetype(accepted ? 1 : 0));
    }

    // A second spawn with the same id is refused and keeps the first actor's position. Resize
    // accepts (0, 0) but not NaN, and a refused resize leaves the previous size. Profile rebinding
    // refuses empty and blank ids and stores a padded id unchanged.
    void actorUpdates()
    {
        DesktopWorld world = worldWithScene();
        QVERIFY(world.spawnActor(actor("primary")));
        QVERIFY(!world.spawnActor(actor("primary", {0, 0})));
        QCOMPARE(world.actor(ActorId{"primary"})->position, QPointF(150, 120));
        QVERIFY(world.resizeActor(ActorId{"primary"}, QSizeF(0, 0)));
        QVERIFY(!world.resizeActor(ActorId{"primary"}, QSizeF(kNaN, 3)));
        QVERIFY(!world.resizeActor(ActorId{"ghost"}, QSizeF(3, 3)));
        QCOMPARE(world.actor(ActorId{"primary"})->size, QSizeF(0, 0));
        QVERIFY(!world.rebindActorProfile(ActorId{"primary"}, ProfileId{""}));
        QVERIFY(!world.rebindActorProfile(ActorId{"primary"}, ProfileId{"   "}));
        QCOMPARE(world.actor(ActorId{"primary"})->profileId.value, QStringLiteral("profile:default"));
        QVERIFY(world.rebindActorProfile(ActorId{"primary"}, ProfileId{" pet:7 "}));
        QCOMPARE(world.actor(ActorId{"primary"})->profileId.value, QStringLiteral(" pet:7 "));
        // Moving an unknown actor fails. Removal succeeds once and then reports false.
        QVERIFY(!world.moveActor(ActorId{"ghost"}, {1, 1}));
        QVERIFY(world.removeActor(ActorId{"primary"}));
        QVERIFY(!world.removeActor(ActorId{"primary"}));
        QVERIFY(world.actors().isEmpty());
    }

    // The offset is the actor's top-left minus the surface's: (150, 120) - (100, 100) = (50, 20).
    // Moving the surface to (300, 50) places the actor at (350, 70). Moving the actor to (360, 80)
    // rewrites the offset to (60, 30), which the later upsert at (0, 0) then reproduces as a
    // position.
    void surfacesCarryAttachedActors()
    {
        DesktopWorld world = worldWithScene();
        QVERIFY(world.spawnActor(actor("primary", {150, 120})));
        QVERIFY(world.upsertSurface(surface("owned:panel", {100, 100, 400, 300})));
        QVERIFY(world.attachActor(ActorId{"primary"}, SurfaceId{"owned:panel"}, AttachmentKind::TopEdge));
        QCOMPARE(world.relationFor(ActorId{"primary"})->offset, QPointF(50, 20));
        QCOMPARE(world.relationFor(ActorId{"primary"})->kind, AttachmentKind::TopEdge);

        QVERIFY(world.updateSurfaceGeometry(SurfaceId{"owned:panel"}, {300, 50, 400, 300}));
        QCOMPARE(world.actor(ActorId{"primary"})->position, QPointF(350, 70));
        QVERIFY(world.moveActor(ActorId{"primary"}, {360, 80}));
        QCOMPARE(world.relationFor(ActorId{"primary"})->offset, QPointF(60, 30));
        // An upsert with a new rectangle moves the attached actor too; the size is not touched.
        QVERIFY(world.upsertSurface(surface("owned:panel", {0, 0, 400, 300}, false, false)));
        QCOMPARE(world.actor(ActorId{"primary"})->position, QPointF(60, 30));
        QCOMPARE(world.actor(ActorId{"primary"})->size, QSizeF(100, 100));
        QVERIFY(world.relationFor(ActorId{"primary"})); // becoming invisible keeps the attachment

        // Bad geometry is refused and leaves the earlier record alone.
        QVERIFY(!world.upsertSurface(surface("owned:panel", {5, 5, 0, 300})));
        // A NaN height and a negative width are refused just like a zero width, on both the upsert
        // path and the geometry-update path.
        QVERIFY(!world.upsertSurface(surface("owned:panel", {5, 5, 10, kNaN})));
        QVERIFY(!world.updateSurfaceGeometry(SurfaceId{"owned:panel"}, {5, 5, -1, 3}));
        // A whitespace-only surface id is refused.
        QVERIFY(!world.upsertSurface(surface(" ", {5, 5, 10, 10})));
        // The stored rectangle is still the last accepted one, at (0, 0).
        QCOMPARE(world.surface(SurfaceId{"owned:panel"})->geometry, QRectF(0, 0, 400, 300));
        QVERIFY(!world.updateSurfaceGeometry(SurfaceId{"missing"}, {0, 0, 1, 1}));

        // Removing the carrier detaches; a new surface of the same id does not move the actor.
        QVERIFY(world.removeSurface(SurfaceId{"owned:panel"}));
        QVERIFY(!world.removeSurface(SurfaceId{"owned:panel"}));
        QVERIFY(!world.relationFor(ActorId{"primary"}));
        // The relation was dropped together with the old surface, so a fresh surface under the
        // same id far away leaves the actor at (60, 30).
        QVERIFY(world.upsertSurface(surface("owned:panel", {500, 500, 10, 10})));
        QCOMPARE(world.actor(ActorId{"primary"})->position, QPointF(60, 30));
    }

    // Given the helper's argument order, 'hidden' is invisible and 'fixed' is not attachable; both
    // refuse attachment, as do unknown actors and surfaces. Attaching to 'b' replaces the relation
    // with 'a', giving offset (10, 10) - (5, 5) = (5, 5), and moving 'a' afterwards leaves the
    // actor where it was.
    void attachmentRules()
    {
        DesktopWorld world = worldWithScene();
        QVERIFY(world.spawnActor(actor("primary", {10, 10})));
        QVERIFY(world.upsertSurface(surface("hidden", {0, 0, 50, 50}, false, true)));
        QVERIFY(world.upsertSurface(surface("fixed", {0, 0, 50, 50}, true, false)));
        QVERIFY(world.upsertSurface(surface("a", {0, 0, 50, 50})));
        QVERIFY(world.upsertSurface(surface("b", {5, 5, 50, 50})));
        QVERIFY(!world.attachActor(ActorId{"primary"}, SurfaceId{"hidden"}, AttachmentKind::Unspecified));
        QVERIFY(!world.attachActor(ActorId{"primary"}, SurfaceId{"fixed"}, AttachmentKind::Unspecified));
        QVERIFY(!world.attachActor(ActorId{"ghost"}, SurfaceId{"a"}, AttachmentKind::Unspecified));
        QVERIFY(!world.attachActor(ActorId{"primary"}, SurfaceId{"none"}, AttachmentKind::Unspecified));
        QVERIFY(world.attachActor(ActorId{"primary"}, SurfaceId{"a"}, AttachmentKind::Unspecified));
        QVERIFY(world.attachActor(ActorId{"primary"}, SurfaceId{"b"}, AttachmentKind::Unspecified));
        QCOMPARE(world.relationFor(ActorId{"primary"})->surfaceId.value, QStringLiteral("b"));
        QCOMPARE(world.relationFor(ActorId{"primary"})->offset, QPointF(5, 5));
        QVERIFY(world.updateSurfaceGeometry(SurfaceId{"a"}, {100, 100, 50, 50})); // no longer the carrier
        QCOMPARE(world.actor(ActorId{"primary"})->position, QPointF(10, 10));
        // Detaching succeeds once. Afterwards the actor can attach again, and removing the actor
        // drops its relation.
        QVERIFY(world.detachActor(ActorId{"primary"}));
        QVERIFY(!world.detachActor(ActorId{"primary"}));
        QVERIFY(world.attachActor(ActorId{"primary"}, SurfaceId{"a"}, AttachmentKind::Unspecified));
        QVERIFY(world.removeActor(ActorId{"primary"}));
        QVERIFY(!world.relationFor(ActorId{"primary"}));
        // Copies are independent values.
        DesktopWorld copy = world;
        // Removing a surface from the copy leaves the original world's surface in place.
        QVERIFY(copy.removeSurface(SurfaceId{"a"}));
        QVERIFY(world.surface(SurfaceId{"a"}));
    }

    // Each id hashes like its underlying string with the same seed, so equal ids collapse to a
    // single QSet entry.
    void idsKeyHashTables()
    {
        QCOMPARE(qHash(SceneId{"x"}, 7), qHash(QStringLiteral("x"), 7));
        QCOMPARE(qHash(ActorId{"x"}, 7), qHash(QStringLiteral("x"), 7));
        QSet<SurfaceId> ids{SurfaceId{"owned:panel"}, SurfaceId{"owned:panel"}, SurfaceId{"owned:pet:primary"}};
        QCOMPARE(ids.size(), qsizetype(2));
    }

    // Expected points follow a per-axis clamp into the rectangle. Past the bottom right, 750 + 100
    // exceeds 800, so x = 800 - 100 = 700, and likewise y = 500. In the offset rectangle the right
    // edge is -1920 + 1920 = 0, so a 10-wide actor stops at x = -10, and y rises to the top at 40.
    // A size that exceeds the rectangle, or is NaN or infinite, puts that axis on the left or top
    // edge. A NaN wanted point yields the top-left, and infinities land on the far and near edges.
    void clampTopLeft_data()
    {
        QTest::addColumn<QPointF>("wanted");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QPointF>("expected");
        const QRectF screen(0, 0, 800, 600);
        QTest::newRow("left of screen") << QPointF(-10, 500) << QSizeF(100, 100) << screen << QPointF(0, 500);
        QTest::newRow("past bottom right") << QPointF(750, 550) << QSizeF(100, 100) << screen << QPointF(700, 500);
        QTest::newRow("wider than screen") << QPointF(300, 20) << QSizeF(1000, 100) << screen << QPointF(0, 20);
        QTest::newRow("inside") << QPointF(10, 20) << QSizeF(100, 100) << screen << QPointF(10, 20);
        QTest::newRow("offset rectangle") << QPointF(0, 0) << QSizeF(10, 10) << QRectF(-1920, 40, 1920, 1040)
                                          << QPointF(-10, 40);
        QTest::newRow("NaN wanted") << QPointF(kNaN, kNaN) << QSizeF(100, 100) << screen << QPointF(0, 0);
        QTest::newRow("infinite wanted") << QPointF(kInf, -kInf) << QSizeF(100, 100) << screen << QPointF(700, 0);
        QTest::newRow("NaN size") << QPointF(300, 300) << QSizeF(kNaN, kNaN) << screen << QPointF(0, 0);
        QTest::newRow("infinite size") << QPointF(300, 300) << QSizeF(kInf, 10) << screen << QPointF(0, 300);
    }

    void clampTopLeft()
    {
        QFETCH(QPointF, wanted);
        QFETCH(QSizeF, size);
        QFETCH(QRectF, rect);
        QFETCH(QPointF, expected);
        const QPointF result = PetGeometry::clampTopLeft(wanted, size, rect);
        // Every row must yield finite coordinates, even from NaN or infinite input, before the
        // exact point is compared.
        QVERIFY(std::isfinite(result.x()) && std::isfinite(result.y()));
        QCOMPARE(result, expected);
    }
};

// Runs the tests under a core application, with no GUI needed.
QTEST_GUILESS_MAIN(TestDesktopWorld)
#include "tst_desktopworld.moc"
