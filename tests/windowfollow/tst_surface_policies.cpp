/*
 * Tests the four surface policies against window descriptions built by hand.
 * WindowsMainWindowPolicy is checked as a pure accept-or-reject table. WindowsOwnedTitleBarPolicy
 * is checked as a fit of an owned bar against its owner's frame. WindowsWeComFramePolicy and
 * WindowsDragSurfacePolicy keep state: they remember surfaces seen while the target moves and keep
 * excluding them for a short while after. The helpers build one owner window (10), a title bar and
 * a shadow owned by it, a flyout from process 77, and contexts that pair a target with a clock and
 * a moving flag, so the stateful tests must call excludes in the order written.
 */
#include <windowfollow/WindowSurfacePolicies.h>

#include <QTest>

using Surface = WindowsOwnedTitleBarPolicy::Surface;

namespace {

// The owner every other surface points at: window 10, process 5, thread 3, frame (100, 100, 800,
// 600) unless a frame is given.
Surface weComMain(const QRectF &frame = QRectF(100, 100, 800, 600))
{
    Surface s;
    s.window = 10;
    s.processId = 5;
    s.className = QStringLiteral("WeWorkWindow");
    s.style = 0x16CF0000;
    s.frame = frame;
    s.root = true;
    s.threadId = 3;
    return s;
}

// Shares process 5, thread 3 and owner 10 with weComMain, so only the frame and the application
// name decide each weComTitleBar row.
Surface titleBar(const QRectF &frame)
{
    Surface s;
    s.window = 11;
    s.processId = 5;
    s.className = QStringLiteral("TitleBarWindow");
    s.style = 0x96000000;
    s.exStyle = 0x08080080;
    s.frame = frame;
    s.owner = 10;
    s.root = true;
    s.threadId = 3;
    return s;
}

// Grows weComMain's default frame by margin on every side, e.g. shadow(10) is (90, 90, 820, 620),
// so margin is the distance the policy measures.
Surface shadow(double margin)
{
    Surface s;
    s.window = 12;
    s.processId = 5;
    s.className = QStringLiteral("PerryShadowWnd");
    s.style = 0x968E0000;
    s.exStyle = 0x08080180;
    s.frame = QRectF(100 - margin, 100 - margin, 800 + 2 * margin, 600 + 2 * margin);
    s.owner = 10;
    s.root = true;
    s.threadId = 3;
    return s;
}

WindowsWeComFramePolicy::Context weComContext(qint64 now, bool moving, double scale = 1.5)
{
    WindowsWeComFramePolicy::Context c;
    c.target = weComMain();
    c.application = QStringLiteral("WXWork.exe");
    c.scale = scale;
    c.moving = moving;
    c.now = now;
    return c;
}

// The default width of 1920 spans the whole monitor set by dragContext; dragFlyoutRejections shows
// that 1919 is refused.
WindowsDragSurfacePolicy::Surface flyout(quint64 window = 20, double width = 1920)
{
    WindowsDragSurfacePolicy::Surface s;
    s.window = window;
    s.processId = 77;
    s.className = QStringLiteral("XamlExplorerHostIslandWindow");
    s.style = 0x94000000;
    s.exStyle = 0x002800A8;
    s.frame = QRectF(0, 0, width, 200);
    return s;
}

// The target is also the foreground window, explorerProcessId matches the flyout's process 77, and
// a complete but empty baseline means no flyout counts as already present.
WindowsDragSurfacePolicy::Context dragContext(qint64 now, bool moving, quint64 target = 10)
{
    WindowsDragSurfacePolicy::Context c;
    c.window = target;
    c.foreground = target;
    c.explorerProcessId = 77;
    c.moving = moving;
    c.baselineComplete = true;
    c.monitor = QRectF(0, 0, 1920, 1080);
    c.now = now;
    return c;
}

} // namespace

class SurfacePoliciesTest : public QObject
{
    Q_OBJECT

private slots:
    void mainWindow_data();
    void mainWindow();
    void weComTitleBar_data();
    void weComTitleBar();
    void weComShadowLagsBehindAMove();
    void weComRulesNeedWeCom();
    void dragFlyoutOnlyWhileMoving();
    void dragFlyoutRejections();
};

// Each refused row changes one property of the first, accepted row, so the row name tells which
// property refuses it.
void SurfacePoliciesTest::mainWindow_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<quint32>("style");
    QTest::addColumn<quint32>("exStyle");
    QTest::addColumn<bool>("root");
    QTest::addColumn<bool>("owned");
    QTest::addColumn<bool>("menuMode");
    QTest::addColumn<bool>("accepted");
    const QString app = QStringLiteral("Editor");
    QTest::newRow("overlapped window") << app << 0x16CF0000u << 0x100u << true << false << false << true;
    QTest::newRow("frameless popup main window") << app << 0x900F0000u << 0u << true << false << false << true;
    QTest::newRow("frameless popup without maximize box") << app << 0x900E0000u << 0u << true << false << false << false;
    QTest::newRow("popup with caption and boxes") << app << 0x80C70000u << 0u << true << false << false << true;
    QTest::newRow("popup with system menu and border") << app << 0x808F0000u << 0u << true << false << false << false;
    QTest::newRow("tool window") << app << 0x16CF0000u << 0x80u << true << false << false << false;
    QTest::newRow("no-activate window") << app << 0x16CF0000u << 0x08000000u << true << false << false << false;
    QTest::newRow("dialog class") << "#32770" << 0x16CF0000u << 0u << true << false << false << false;
    QTest::newRow("menu class") << "#32768" << 0x16CF0000u << 0u << true << false << false << false;
    QTest::newRow("empty class") << QString() << 0x16CF0000u << 0u << true << false << false << false;
    QTest::newRow("owned") << app << 0x16CF0000u << 0u << true << true << false << false;
    QTest::newRow("not its own root") << app << 0x16CF0000u << 0u << false << false << false << false;
    QTest::newRow("menu mode") << app << 0x16CF0000u << 0u << true << false << true << false;
    QTest::newRow("child") << app << 0x56CF0000u << 0u << true << false << false << false;
    QTest::newRow("disabled") << app << 0x1ECF0000u << 0u << true << false << false << false;
}

void SurfacePoliciesTest::mainWindow()
{
    QFETCH(QString, className);
    QFETCH(quint32, style);
    QFETCH(quint32, exStyle);
    QFETCH(bool, root);
    QFETCH(bool, owned);
    QFETCH(bool, menuMode);
    QFETCH(bool, accepted);
    // The braced list fills the policy input in column order, so the columns must stay in the
    // order of its fields.
    QCOMPARE(WindowsMainWindowPolicy::accepts({className, style, exStyle, root, owned, menuMode}), accepted);
}

// Against the owner's frame at scale 1, a bar 1 px in from the left that still ends at x = 900 is
// excluded, while 3 px in or 41 px high is not; the application name matches in any letter case,
// with or without ".exe".
void SurfacePoliciesTest::weComTitleBar_data()
{
    QTest::addColumn<QRectF>("frame");
    QTest::addColumn<QString>("application");
    QTest::addColumn<bool>("excluded");
    QTest::newRow("aligned 30 px") << QRectF(101, 100, 799, 30) << "WXWork.exe" << true;
    QTest::newRow("any letter case") << QRectF(101, 100, 799, 30) << "wxwork.EXE" << true;
    QTest::newRow("linux name") << QRectF(101, 100, 799, 30) << "WXWork" << true;
    QTest::newRow("41 px high") << QRectF(101, 100, 799, 41) << "WXWork.exe" << false;
    QTest::newRow("3 px off the left edge") << QRectF(103, 100, 797, 30) << "WXWork.exe" << false;
    QTest::newRow("another program") << QRectF(101, 100, 799, 30) << "Other.exe" << false;
}

void SurfacePoliciesTest::weComTitleBar()
{
    QFETCH(QRectF, frame);
    QFETCH(QString, application);
    QFETCH(bool, excluded);
    QCOMPARE(WindowsOwnedTitleBarPolicy::excludes(titleBar(frame), weComMain(), application, 1), excluded);
    // The frame policy recognises the same title bar (and never one over 40 px, even while moving).
    WindowsWeComFramePolicy policy;
    // Time 0, moving and scale 1 put the frame policy in the same conditions as the static
    // title-bar check above.
    auto context = weComContext(0, true, 1);
    context.application = application;
    QCOMPARE(policy.excludes(titleBar(frame), context), excluded);
}

// Each call can change what the policy remembers, so the steps and their rising timestamps must
// stay in this order.
void SurfacePoliciesTest::weComShadowLagsBehindAMove()
{
    WindowsWeComFramePolicy policy;
    // 3 px outside is below the 4 * 1.5 margin: not excluded unless remembered from a move.
    QVERIFY(!policy.excludes(shadow(3), weComContext(0, true)));
    // 10 px outside is past the 6 px margin, so this shadow is excluded on its own and remembered
    // with movedAt 0.
    QVERIFY(policy.excludes(shadow(10), weComContext(0, true)));
    QCOMPARE(policy.shadow().movedAt, 0);
    // Now a 3 px shadow is excluded because it is remembered, and seeing it while moving refreshes
    // movedAt to 100.
    QVERIFY(policy.excludes(shadow(3), weComContext(100, true)));
    QVERIFY(policy.excludes(shadow(3), weComContext(350, false))); // confirmed while moving at 100
    // 351 - 100 = 251, one past the 250 the previous step allowed, so the remembered shadow no
    // longer counts.
    QVERIFY(!policy.excludes(shadow(3), weComContext(351, false)));
    QVERIFY(policy.excludes(shadow(48), weComContext(352, false))); // 48 = 32 * 1.5 inclusive
    // The clock going back forgets everything.
    QVERIFY(!policy.excludes(shadow(10), weComContext(100, true)));
    QCOMPARE(policy.shadow().surface.window, quint64(0));
    QVERIFY(!policy.excludes(shadow(3), weComContext(120, true)));
}

// Each case breaks one condition after a shadow was remembered; the mismatching application also
// clears that memory, as the check on shadow().surface shows.
void SurfacePoliciesTest::weComRulesNeedWeCom()
{
    WindowsWeComFramePolicy policy;
    QVERIFY(policy.excludes(shadow(10), weComContext(0, true)));
    auto other = weComContext(10, true);
    other.application = QStringLiteral("Chat.exe");
    QVERIFY(!policy.excludes(shadow(10), other));
    QCOMPARE(policy.shadow().surface.window, quint64(0));
    auto wrongClass = weComContext(20, true);
    wrongClass.target.className = QStringLiteral("Main");
    QVERIFY(!policy.excludes(shadow(10), wrongClass));
    // A negative time is refused outright.
    QVERIFY(!policy.excludes(shadow(10), weComContext(-1, true)));
    auto badScale = weComContext(30, true);
    badScale.scale = 0;
    // A scale of 0 is refused, so a zero margin never applies.
    QVERIFY(!policy.excludes(shadow(10), badScale));
}

// A flyout counts only while moving or within 250 of the last moving sighting: 0 excludes, 250
// still does, 251 does not.
void SurfacePoliciesTest::dragFlyoutOnlyWhileMoving()
{
    WindowsDragSurfacePolicy policy;
    QVERIFY(!policy.excludes(flyout(), dragContext(0, false)));
    QVERIFY(policy.excludes(flyout(), dragContext(0, true)));
    QVERIFY(policy.excludes(flyout(), dragContext(250, false)));
    QVERIFY(!policy.excludes(flyout(), dragContext(251, false)));
    // Another target forgets what was seen.
    QVERIFY(policy.excludes(flyout(), dragContext(300, true)));
    // The context's target is 11 instead of 10, so what was seen for 10 is dropped and a flyout
    // seen while not moving stays.
    QVERIFY(!policy.excludes(flyout(), dragContext(310, false, 11)));
    // At most 16 flyouts are remembered.
    for (quint64 w = 100; w < 120; ++w)
        QVERIFY(policy.excludes(flyout(w), dragContext(400, true)));
    // Twenty distinct flyouts were each excluded, yet the count stops at the cap, so excluding
    // does not need a free slot.
    QCOMPARE(policy.remembered(), WindowsDragSurfacePolicy::MaxRemembered);
}

// Each case changes one thing from a flyout that would be excluded, and each must not be excluded.
void SurfacePoliciesTest::dragFlyoutRejections()
{
    WindowsDragSurfacePolicy policy;
    auto baseline = dragContext(0, true);
    // Flyout 20 was already present before the move began, so it is not taken for a drag surface.
    baseline.baseline.insert(20);
    QVERIFY(!policy.excludes(flyout(), baseline));
    QVERIFY(!policy.excludes(flyout(20, 1919), dragContext(0, true)));
    auto notForeground = dragContext(0, true);
    notForeground.foreground = 99;
    QVERIFY(!policy.excludes(flyout(), notForeground));
    auto incomplete = dragContext(0, true);
    incomplete.baselineComplete = false;
    QVERIFY(!policy.excludes(flyout(), incomplete));
    auto tall = flyout();
    // 541 px high against a monitor 1080 px high; the 200 px flyout passes.
    tall.frame.setHeight(541);
    QVERIFY(!policy.excludes(tall, dragContext(0, true)));
    auto otherClass = flyout();
    otherClass.className = QStringLiteral("Shell_TrayWnd");
    QVERIFY(!policy.excludes(otherClass, dragContext(0, true)));
    auto notLayered = flyout();
    // These extended style bits differ from the flyout's own, which is enough to refuse it.
    notLayered.exStyle = 0x00200028;
    QVERIFY(!policy.excludes(notLayered, dragContext(0, true)));
}

QTEST_MAIN(SurfacePoliciesTest)
#include "tst_surface_policies.moc"
