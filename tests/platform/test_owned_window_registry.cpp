/*
 * Tests the registry that maps surface ids to the program's own QWindows. Registration accepts a
 * non-blank id with a real window once. Each accepted change raises a revision that
 * topologyChanged carries: a registration, each geometry coordinate that moves, an unregistration
 * or a registered window being destroyed. Snapshots report the window's kind, geometry, capability
 * flags and visibility, while setGeometry, activate, requestClose and the coordinate mappings act
 * on the live window and report WindowUnavailable or an empty optional once it is gone.
 */
#include <platform/QtOwnedWindowRegistry.h>

#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using pawsel::domain::SurfaceId;
using pawsel::domain::SurfaceKind;
using pawsel::platform::QtOwnedWindowRegistry;
using pawsel::ports::WindowControlResult;

namespace {
// The id most cases register the window under; lookups by any other id must miss.
const SurfaceId Pet{QStringLiteral("owned:pet:primary")};
}

class TestOwnedWindowRegistry : public QObject
{
    Q_OBJECT

private slots:
    // Ids are stored as given, not trimmed, so a leading blank is accepted; only a blank-only or
    // empty id, or a null window, is refused.
    void registration_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("withWindow");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << "owned:panel" << true << true;
        QTest::newRow("leading blank kept") << " owned:panel" << true << true;
        QTest::newRow("blanks only") << "  \t" << true << false;
        QTest::newRow("empty") << "" << true << false;
        QTest::newRow("no window") << "owned:panel" << false << false;
    }

    // An accepted row emits exactly one signal and takes the revision from 0 to 1; a refused row
    // emits nothing and leaves the lookup null.
    void registration()
    {
        QFETCH(QString, id);
        QFETCH(bool, withWindow);
        QFETCH(bool, accepted);
        QtOwnedWindowRegistry registry;
        QCOMPARE(registry.snapshot().revision, 0u);
        QVERIFY(registry.snapshot().surfaces.isEmpty());
        QWindow window;
        QSignalSpy spy(&registry, &QtOwnedWindowRegistry::topologyChanged);
        QCOMPARE(registry.registerWindow(SurfaceId{id}, withWindow ? &window : nullptr, SurfaceKind::OwnedWindow),
                 accepted);
        QCOMPARE(spy.count(), accepted ? 1 : 0);
        QCOMPARE(registry.windowFor(SurfaceId{id}), accepted ? &window : nullptr);
        if (!accepted)
            return;
        QCOMPARE(registry.snapshot().surfaces.first().id.value, id); // stored exactly as passed
        // Lookup is by the exact id, so an id that differs by one character finds nothing.
        QVERIFY(!registry.windowFor(SurfaceId{id.trimmed() + QStringLiteral("x")}));
        QWindow other;
        // A second registration of the same id is refused even with another window and kind; the
        // revision stays at 1 and the first window stays mapped.
        QVERIFY(!registry.registerWindow(SurfaceId{id}, &other, SurfaceKind::Unknown)); // duplicate
        QCOMPARE(registry.snapshot().revision, 1u);
        QCOMPARE(registry.windowFor(SurfaceId{id}), &window);
    }

    // Revision trace: registering gives 1, and setPosition moves x and y separately, giving 3,
    // which the last signal also carries as its argument.
    void changesAdvanceTheRevision()
    {
        QtOwnedWindowRegistry registry;
        QSignalSpy spy(&registry, &QtOwnedWindowRegistry::topologyChanged);
        QWindow window;
        window.setGeometry(10, 20, 100, 50);
        QVERIFY(registry.registerWindow(Pet, &window, SurfaceKind::OwnedWindow));
        window.setPosition(30, 40); // x and y: two changes
        QCOMPARE(registry.snapshot().revision, 3u);
        QCOMPARE(spy.last().first().toULongLong(), 3u);

        const auto snapshot = registry.snapshot();
        QCOMPARE(snapshot.surfaces.size(), 1);
        const auto surface = snapshot.surfaces.first();
        QCOMPARE(surface.kind, SurfaceKind::OwnedWindow);
        QCOMPARE(surface.geometry, QRectF(30, 40, 100, 50));
        // A window that was never shown reports all capability flags and attachable set, but
        // visible false.
        QVERIFY(surface.capability1 && surface.capability2 && surface.capability3 && surface.attachable);
        QVERIFY(!surface.visible);

        // Unregistering an unknown id is refused and leaves the revision alone; removing the real
        // one gives 4, and later resizes of that window no longer count, so four signals in all.
        QVERIFY(!registry.unregisterWindow(SurfaceId{QStringLiteral("owned:none")}));
        QCOMPARE(registry.snapshot().revision, 3u);
        QVERIFY(registry.unregisterWindow(Pet));
        QCOMPARE(registry.snapshot().revision, 4u);
        window.resize(10, 10); // no longer followed
        QCOMPARE(registry.snapshot().revision, 4u);
        QCOMPARE(spy.count(), 4);
    }

    // Destroying a registered window removes its surface without any call: one signal, revision 2.
    // Every control call then reports WindowUnavailable and every mapping an empty optional.
    void destroyedWindowsLeave()
    {
        QtOwnedWindowRegistry registry;
        auto window = std::make_unique<QWindow>();
        QVERIFY(registry.registerWindow(Pet, window.get(), SurfaceKind::OwnedWindow));
        QSignalSpy spy(&registry, &QtOwnedWindowRegistry::topologyChanged);
        window.reset();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(registry.snapshot().revision, 2u);
        QVERIFY(!registry.windowFor(Pet));
        QVERIFY(registry.snapshot().surfaces.isEmpty());
        QCOMPARE(registry.activate(Pet), WindowControlResult::WindowUnavailable);
        QCOMPARE(registry.requestClose(Pet), WindowControlResult::WindowUnavailable);
        QVERIFY(!registry.toGlobal(Pet, QPointF(1, 1)));
        QVERIFY(!registry.fromGlobal(Pet, QPointF(1, 1)));
        QVERIFY(!registry.toGlobal(Pet, QRectF(0, 0, 1, 1)));

        // Destroying the registry first emits nothing and leaves the windows alone.
        auto later = std::make_unique<QtOwnedWindowRegistry>();
        QWindow survivor;
        QVERIFY(later->registerWindow(Pet, &survivor, SurfaceKind::OwnedWindow));
        later.reset();
        survivor.resize(5, 5);
    }

    // Edges are rounded to whole pixels with halves going away from zero: 0.6 becomes 1, 10.4
    // becomes 10, -2.5 becomes -3, 3.5 becomes 4 and 7.5 becomes 8. Refused rows expect the window
    // to stay at before.
    void setGeometryRules_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QRectF>("requested");
        QTest::addColumn<int>("result");
        QTest::addColumn<QRect>("applied");
        const QRect before(10, 10, 50, 50);
        QTest::newRow("edges kept close") << Pet.value << QRectF(0.6, 2.0, 10.4, 20.0)
                                          << int(WindowControlResult::Applied) << QRect(1, 2, 10, 20);
        QTest::newRow("halves round away") << Pet.value << QRectF(-2.5, 3.5, 7.5, 4.0)
                                           << int(WindowControlResult::Applied) << QRect(-3, 4, 8, 4);
        // A zero width or a NaN height gives InvalidGeometry instead of a degenerate window.
        QTest::newRow("zero width") << Pet.value << QRectF(0, 0, 0, 10)
                                    << int(WindowControlResult::InvalidGeometry) << before;
        QTest::newRow("NaN height") << Pet.value << QRectF(0, 0, 10, qQNaN())
                                    << int(WindowControlResult::InvalidGeometry) << before;
        // Values that cannot become whole pixels are refused, the window keeps its place.
        QTest::newRow("NaN x") << Pet.value << QRectF(qQNaN(), 0, 10, 10)
                               << int(WindowControlResult::InvalidGeometry) << before;
        QTest::newRow("infinite width") << Pet.value << QRectF(0, 0, qInf(), 10)
                                        << int(WindowControlResult::InvalidGeometry) << before;
        QTest::newRow("y beyond any desktop") << Pet.value << QRectF(0, -1e12, 10, 10)
                                              << int(WindowControlResult::InvalidGeometry) << before;
        // The id is checked before the rectangle: even an empty rectangle reports
        // WindowUnavailable when the id is unknown.
        QTest::newRow("unknown id first") << "owned:none" << QRectF(0, 0, 0, 0)
                                          << int(WindowControlResult::WindowUnavailable) << before;
    }

    void setGeometryRules()
    {
        QFETCH(QString, id);
        QFETCH(QRectF, requested);
        QFETCH(int, result);
        QFETCH(QRect, applied);
        QtOwnedWindowRegistry registry;
        QWindow window;
        // The window starts at the rows' before rectangle, so refused requests can be compared
        // against it.
        window.setGeometry(10, 10, 50, 50);
        QVERIFY(registry.registerWindow(Pet, &window, SurfaceKind::OwnedWindow));
        QCOMPARE(int(registry.setGeometry(SurfaceId{id}, requested)), result);
        QCOMPARE(window.geometry(), applied);
    }

    // Mapping offsets by the window's position (100, 200): (1.5, 2) maps to (101.5, 202) and back,
    // and a rectangle keeps its size. Visibility in the snapshot follows the real window, first
    // after showing it and again after requestClose hides it.
    void controlAndMapping()
    {
        QtOwnedWindowRegistry registry;
        QWindow window;
        window.setGeometry(100, 200, 50, 60);
        QVERIFY(registry.registerWindow(Pet, &window, SurfaceKind::OwnedWindow));
        QCOMPARE(registry.toGlobal(Pet, QPointF(1.5, 2)), std::optional<QPointF>(QPointF(101.5, 202)));
        QCOMPARE(registry.fromGlobal(Pet, QPointF(101.5, 202)), std::optional<QPointF>(QPointF(1.5, 2)));
        QCOMPARE(registry.toGlobal(Pet, QRectF(1, 1, 5, 5)), std::optional<QRectF>(QRectF(101, 201, 5, 5)));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(registry.snapshot().surfaces.first().visible);
        QCOMPARE(registry.activate(Pet), WindowControlResult::Applied);
        QCOMPARE(registry.requestClose(Pet), WindowControlResult::Applied);
        QVERIFY(!window.isVisible());
        QVERIFY(!registry.snapshot().surfaces.first().visible);
    }
};

QTEST_MAIN(TestOwnedWindowRegistry)
#include "test_owned_window_registry.moc"
