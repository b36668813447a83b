/*
 * Tests the coordinator that copies window-topology snapshots from a port into its desktop world
 * of scenes, surfaces and actors. FakeTopology returns whatever snapshot the test sets, and the
 * helpers build attachable visible owned windows and 256-px actors in the default scene. The tests
 * check four rules. A sync applies only when the snapshot revision differs from the last one
 * applied, and the first always applies. Moved surfaces carry attached actors. Surfaces absent or
 * refused in a later snapshot are removed along with their attachments, while surfaces added
 * straight to the world survive.
 */
#include <runtime/DesktopWorldCoordinator.h>

#include <platform/WindowPorts.h>

#include <QTest>

using namespace pawsel::domain;
using pawsel::application::DesktopWorldCoordinator;

namespace {

class FakeTopology final : public pawsel::ports::WindowTopologyPort
{
public:
    pawsel::ports::WindowTopologySnapshot snapshot() const override
    {
        // Counts calls; mutable so the const snapshot() can change it.
        ++reads;
        return current;
    }
    pawsel::ports::WindowTopologySnapshot current;
    mutable int reads = 0;
};

// Fixed as an attachable, visible owned window so only id and geometry vary between tests.
DesktopSurface surface(const QString &id, QRectF geometry)
{
    DesktopSurface s;
    s.id = SurfaceId{id};
    s.kind = SurfaceKind::OwnedWindow;
    s.geometry = geometry;
    s.attachable = true;
    s.visible = true;
    return s;
}

PetActor actor(const QString &id, QPointF position)
{
    return PetActor{ActorId{id}, ProfileId{"profile:default"}, SceneId{"desktop:default"}, position, QSizeF(256, 256)};
}

} // namespace

class TestDesktopWorldCoordinator : public QObject
{
    Q_OBJECT

private slots:
    void synchronisesByRevision()
    {
        FakeTopology port;
        DesktopWorldCoordinator c(&port);
        QVERIFY(c.createScene({SceneId{"desktop:default"}, QString::fromUtf8("默认桌面")}));
        QVERIFY(!c.createScene({SceneId{"desktop:default"}, "again"}));
        port.current = {0, {surface("owned:pet:primary", QRectF(0, 0, 256, 256))}};
        QVERIFY(c.synchronizeTopology()); // revision 0 still applies the first time
        QVERIFY(c.world().surface(SurfaceId{"owned:pet:primary"}));
        // Same revision again: nothing applied and false returned.
        QVERIFY(!c.synchronizeTopology());
        port.current.surfaces.append(surface("owned:panel", QRectF(0, 0, 800, 600)));
        // The added surface is ignored because the revision did not change.
        QVERIFY(!c.synchronizeTopology()); // the revision alone decides
        QVERIFY(!c.world().surface(SurfaceId{"owned:panel"}));
        port.current.revision = 1;
        QVERIFY(c.synchronizeTopology());
        QVERIFY(c.world().surface(SurfaceId{"owned:panel"}));
        QCOMPARE(c.lastRevision(), std::optional<quint64>(1));
    }

    void vanishedSurfacesDetachTheirActors()
    {
        FakeTopology port;
        DesktopWorldCoordinator c(&port);
        QVERIFY(c.createScene({SceneId{"desktop:default"}, "d"}));
        QVERIFY(c.spawnActor(actor("primary", QPointF(110, 20))));
        port.current = {1, {surface("owned:bubble:primary", QRectF(100, 0, 300, 200))}};
        QVERIFY(c.synchronizeTopology());
        QVERIFY(c.attachActor(ActorId{"primary"}, SurfaceId{"owned:bubble:primary"}, AttachmentKind::TopEdge));
        QVERIFY(!c.attachActor(ActorId{"ghost"}, SurfaceId{"owned:bubble:primary"}, AttachmentKind::TopEdge));

        // The surface moves by (100, 50), so the attached actor at (110, 20) keeps its offset and
        // ends at (210, 70).
        port.current = {2, {surface("owned:bubble:primary", QRectF(200, 50, 300, 200))}};
        QVERIFY(c.synchronizeTopology()); // a moved surface carries its actor along
        QCOMPARE(c.world().actor(ActorId{"primary"})->position, QPointF(210, 70));

        port.current = {3, {surface("owned:bubble:primary", QRectF(200, 50, 0, 200))}}; // width 0: refused
        QVERIFY(c.synchronizeTopology());
        QVERIFY(!c.world().surface(SurfaceId{"owned:bubble:primary"}));
        QVERIFY(!c.world().relationFor(ActorId{"primary"}));
        QVERIFY(c.world().actor(ActorId{"primary"})); // the actor stays
    }

    void duplicateIdsAndForeignSurfaces()
    {
        FakeTopology port;
        DesktopWorldCoordinator c(&port);
        QVERIFY(c.world().upsertSurface(surface("foreign", QRectF(0, 0, 10, 10)))); // not put there by a sync
        // Two entries with one id in a single snapshot: the later geometry wins.
        port.current = {5, {surface("owned:panel", QRectF(0, 0, 10, 10)), surface("owned:panel", QRectF(5, 5, 20, 20))}};
        QVERIFY(c.synchronizeTopology());
        QCOMPARE(c.world().surface(SurfaceId{"owned:panel"})->geometry, QRectF(5, 5, 20, 20));
        // An empty snapshot removes every surface the syncs added.
        port.current = {6, {}};
        QVERIFY(c.synchronizeTopology());
        QVERIFY(!c.world().surface(SurfaceId{"owned:panel"}));
        QVERIFY(c.world().surface(SurfaceId{"foreign"})); // never removed by a sync
    }

    void withoutPortNothingHappens()
    {
        // Null port: scenes and actors still work, but a sync returns false and no revision is
        // recorded.
        DesktopWorldCoordinator c(nullptr);
        QVERIFY(c.createScene({SceneId{"desktop:default"}, "d"}));
        QVERIFY(c.spawnActor(actor("primary", QPointF(0, 0))));
        QVERIFY(!c.synchronizeTopology());
        QVERIFY(c.world().scene(SceneId{"desktop:default"}));
        QVERIFY(c.world().actor(ActorId{"primary"}));
        QVERIFY(!c.lastRevision());
    }
};

QTEST_GUILESS_MAIN(TestDesktopWorldCoordinator)
#include "tst_desktop_world_coordinator.moc"
