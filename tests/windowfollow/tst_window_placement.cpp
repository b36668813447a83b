/*
 * Checks how WindowPlacement decides where a pet of a given extent perches on a target window's
 * top edge, or why it refuses. WindowPerchGeometry supplies the perch offset and the envelope of
 * the pet's poses. calculate() combines that geometry with the target's frame, available area,
 * kind and occluders into a position, a reason and a message. The instance side takes a target
 * provider. request() validates its input and allows one pending request at a time. The answer
 * comes back later through finished, and failures are logged through logFailure(), which also
 * cleans up reason ids.
 */
#include "LogCapture.h"

#include <windowfollow/WindowObservation.h>
#include <windowfollow/WindowPerchGeometry.h>
#include <windowfollow/WindowPlacement.h>

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using Target = WindowPlacement::Target;
using Kind = WindowPlacement::TargetKind;
Q_DECLARE_METATYPE(WindowPerchGeometry)

namespace {

// Expected refusal text shared by own-window, desktop, popup, unavailable and unknown-kind
// targets, and by a request whose provider is empty.
const QString Generic = QStringLiteral(
    "未定位：请切换到其他软件的主窗口，桌面、Dock／任务栏、菜单、弹窗及悬宠自身窗口不支持");

// Builds an ordinary window target. The default available area is 1920 × 1040, which the edge rows
// below measure against. The window, process and name values reach the messages.
Target windowTarget(const QRectF &frame, const QRectF &available = QRectF(0, 0, 1920, 1040))
{
    Target target;
    target.kind = Kind::Window;
    target.frame = frame;
    target.available = available;
    target.window = 42;
    target.processId = 7;
    target.applicationName = QStringLiteral("Editor.exe");
    return target;
}

// Helper that builds an occluder; occluders default to the name Notes.exe.
WindowPlacement::Occluder occluder(const QRectF &frame, const QString &name = QStringLiteral("Notes.exe"))
{
    WindowPlacement::Occluder o;
    o.frame = frame;
    o.applicationName = name;
    return o;
}

// Pose bounds are fractions of the pet image. An empty line or score leaves the pose without a
// usable support line.
WindowPerchGeometry::Pose pose(const QRectF &bounds, std::optional<double> line = std::nullopt,
                               std::optional<double> score = std::nullopt)
{
    WindowPerchGeometry::Pose p;
    p.bounds = bounds;
    p.supportLine = line;
    p.supportScore = score;
    return p;
}

} // namespace

class WindowPlacementTest : public QObject
{
    Q_OBJECT

private slots:
    void perchOffset_data();
    void perchOffset();
    void envelopeOfBothPoses();
    void geometryValidity_data();
    void geometryValidity();

    void placement_data();
    void placement();
    void kindsAndFailures_data();
    void kindsAndFailures();
    void invalidGeometry_data();
    void invalidGeometry();
    void supportLineSeatsThePetOnTheEdge();

    void occludersAreDescribed();
    void occluderEdgeCases();
    void messagePieces();

    void requestWithoutProvider();
    void requestQueueAndCancel();
    void failureLogUsesKnownIds();
};

void WindowPlacementTest::perchOffset_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QRectF>("bounds");
    QTest::addColumn<double>("line");
    QTest::addColumn<double>("score");
    QTest::addColumn<bool>("hasScore");
    QTest::addColumn<double>("expected");
    const QRectF unit(0, 0, 1, 1);
    // With extent 256, a usable line gives 256 × (1 − 0.8) = 51.2, and every other row falls back
    // to the constant 65. A line counts only when all of these hold: the geometry is present, a
    // score is given and is at least 0.65, the line lies strictly between 0 and 1, and the line is
    // not above the pose's top (0.4 against a top of 0.5 fails).
    QTest::newRow("reliable line") << true << unit << 0.8 << 0.7 << true << 51.2;
    QTest::newRow("score 0.65 inclusive") << true << unit << 0.8 << 0.65 << true << 51.2;
    QTest::newRow("score 0.649") << true << unit << 0.8 << 0.649 << true << 65.0;
    QTest::newRow("missing score") << true << unit << 0.8 << 0.0 << false << 65.0;
    QTest::newRow("line 0") << true << unit << 0.0 << 0.9 << true << 65.0;
    QTest::newRow("line 1") << true << unit << 1.0 << 0.9 << true << 65.0;
    QTest::newRow("line above bounds") << true << QRectF(0, 0.5, 1, 0.5) << 0.4 << 0.9 << true << 65.0;
    QTest::newRow("NaN line") << true << unit << std::nan("") << 0.9 << true << 65.0;
    QTest::newRow("not present") << false << unit << 0.8 << 0.9 << true << 65.0;
}

void WindowPlacementTest::perchOffset()
{
    QFETCH(bool, present);
    QFETCH(QRectF, bounds);
    QFETCH(double, line);
    QFETCH(double, score);
    QFETCH(bool, hasScore);
    QFETCH(double, expected);
    WindowPerchGeometry geometry;
    geometry.present = present;
    geometry.look = pose(bounds, line, hasScore ? std::optional<double>(score) : std::nullopt);
    // shownPerchOffset() reads the look pose, the one that carries the support line here.
    QVERIFY(qAbs(geometry.shownPerchOffset(256) - expected) < 1e-9);
}

void WindowPlacementTest::envelopeOfBothPoses()
{
    WindowPerchGeometry geometry;
    geometry.present = true;
    geometry.look = pose(QRectF(0.2, 0.3, 0.6, 0.6), 0.8, 0.9);
    geometry.reach = pose(QRectF(0.1, 0.2, 0.7, 0.7));
    // The look pose has a line at 0.8, so 200 × 0.2 = 40. The reach pose has no line, so it gets
    // 65.
    QCOMPARE(geometry.perchOffset(geometry.look, 200), 40.0);
    QCOMPARE(geometry.perchOffset(geometry.reach, 200), 65.0);
    // The envelope joins both poses aligned on the shown perch. Reach moves down by (65 − 40) /
    // 200 = 0.125, to span 0.325..1.025, while look spans 0.3..0.9. That gives y 0.3 and height
    // 0.725, with x running from 0.1 to 0.8.
    const QRectF envelope = geometry.envelope(QRectF(0, 0, 1, 1), 200);
    QVERIFY(qAbs(envelope.x() - 0.1) < 1e-12);
    QVERIFY(qAbs(envelope.y() - 0.3) < 1e-12);
    QVERIFY(qAbs(envelope.width() - 0.7) < 1e-12);
    QVERIFY(qAbs(envelope.height() - 0.725) < 1e-12);

    WindowPerchGeometry absent = geometry;
    absent.present = false;
    // Absent geometry hands back the given rectangle unchanged and uses the fallback offset.
    QCOMPARE(absent.envelope(QRectF(0.25, 0.25, 0.5, 0.5), 200), QRectF(0.25, 0.25, 0.5, 0.5));
    QCOMPARE(absent.shownPerchOffset(200), 65.0);
}

void WindowPlacementTest::geometryValidity_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QRectF>("reach");
    QTest::addColumn<bool>("valid");
    // A present geometry is valid only when the reach bounds have positive size and lie within the
    // unit square. Absent geometry skips the check.
    QTest::newRow("unit square") << true << QRectF(0, 0, 1, 1) << true;
    QTest::newRow("past right") << true << QRectF(0.5, 0, 0.5001, 1) << false;
    QTest::newRow("past bottom") << true << QRectF(0, 0, 1, 1.0001) << false;
    QTest::newRow("negative left") << true << QRectF(-0.0001, 0, 0.5, 1) << false;
    QTest::newRow("zero height") << true << QRectF(0, 0, 1, 0) << false;
    QTest::newRow("absent ignores poses") << false << QRectF(2, 2, 5, 5) << true;
}

void WindowPlacementTest::geometryValidity()
{
    QFETCH(bool, present);
    QFETCH(QRectF, reach);
    QFETCH(bool, valid);
    WindowPerchGeometry geometry;
    geometry.present = present;
    geometry.reach.bounds = reach;
    QCOMPARE(geometry.valid(), valid);
}

void WindowPlacementTest::placement_data()
{
    QTest::addColumn<QRectF>("frame");
    QTest::addColumn<bool>("keepInside");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QPointF>("position");
    // The pet centres on 80 % of the frame width: 100 + 0.8 × 800 − 128 = 612. It rises 256 − 65 =
    // 191 above the frame top: 200 − 191 = 9.
    QTest::newRow("centre at 80 %") << QRectF(100, 200, 800, 600) << false << true << QString() << QPointF(612, 9);
    // The centred x would be 100 + 240 − 128 = 212, which runs past the frame's right edge. It is
    // pulled back to 100 + 300 − 256 = 144.
    QTest::newRow("width 300 right-aligned") << QRectF(100, 200, 300, 600) << false << true << QString()
                                             << QPointF(144, 9);
    // Right alignment lands exactly on the frame's left edge: 100 + 256 − 256 = 100.
    QTest::newRow("width 256 exactly") << QRectF(100, 200, 256, 600) << false << true << QString()
                                       << QPointF(100, 9);
    // A frame narrower than the extent is refused, and the position stays the default point.
    QTest::newRow("width 255") << QRectF(100, 200, 255, 600) << false << false << "insufficient_width" << QPointF();
    // A frame top at 0 would put the pet at y −191, above the available area.
    QTest::newRow("top at screen top") << QRectF(100, 0, 800, 600) << false << false << "insufficient_space"
                                       << QPointF();
    // x would be 1840 − 128 = 1712, and 1712 + 256 = 1968 passes the 1920 edge.
    QTest::newRow("sticks out right") << QRectF(1200, 300, 800, 600) << false << false << "insufficient_space"
                                      << QPointF();
    // keepInside moves the pet to 1920 − 256 = 1664, still over the frame that starts at 1200. y
    // is 300 − 191 = 109.
    QTest::newRow("kept inside") << QRectF(1200, 300, 800, 600) << true << true << QString() << QPointF(1664, 109);
    // The centred x is 2440 − 128 = 2312. Moving it back inside gives 1664, left of the frame's
    // 1800 edge, and this row expects refusal.
    QTest::newRow("cannot be kept inside") << QRectF(1800, 300, 800, 600) << true << false << "insufficient_space"
                                           << QPointF();
}

void WindowPlacementTest::placement()
{
    QFETCH(QRectF, frame);
    QFETCH(bool, keepInside);
    QFETCH(bool, accepted);
    QFETCH(QString, reason);
    QFETCH(QPointF, position);
    // The unit rectangle is the display area. Default geometry is absent, so the offset of 65
    // applies.
    const auto result = WindowPlacement::calculate(windowTarget(frame), 256, QRectF(0, 0, 1, 1), keepInside,
                                                   WindowPerchGeometry());
    QCOMPARE(result.accepted, accepted);
    QCOMPARE(result.reason, reason);
    QCOMPARE(result.position, position);
    // Every accepted placement shares one message. Refusals pick their message by reason.
    if (accepted) {
        QCOMPARE(result.message, QStringLiteral("已定位到目标窗口上沿偏右"));
    } else if (reason == QLatin1String("insufficient_space")) {
        QCOMPARE(result.message, QStringLiteral("未定位：窗口上沿偏右空间不足，请把目标窗口向下移动后重试"));
    } else {
        QCOMPARE(result.message, QStringLiteral("未定位：目标窗口上沿宽度不足"));
    }
}

void WindowPlacementTest::kindsAndFailures_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("expectedMessage");
    // Non-window kinds refuse with a reason named after the kind and the generic text, unless the
    // target carries its own message (the shell row). Failure codes 1 and 11 have their own
    // reasons and texts. Code 40 falls back to target_unavailable with a different text. Kind
    // value 9 is treated as unavailable.
    QTest::newRow("own window") << int(Kind::OwnWindow) << 0 << QString() << "own_window" << Generic;
    QTest::newRow("desktop") << int(Kind::Desktop) << 0 << QString() << "desktop" << Generic;
    QTest::newRow("shell with message") << int(Kind::Shell) << 0 << "自定义" << "shell" << "自定义";
    QTest::newRow("popup") << int(Kind::Popup) << 0 << QString() << "popup" << Generic;
    QTest::newRow("unavailable") << int(Kind::Unavailable) << 0 << QString() << "target_unavailable" << Generic;
    QTest::newRow("foreground unavailable")
        << int(Kind::Unavailable) << 1 << QString() << "foreground_unavailable"
        << "未定位：当前前台应用不可用，请点击目标主窗口后重试";
    QTest::newRow("occlusion metadata") << int(Kind::Unavailable) << 11 << QString()
                                        << "occlusion_metadata_unavailable"
                                        << "未定位：已找到目标窗口，但无法完整确认上层窗口信息，请稍后重试";
    QTest::newRow("failure above 12") << int(Kind::Unavailable) << 40 << QString() << "target_unavailable"
                                      << "未定位：未能确认目标主窗口，请点击目标主窗口后重试";
    QTest::newRow("unknown kind") << 9 << 0 << QString() << "target_unavailable" << Generic;
}

void WindowPlacementTest::kindsAndFailures()
{
    QFETCH(int, kind);
    QFETCH(int, failure);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    QFETCH(QString, expectedMessage);
    // A non-zero failure starts from captureFailed(). Zero starts from a normal window, so only
    // the overridden kind decides.
    Target target = failure ? WindowPlacement::captureFailed(WindowPlacement::CaptureFailure(failure))
                            : windowTarget(QRectF(100, 200, 800, 600));
    target.kind = Kind(kind);
    if (!message.isEmpty())
        target.message = message;
    const auto result = WindowPlacement::calculate(target, 256, QRectF(0, 0, 1, 1), false, WindowPerchGeometry());
    QVERIFY(!result.accepted);
    // Every refusal reports the point (0, 0).
    QCOMPARE(result.position, QPointF(0, 0));
    QCOMPARE(result.reason, reason);
    QCOMPARE(result.message, expectedMessage);
}

void WindowPlacementTest::invalidGeometry_data()
{
    QTest::addColumn<QRectF>("frame");
    QTest::addColumn<QRectF>("display");
    QTest::addColumn<double>("extent");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<QString>("reason");
    const QRectF frame(100, 200, 800, 600);
    const QRectF unit(0, 0, 1, 1);
    // Empty, negative or infinite frames, a display rectangle outside the unit square, and a NaN
    // or zero extent all give invalid_geometry.
    QTest::newRow("empty frame") << QRectF(100, 200, 0, 600) << unit << 256.0 << false << "invalid_geometry";
    QTest::newRow("negative frame") << QRectF(100, 200, 800, -600) << unit << 256.0 << false << "invalid_geometry";
    QTest::newRow("infinite frame") << QRectF(100, 200, qInf(), 600) << unit << 256.0 << false << "invalid_geometry";
    QTest::newRow("display outside unit") << frame << QRectF(0.5, 0, 0.6, 1) << 256.0 << false << "invalid_geometry";
    QTest::newRow("extent NaN") << frame << unit << std::nan("") << false << "invalid_geometry";
    QTest::newRow("extent 0") << frame << unit << 0.0 << false << "invalid_geometry";
    // This frame is 100 wide, below 256, yet the row reports window_state_changed. The maximized
    // check therefore runs before the width check.
    QTest::newRow("maximized before width") << QRectF(100, 200, 100, 600) << unit << 256.0 << true
                                            << "window_state_changed";
}

void WindowPlacementTest::invalidGeometry()
{
    QFETCH(QRectF, frame);
    QFETCH(QRectF, display);
    QFETCH(double, extent);
    QFETCH(bool, maximized);
    QFETCH(QString, reason);
    Target target = windowTarget(frame);
    target.maximized = maximized;
    const auto result = WindowPlacement::calculate(target, extent, display, false, WindowPerchGeometry());
    QVERIFY(!result.accepted);
    QCOMPARE(result.reason, reason);
}

void WindowPlacementTest::supportLineSeatsThePetOnTheEdge()
{
    WindowPerchGeometry geometry;
    geometry.present = true;
    geometry.look = pose(QRectF(0, 0, 1, 1), 0.8, 0.7);
    // The offset is 256 × 0.2 = 51.2, so y = 300 − (256 − 51.2) = 95.2, and 95.2 + 204.8 = 300.
    const auto result = WindowPlacement::calculate(windowTarget(QRectF(100, 300, 800, 600)), 256, QRectF(0, 0, 1, 1),
                                                   false, geometry);
    QVERIFY(result.accepted);
    // The line at 0.8 of the window sits exactly on the target's top.
    QVERIFY(qAbs(result.position.y() - (300 - 204.8)) < 1e-9);
    QVERIFY(qAbs(result.position.y() + 0.8 * 256 - 300) < 1e-9);
}

void WindowPlacementTest::occludersAreDescribed()
{
    Target target = windowTarget(QRectF(100, 200, 800, 600));
    // The display area is (612, 9, 256, 256). A overlaps it over x 612..700 and y 9..100, which is
    // the 88 × 91 in the message.
    target.occluders.append(occluder(QRectF(600, 0, 100, 100), QStringLiteral("A.exe")));
    auto first = WindowPlacement::calculate(target, 256, QRectF(0, 0, 1, 1), false, WindowPerchGeometry());
    QCOMPARE(first.reason, QStringLiteral("display_occluded"));
    QCOMPARE(first.message,
             QStringLiteral("未定位：展示区域与 1 个上层窗口的范围重叠，暂不能显示宠物。\n展示区域：左上角 (612, 9)，尺寸 256 × 256\n"
                            "目标窗口：Editor.exe；左上角 (100, 200)，尺寸 800 × 600\n"
                            "遮挡窗口 1：A.exe\n窗口区域：左上角 (600, 0)，尺寸 100 × 100；重叠区域：左上角 (612, 9)，尺寸 88 × 91\n"
                            "以上为桌面逻辑坐标，不是物理像素；多屏时坐标可以为负。\n请移开上述窗口，或调整目标窗口位置后重试。\n"
                            "注：名称为窗口所属应用；按矩形范围保守判断，透明或圆角区域也可能被判为重叠。"));

    // B and C overlap along the same strip, and D at y 100..150 overlaps as well. That makes four
    // in the count, but only the first three get their own lines; D appears only in the closing
    // count.
    target.occluders.append(occluder(QRectF(700, 0, 100, 100), QStringLiteral("B.exe")));
    target.occluders.append(occluder(QRectF(800, 0, 100, 100), QStringLiteral("C.exe")));
    target.occluders.append(occluder(QRectF(650, 100, 50, 50), QStringLiteral("D.exe")));
    const auto four = WindowPlacement::calculate(target, 256, QRectF(0, 0, 1, 1), false, WindowPerchGeometry());
    QVERIFY(four.message.startsWith(QStringLiteral("未定位：展示区域与 4 个上层窗口的范围重叠")));
    QVERIFY(four.message.contains(QStringLiteral("遮挡窗口 3：C.exe")));
    QVERIFY(!four.message.contains(QStringLiteral("D.exe")));
    QVERIFY(four.message.contains(QStringLiteral("\n另有 1 个重叠窗口未展开。\n")));
}

void WindowPlacementTest::occluderEdgeCases()
{
    const QRectF frame(100, 200, 800, 600);
    // Touching the display area along its top edge only.
    Target touching = windowTarget(frame);
    // The occluder spans y −91..9 and the display area starts at 9, so the edges meet without
    // sharing area, and the placement is accepted.
    touching.occluders.append(occluder(QRectF(600, -91, 100, 100)));
    QVERIFY(WindowPlacement::calculate(touching, 256, QRectF(0, 0, 1, 1), false, WindowPerchGeometry()).accepted);

    // An invalid frame after an overlapping one still decides.
    Target invalid = windowTarget(frame);
    invalid.occluders.append(occluder(QRectF(600, 0, 100, 100)));
    // The zero-width frame cannot be judged. The message shows the cleaned name: the zero-width
    // space is dropped, the tab and spaces collapse to one space, and the ends are trimmed.
    invalid.occluders.append(occluder(QRectF(0, 0, 0, 10), QStringLiteral("\u200bGhost \u0009 App ")));
    const auto result = WindowPlacement::calculate(invalid, 256, QRectF(0, 0, 1, 1), false, WindowPerchGeometry());
    QCOMPARE(result.reason, QStringLiteral("display_occluded"));
    QCOMPARE(result.message, QStringLiteral("未定位：遮挡窗口坐标无效，无法确认是否真正遮挡。\n展示区域：左上角 (612, 9)，尺寸 256 × 256\n"
                                            "待核对窗口：Ghost App\n请移开该窗口或重新定位后重试。"));

    // A finer check clears the overlap, or confirms it with a note.
    Target cleared = windowTarget(frame);
    WindowPlacement::Occluder notification = occluder(QRectF(600, 0, 100, 100));
    // A callback returning true cancels that window's overlap. Returning false keeps the refusal
    // and appends a note to the message.
    notification.clearsOverlap = [](const QRectF &) { return true; };
    cleared.occluders.append(notification);
    QVERIFY(WindowPlacement::calculate(cleared, 256, QRectF(0, 0, 1, 1), false, WindowPerchGeometry()).accepted);
    cleared.occluders[0].clearsOverlap = [](const QRectF &) { return false; };
    const auto confirmed = WindowPlacement::calculate(cleared, 256, QRectF(0, 0, 1, 1), false, WindowPerchGeometry());
    QVERIFY(confirmed.message.contains(QStringLiteral("\n该系统通知窗口使用有限局部命中检查；本次已确认命中展示区域。")));
}

void WindowPlacementTest::messagePieces()
{
    // Values round to one decimal and drop a trailing .0: 12.0 → 12, −0.04 → 0, 100.24 → 100.2,
    // 3.96 → 4.
    QCOMPARE(WindowPlacement::describeRect(QRectF(12.0, -0.04, 100.24, 3.96)),
             QStringLiteral("左上角 (12, 0)，尺寸 100.2 × 4"));
    // Control and format characters are removed, whitespace runs collapse and the ends are
    // trimmed. A name left empty becomes a fallback text, and long names are cut to 80 characters.
    QCOMPARE(WindowPlacement::applicationDisplayName(QStringLiteral("  My\u0007  App\u200e ")), QStringLiteral("My App"));
    QCOMPARE(WindowPlacement::applicationDisplayName(QStringLiteral("\u0001\u200b")),
             QStringLiteral("名称暂不可用的应用窗口"));
    QCOMPARE(WindowPlacement::applicationDisplayName(QString(300, QLatin1Char('x'))).size(), 80);
}

void WindowPlacementTest::requestWithoutProvider()
{
    LogCapture log;
    // With an empty provider, request() still returns true. The refusal arrives later through
    // finished, which is why the test waits on the spy, and the log names target_unavailable.
    WindowPlacement placement({});
    QSignalSpy finished(&placement, &WindowPlacement::finished);
    QVERIFY(placement.request(256, 0, QRectF(0, 0, 1, 1), WindowPerchGeometry()));
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(finished.at(0).at(1).toPointF(), QPointF(0, 0));
    QCOMPARE(finished.at(0).at(2).toString(), Generic);
    QCOMPARE(log.lines(), QStringList{QStringLiteral("\"window_follow_failed reason=target_unavailable\"")});
}

void WindowPlacementTest::requestQueueAndCancel()
{
    LogCapture log;
    int provided = 0;
    // Counts provider calls to show that rejected requests never reach the provider.
    WindowPlacement placement([&provided] {
        ++provided;
        return windowTarget(QRectF(100, 200, 800, 600));
    });
    QSignalSpy finished(&placement, &WindowPlacement::finished);
    // A zero extent and a negative second argument are rejected at once and logged as
    // invalid_request. The valid request returns true, and a second one while it is pending
    // returns false with already_pending.
    QVERIFY(!placement.request(0, 0, QRectF(0, 0, 1, 1), WindowPerchGeometry()));
    QVERIFY(!placement.request(256, -1, QRectF(0, 0, 1, 1), WindowPerchGeometry()));
    QVERIFY(placement.request(256, 0, QRectF(0, 0, 1, 1), WindowPerchGeometry()));
    QVERIFY(!placement.request(256, 0, QRectF(0, 0, 1, 1), WindowPerchGeometry()));
    QVERIFY(finished.wait(5000));
    // The provider runs once, for the single accepted request, whose position is the 612, 9 traced
    // above.
    QCOMPARE(provided, 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(finished.at(0).at(1).toPointF(), QPointF(612, 9));

    placement.cancel(QStringLiteral("context_changed")); // nothing pending: no line
    // With 1000 as the second argument, the request is still pending when it is cancelled. The
    // cancel logs its reason, and finished stays at one emission.
    QVERIFY(placement.request(256, 1000, QRectF(0, 0, 1, 1), WindowPerchGeometry()));
    placement.cancel(QStringLiteral("context_changed"));
    QTest::qWait(10);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(log.lines(), (QStringList{QStringLiteral("\"window_follow_failed reason=invalid_request\""),
                                       QStringLiteral("\"window_follow_failed reason=invalid_request\""),
                                       QStringLiteral("\"window_follow_failed reason=already_pending\""),
                                       QStringLiteral("\"window_follow_failed reason=context_changed\"")}));
}

void WindowPlacementTest::failureLogUsesKnownIds()
{
    LogCapture log;
    // Reasons outside the known set, and empty ones, are logged as unknown_failure.
    WindowPlacement::logFailure(QStringLiteral("occlusion_metadata_unavailable"));
    WindowPlacement::logFailure(QStringLiteral("made_up"));
    WindowPlacement::logFailure(QString());
    QCOMPARE(log.lines(), (QStringList{QStringLiteral("\"window_follow_failed reason=occlusion_metadata_unavailable\""),
                                       QStringLiteral("\"window_follow_failed reason=unknown_failure\""),
                                       QStringLiteral("\"window_follow_failed reason=unknown_failure\"")}));
}

QTEST_MAIN(WindowPlacementTest)
#include "tst_window_placement.moc"
