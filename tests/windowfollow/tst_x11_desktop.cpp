/*
 * Drives X11Desktop, WindowPlacement and WindowFollower against a window owned by a separate
 * helper process. initTestCase must run first: it opens the desktop connection that every test
 * shares and starts openbox. Each test waits for the manager to report the expected foreground
 * window before capturing anything. cleanupTestCase stops the helper and then the manager. The
 * helper is steered by text lines written to its standard input.
 */
#include <windowfollow/WindowFollower.h>
#include <windowfollow/WindowObservation.h>
#include <windowfollow/WindowPlacement.h>
#include <windowfollow/X11Desktop.h>

#include "ForeignWindow.h"

#include <QProcess>
#include <QRasterWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using windowfollow::WindowId;
using windowfollow::X11Desktop;
using Kind = WindowPlacement::TargetKind;
using State = WindowObservation::State;

// The X11 desktop under Xvfb with a small EWMH window manager: a real foreign window is captured,
// observed and followed while it moves, and its end is noticed.
class X11DesktopTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void capturesAndFollowsAForeignWindow();
    void ownWindowIsRefused();

private:
    WindowId startHelper();
    // Appends the newline the helper splits commands on.
    void command(const QByteArray &line) { m_helper.write(line + '\n'); }

    QProcess m_windowManager;
    QProcess m_helper;
    // Created in initTestCase and used by every test afterwards.
    std::unique_ptr<X11Desktop> m_desktop;
};

void X11DesktopTest::initTestCase()
{
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    // Without openbox the whole test case is skipped rather than failed.
    if (openbox.isEmpty())
        QSKIP("openbox is not installed (scripts/setup installs it)");
    m_desktop = std::make_unique<X11Desktop>();
    QVERIFY(m_desktop->connected());
    m_windowManager.start(openbox, {QStringLiteral("--sm-disable")});
    QVERIFY(m_windowManager.waitForStarted(10000));
    // The manager is up once it publishes the stacking list.
    QTRY_VERIFY_WITH_TIMEOUT(m_desktop->isWindow(m_desktop->desktopWindow())
                                 && m_desktop->monitors().has_value()
                                 && foreignwindow::windowManagerRunning(),
                             20000);
}

void X11DesktopTest::cleanupTestCase()
{
    // The helper is killed outright. The manager gets terminate first, then kill if it has not
    // finished within five seconds.
    if (m_helper.state() != QProcess::NotRunning) {
        m_helper.kill();
        m_helper.waitForFinished(5000);
    }
    if (m_windowManager.state() != QProcess::NotRunning) {
        m_windowManager.terminate();
        if (!m_windowManager.waitForFinished(5000)) {
            m_windowManager.kill();
            m_windowManager.waitForFinished(5000);
        }
    }
}

WindowId X11DesktopTest::startHelper()
{
    // The caller treats a returned id of 0 as failure.
    return foreignwindow::start(m_helper, QStringLiteral(X11_WINDOW_HELPER));
}

void X11DesktopTest::capturesAndFollowsAForeignWindow()
{
    const WindowId window = startHelper();
    QVERIFY(window != 0);
    // Activation goes through the window manager, so the foreground is polled instead of read
    // once.
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop->foregroundWindow(), window, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_desktop->isVisible(window), 10000);
    QCOMPARE(m_desktop->threadProcess(window).process, m_helper.processId());
    QCOMPARE(m_desktop->className(window).value_or(QString()), QStringLiteral("x11_window_helper"));

    auto target = WindowPlacement::captureForegroundWindow(256, *m_desktop);
    QCOMPARE(target.kind, Kind::Window);
    QCOMPARE(target.window, window);
    QCOMPARE(target.processId, quint64(m_helper.processId()));
    QCOMPARE(target.applicationName, QStringLiteral("x11_window_helper"));
    const QRect frame = *m_desktop->frameBounds(window);
    QCOMPARE(target.frame, QRectF(frame));
    // The helper's client area is 800 wide, and any frame the manager adds only makes it wider.
    QVERIFY(target.frame.width() >= 800);
    QVERIFY(target.observation);
    QCOMPARE(target.observation->sample().state, State::Ready);

    WindowFollower follower;
    QSignalSpy frames(&follower, &WindowFollower::frameChanged);
    QSignalSpy finished(&follower, &WindowFollower::finished);
    // begin() reports the first frame before returning, so the spy already holds it. That first
    // position must match calculate() on the same target.
    QVERIFY(follower.begin(target.observation, 256, QRectF(0, 0, 1, 1), {}));
    QVERIFY(!frames.isEmpty());
    const QPointF first = frames.last().at(1).toPointF();
    QCOMPARE(first, WindowPlacement::calculate(target, 256, QRectF(0, 0, 1, 1), false, {}).position);

    // The helper moves from x 300 to 500. The check wants an accepted frame more than 150 further
    // right than the first.
    command("move 500 450");
    QTRY_VERIFY_WITH_TIMEOUT(frames.last().at(0).toBool() && frames.last().at(1).toPointF().x() > first.x() + 150,
                             20000);
    QVERIFY(follower.active());

    command("quit");
    QVERIFY(m_helper.waitForFinished(20000));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    const QString reason = finished.at(0).at(0).toString();
    // Any of the three end reasons is accepted once the helper exits.
    QVERIFY2(QStringList({"window_closed", "process_exited", "window_disappeared"}).contains(reason), qPrintable(reason));
}

void X11DesktopTest::ownWindowIsRefused()
{
    // A window of this process refuses as OwnWindow even while it holds the foreground.
    QRasterWindow own;
    own.setGeometry(200, 300, 600, 400);
    own.show();
    own.requestActivate();
    QVERIFY(QTest::qWaitForWindowExposed(&own, 10000));
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop->foregroundWindow(), WindowId(own.winId()), 20000);
    QCOMPARE(WindowPlacement::captureForegroundWindow(256, *m_desktop).kind, Kind::OwnWindow);
}

QTEST_MAIN(X11DesktopTest)
#include "tst_x11_desktop.moc"
