/*
 * Tests the pure decision functions that tell whether a screenshot overlay is on screen and which
 * provider owns it. They cover the provider lookup by executable key, overlay detection over a
 * list of surfaces, the window style signatures, WindowsQqCapturePolicy with its acceptance rule
 * and start-up grace, and the closing and handoff policies. Time is passed in as plain millisecond
 * numbers, so each grace period can be probed at its last included and first excluded instant
 * without waiting.
 */
#include <windowfollow/ScreenshotOverlayPolicy.h>

#include <QTest>

using Overlay = ScreenshotOverlayPolicy;
using Qq = WindowsQqCapturePolicy;
using Decision = WindowsQqCaptureClosingPolicy::Decision;

namespace {

// Two monitors side by side: Right starts where Left ends, at x = 1920, and is larger at 2560 ×
// 1440.
const QRectF Left(0, 0, 1920, 1080);
const QRectF Right(1920, 0, 2560, 1440);

// candidate defaults to true; passing false makes an ordinary window that detection must not take
// for an overlay.
Overlay::Surface surface(quint64 window, qint64 pid, const QString &app, const QRectF &frame, bool candidate = true)
{
    return Overlay::Surface{window, pid, app, frame, candidate};
}

// Top-level surface 30 of process 9 on thread 4, with the style pair that signatureB accepts.
Qq::Surface captureWindow(const QRectF &frame = Left)
{
    Qq::Surface s;
    s.window = 30;
    s.processId = 9;
    s.executable = QStringLiteral("QQ.exe");
    s.className = QStringLiteral("QQScreenCapture Window Class");
    s.style = 0x94000000;
    s.exStyle = 0x08000088;
    s.frame = frame;
    s.threadId = 4;
    return s;
}

// Owned by window 30 in the same process and thread, with the style pair that signatureA accepts.
// Its lower-case executable name is still accepted by WindowsQqCapturePolicy::accepts.
Qq::Surface captureChild(quint64 window = 31, const QRectF &frame = Left)
{
    Qq::Surface s;
    s.window = window;
    s.processId = 9;
    s.executable = QStringLiteral("qq.exe");
    s.className = QStringLiteral("Chrome_WidgetWin_1");
    s.style = 0x14020000;
    s.exStyle = 0x00200008;
    s.frame = frame;
    s.owner = 30;
    s.threadId = 4;
    return s;
}

// The same as a capture child but with id 40 and no owner, the shape the start-up grace reacts to.
Qq::Surface startWindow(const QRectF &frame = Left)
{
    Qq::Surface s = captureChild(40, frame);
    s.owner = 0;
    return s;
}

// A detected capture listing windows 30 and 31 in process 9, matching captureWindow and
// captureChild.
Overlay::Capture qqCapture()
{
    Overlay::Capture c;
    c.provider = QStringLiteral("qq_screenshot");
    c.processId = 9;
    c.windows = {30, 31};
    return c;
}

} // namespace

class ScreenshotPoliciesTest : public QObject
{
    Q_OBJECT

private slots:
    void providers_data();
    void providers();
    void detection_data();
    void detection();
    void twoMonitorsAndSecondPass();
    void signatures();

    void qqWindowsAccepted();
    void qqStartGrace();
    void qqClosing();
    void handoff();
};

void ScreenshotPoliciesTest::providers_data()
{
    QTest::addColumn<int>("platform");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("provider");
    // With platform 1, keys match regardless of case and with or without a trailing .exe, but only
    // as whole names: a suffix elsewhere or a longer name fails. With platform 0, the key must
    // match exactly, case included.
    QTest::newRow("snipping tool any case") << 1 << "SnippingTool.EXE" << "system_screenshot";
    QTest::newRow("clipping host") << 1 << "ScreenClippingHost.exe" << "system_screenshot";
    QTest::newRow("weixin") << 1 << "Weixin.exe" << "wechat_screenshot";
    QTest::newRow("wecom") << 1 << "WXWork.exe" << "wecom_screenshot";
    QTest::newRow("lark") << 1 << "Feishu.exe" << "lark_screenshot";
    QTest::newRow("qq") << 1 << "QQ.exe" << "qq_screenshot";
    // Not every provider is known on every platform; this key gives no provider with platform 1.
    QTest::newRow("no dingtalk on windows") << 1 << "DingTalk.exe" << QString();
    // Linux executables carry no suffix; the desktop's own capture tools count as the system's.
    QTest::newRow("linux qq") << 1 << "qq" << "qq_screenshot";
    QTest::newRow("linux wechat") << 1 << "wechat" << "wechat_screenshot";
    QTest::newRow("flameshot") << 1 << "flameshot" << "system_screenshot";
    QTest::newRow("spectacle") << 1 << "spectacle" << "system_screenshot";
    QTest::newRow("gnome-screenshot") << 1 << "gnome-screenshot" << "system_screenshot";
    QTest::newRow("ksnip") << 1 << "ksnip" << "system_screenshot";
    QTest::newRow("suffix only at the end") << 1 << "qq.exe.old" << QString();
    QTest::newRow("another name ending alike") << 1 << "myqq" << QString();
    QTest::newRow("mac exact") << 0 << "com.alibaba.DingTalkMac.ScreenShotTool" << "dingtalk_screenshot";
    QTest::newRow("mac case matters") << 0 << "com.tencent.QQ" << QString();
    // An empty key gives no provider.
    QTest::newRow("empty") << 1 << QString() << QString();
}

void ScreenshotPoliciesTest::providers()
{
    QFETCH(int, platform);
    QFETCH(QString, key);
    QFETCH(QString, provider);
    QCOMPARE(Overlay::provider(Overlay::Platform(platform), key), provider);
}

void ScreenshotPoliciesTest::detection_data()
{
    QTest::addColumn<QList<Overlay::Surface>>("surfaces");
    QTest::addColumn<QList<quint64>>("excluded");
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<quint64>("foreground");
    QTest::addColumn<QString>("provider");
    const QString snip = QStringLiteral("snippingtool.exe");
    // Each row removes one condition from the first row. The overlay must not be in the excluded
    // set and must cover a whole monitor. It must not sit behind a non-candidate window listed
    // before it. It must own the foreground window unless foreground is 0. It must come from a
    // known tool and must have a process.
    QTest::newRow("overlay with focus") << QList<Overlay::Surface>{surface(1, 50, snip, Left)} << QList<quint64>{}
                                        << qint64(50) << quint64(1) << "system_screenshot";
    QTest::newRow("already there at the start") << QList<Overlay::Surface>{surface(1, 50, snip, Left)}
                                                << QList<quint64>{1} << qint64(50) << quint64(1) << QString();
    QTest::newRow("part of a monitor") << QList<Overlay::Surface>{surface(1, 50, snip, QRectF(0, 0, 1920, 1000))}
                                       << QList<quint64>{} << qint64(50) << quint64(1) << QString();
    QTest::newRow("ordinary window in front")
        << QList<Overlay::Surface>{surface(2, 50, QString(), QRectF(10, 10, 300, 300), false),
                                   surface(1, 50, snip, Left)}
        << QList<quint64>{} << qint64(50) << quint64(1) << QString();
    QTest::newRow("another application has the focus") << QList<Overlay::Surface>{surface(1, 50, snip, Left)}
                                                        << QList<quint64>{} << qint64(50) << quint64(77) << QString();
    QTest::newRow("no foreground given") << QList<Overlay::Surface>{surface(1, 50, snip, Left)} << QList<quint64>{}
                                         << qint64(50) << quint64(0) << "system_screenshot";
    QTest::newRow("unknown tool") << QList<Overlay::Surface>{surface(1, 50, QStringLiteral("paint.exe"), Left)}
                                  << QList<quint64>{} << qint64(50) << quint64(1) << QString();
    QTest::newRow("no process") << QList<Overlay::Surface>{surface(1, 0, snip, Left)} << QList<quint64>{}
                                << qint64(0) << quint64(1) << QString();
}

void ScreenshotPoliciesTest::detection()
{
    QFETCH(QList<Overlay::Surface>, surfaces);
    QFETCH(QList<quint64>, excluded);
    QFETCH(qint64, pid);
    QFETCH(quint64, foreground);
    QFETCH(QString, provider);
    const QSet<quint64> excludedSet(excluded.begin(), excluded.end());
    const auto capture = Overlay::detect(Overlay::Platform::Windows, surfaces, {Left, Right}, excludedSet, pid,
                                         foreground);
    QCOMPARE(capture.provider, provider);
    // processId is set only when a provider is found; otherwise it stays 0.
    QCOMPARE(capture.processId, provider.isEmpty() ? 0 : pid);
}

void ScreenshotPoliciesTest::twoMonitorsAndSecondPass()
{
    const QString wechat = QStringLiteral("WeChat.exe");
    // Windows 1 and 2 cover both monitors. The smaller window 5 of the same process is then
    // included as well, while the non-candidate window 6 is not.
    const QList<Overlay::Surface> surfaces = {surface(5, 60, wechat, QRectF(100, 100, 400, 300)),
                                              surface(1, 60, wechat, Left), surface(2, 60, wechat, Right),
                                              surface(6, 60, wechat, QRectF(3000, 100, 200, 200), false)};
    const auto capture = Overlay::detect(Overlay::Platform::Windows, surfaces, {Left, Right}, {}, 60, 2);
    QCOMPARE(capture.provider, QStringLiteral("wechat_screenshot"));
    QCOMPARE(capture.windows, (QSet<quint64>{1, 2, 5}));
}

void ScreenshotPoliciesTest::signatures()
{
    // Each signature takes a style and an extended style; signatureB accepts both extended values
    // shown, which differ in one bit.
    QVERIFY(Overlay::signatureA(0x14020000, 0x00200008));
    QVERIFY(Overlay::signatureB(0x94000000, 0x08000088));
    QVERIFY(Overlay::signatureB(0x94000000, 0x08000080));
    QVERIFY(Overlay::signatureC(0x94000000, 0x00000008));
    QVERIFY(!Overlay::signatureC(0x94C00000, 0x00000008)); // with a caption
    QVERIFY(!Overlay::signatureC(0x94000000, 0));          // not topmost
}

void ScreenshotPoliciesTest::qqWindowsAccepted()
{
    // A top-level capture window needs no owner, but clearing bit 0x10000000 of its style makes it
    // refused.
    QVERIFY(Qq::accepts(captureWindow(), std::nullopt));
    Qq::Surface invisible = captureWindow();
    invisible.style &= ~0x10000000u;
    QVERIFY(!Qq::accepts(invisible, std::nullopt));
    // A child is accepted only together with its owner surface, whose own style does not matter.
    // It must also be large enough: at 100 × 100 it is refused.
    QVERIFY(Qq::accepts(captureChild(), captureWindow()));
    QVERIFY(Qq::accepts(captureChild(), invisible)); // the owner need not be visible
    QVERIFY(!Qq::accepts(captureChild(), std::nullopt));
    QVERIFY(!Qq::accepts(captureChild(31, QRectF(0, 0, 100, 100)), captureWindow()));
    Qq::Surface notQq = captureWindow();
    // Another executable name is refused, while the suffix-less name is accepted.
    notQq.executable = QStringLiteral("Tim.exe");
    QVERIFY(!Qq::accepts(notQq, std::nullopt));
    Qq::Surface linuxQq = captureWindow();
    linuxQq.executable = QStringLiteral("qq");
    QVERIFY(Qq::accepts(linuxQq, std::nullopt));
}

void ScreenshotPoliciesTest::qqStartGrace()
{
    // The grace starts at the first pending call: it holds at 1000 and 1250 and ends at 1251. It
    // does not restart until reset, after which 2000 opens a new one.
    Qq::Startup startup;
    const QList<Qq::Surface> surfaces = {startWindow()};
    QVERIFY(startup.pending(surfaces, {Left}, {}, 40, 9, 1000, true));
    QVERIFY(startup.pending(surfaces, {Left}, {}, 40, 9, 1250, true));
    QVERIFY(!startup.pending(surfaces, {Left}, {}, 40, 9, 1251, true));
    QVERIFY(!startup.pending(surfaces, {Left}, {}, 40, 9, 1400, true)); // no second grace without a reset
    startup.reset();
    QVERIFY(startup.pending(surfaces, {Left}, {}, 40, 9, 2000, true));

    Qq::Startup small;
    // There is no grace for a start window smaller than the monitor, for one already in the
    // baseline set, or when the last argument is false.
    QVERIFY(!small.pending({startWindow(QRectF(0, 0, 800, 600))}, {Left}, {}, 40, 9, 0, true));
    Qq::Startup baseline;
    QVERIFY(!baseline.pending(surfaces, {Left}, {40}, 40, 9, 0, true));
    Qq::Startup disabled;
    QVERIFY(!disabled.pending(surfaces, {Left}, {}, 40, 9, 0, false));
}

void ScreenshotPoliciesTest::qqClosing()
{
    // The first resolve sees the capture and starts tracking; tracked then holds one entry.
    WindowsQqCaptureClosingPolicy policy;
    const QList<Qq::Surface> surfaces = {captureWindow(), captureChild()};
    QCOMPARE(policy.resolve(qqCapture(), surfaces, std::nullopt, true, 900, true), Decision::None);
    QCOMPARE(policy.tracked().size(), 1);

    Qq::Surface shrunk = captureChild(31, QRectF(0, 0, 120, 80));
    // With no capture, the tracked child shrunk to 120 × 80 and still visible is held until 250 ms
    // after 1000, the first call without the capture. It gives Hold at 1000 and 1250 and None at
    // 1251, after which tracking is dropped.
    QCOMPARE(policy.resolve({}, {}, shrunk, true, 1000, true), Decision::Hold);
    QCOMPARE(policy.resolve({}, {}, shrunk, true, 1250, true), Decision::Hold);
    QCOMPARE(policy.resolve({}, {}, shrunk, true, 1251, true), Decision::None);
    QVERIFY(policy.tracked().isEmpty());

    policy.resolve(qqCapture(), surfaces, std::nullopt, true, 2000, true);
    Qq::Surface hidden = shrunk;
    hidden.style &= ~0x10000000u;
    // Once the child is reported invisible, every call gives Closed until the child is seen
    // visible again.
    QCOMPARE(policy.resolve({}, {}, hidden, false, 2010, true), Decision::Closed);
    QCOMPARE(policy.resolve({}, {}, hidden, false, 2020, true), Decision::Closed);
    QCOMPARE(policy.resolve({}, {}, shrunk, true, 2030, true), Decision::None); // visible again

    policy.resolve(qqCapture(), surfaces, std::nullopt, true, 3000, true);
    // A child shrunk only to 200 × 80 is not held.
    QCOMPARE(policy.resolve({}, {}, captureChild(31, QRectF(0, 0, 200, 80)), true, 3010, true), Decision::None);

    // Time going back, a disabled policy and a destroyed window all reset it.
    policy.resolve(qqCapture(), surfaces, std::nullopt, true, 4000, true);
    // 3999 is earlier than the previous call at 4000, so the shrunk child is not held.
    QCOMPARE(policy.resolve({}, {}, shrunk, true, 3999, true), Decision::None);
    policy.resolve(qqCapture(), surfaces, std::nullopt, true, 5000, true);
    // Destroying the tracked window clears tracking, so the next shrunk child is not held.
    policy.windowDestroyed(31);
    QVERIFY(policy.tracked().isEmpty());
    QCOMPARE(policy.resolve({}, {}, shrunk, true, 5010, true), Decision::None);
}

void ScreenshotPoliciesTest::handoff()
{
    WindowsScreenshotHandoffPolicy policy;
    // Foreground window 31 of process 9; the last field false means it is no longer visible.
    const WindowsScreenshotHandoffPolicy::Foreground gone{31, 9, true, false};
    // The provider is kept while the foreground is no longer visible and the capture is gone: it
    // is seen at 1000, kept at 1250 and dropped at 1251.
    QCOMPARE(policy.resolve(qqCapture(), gone, 1000, true).provider, QStringLiteral("qq_screenshot"));
    QCOMPARE(policy.resolve({}, gone, 1250, true).provider, QStringLiteral("qq_screenshot"));
    QCOMPARE(policy.resolve({}, gone, 1251, true).provider, QString());

    policy.resolve(qqCapture(), gone, 2000, true);
    // While the foreground window is still visible, nothing is handed off.
    QCOMPARE(policy.resolve({}, {31, 9, true, true}, 2010, true).provider, QString()); // still visible

    Overlay::Capture wechat = qqCapture();
    wechat.provider = QStringLiteral("wechat_screenshot");
    // A capture relabelled with another provider is reported while present, but it is not carried
    // over afterwards.
    QCOMPARE(policy.resolve(wechat, gone, 3000, true).provider, QStringLiteral("wechat_screenshot"));
    QCOMPARE(policy.resolve({}, gone, 3010, true).provider, QString());

    // A destroyed foreground window has no process.
    policy.resolve(qqCapture(), gone, 4000, true);
    // A foreground with process 0 and both flags false, as a destroyed window gives, still
    // receives the handoff.
    QCOMPARE(policy.resolve({}, {31, 0, false, false}, 4010, true).provider, QStringLiteral("qq_screenshot"));
}

QTEST_MAIN(ScreenshotPoliciesTest)
#include "tst_screenshot_policies.moc"
