// The panel's render diagnostics (a first frame, and one that never comes) and the graphics release
// of windows that are away on real windows under Xvfb, and the QML network factory: a view's
// request is observed under the source label "qml" with the shared telemetry context.
#include <app/TelemetryQmlNetworkFactory.h>
#include <app/WindowGraphicsRelease.h>
#include <app/WindowRenderDiagnostics.h>

#include <telemetry/TelemetryContext.h>

#include <FrameCounter.h>

#include <QGuiApplication>
#include <QMutex>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWindow>

namespace {

QMutex g_linesMutex;
QStringList g_renderLines;
QtMessageHandler g_previousHandler = nullptr;

void captureRenderLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QByteArrayView(context.category) == "quillorin.render") {
        QMutexLocker lock(&g_linesMutex);
        g_renderLines.append(message);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

QStringList renderLines()
{
    QMutexLocker lock(&g_linesMutex);
    return g_renderLines;
}

int countStarting(const QStringList &lines, const QString &prefix)
{
    int count = 0;
    for (const QString &line : lines)
        count += line.startsWith(prefix) ? 1 : 0;
    return count;
}

} // namespace

class RenderAndNetworkTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { g_previousHandler = qInstallMessageHandler(captureRenderLines); }

    // Shown, drawn several times, minimised and shown again: one first frame, a visible line per
    // showing, the back end named, and never a timeout although the limit passes.
    void firstFrameIsReportedOnce()
    {
        QQuickWindow window;
        window.resize(200, 120);
        window.setColor(Qt::white);
        new WindowRenderDiagnostics(&window, 300);
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(countStarting(renderLines(), QStringLiteral("event=window_first_frame window=panel")),
                                  1, 20000);
        for (int i = 0; i < 3; ++i) {
            window.setColor(i % 2 ? Qt::white : Qt::gray);
            QTest::qWait(50);
        }
        window.showMinimized();
        QTest::qWait(50);
        window.showNormal();
        QTest::qWait(600);

        const QStringList lines = renderLines();
        QCOMPARE(countStarting(lines, QStringLiteral("event=window_first_frame window=panel")), 1);
        QCOMPARE(countStarting(lines, QStringLiteral("event=window_first_frame_timeout")), 0);
        QVERIFY(countStarting(lines, QStringLiteral("event=window_visible window=panel size= QSize(200, 120)")) >= 1);
        QVERIFY(lines.contains(QStringLiteral("event=scene_graph_initialized window=panel backend= opengl")));
    }

    // Shown inside a window that is never shown, the window is visible but never exposed, so no
    // frame comes: once the limit has passed the warning names it, and only once, however often
    // the window is hidden and shown again.
    void missingFirstFrameIsReportedOnce()
    {
        const qsizetype before = renderLines().size();
        const auto since = [before] { return renderLines().mid(before); };
        const QString timeout = QStringLiteral("event=window_first_frame_timeout window=panel timeout_ms= 300");
        QWindow hiddenParent;
        QQuickWindow window;
        window.setParent(&hiddenParent);
        window.resize(200, 120);
        new WindowRenderDiagnostics(&window, 300);
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(since().count(timeout), 1, 20000);
        window.hide();
        window.show();
        QTest::qWait(900);

        const QStringList lines = since();
        QCOMPARE(lines.count(timeout), 1);
        QCOMPARE(countStarting(lines, QStringLiteral("event=window_first_frame window=panel")), 0);
        QCOMPARE(countStarting(lines, QStringLiteral("event=window_visible window=panel size= QSize(200, 120)")), 2);
    }

    // Hidden, a window with the release gives back its scene graph and context (a window without it
    // keeps them); shown again, it draws again.
    void windowAwayGivesBackItsGraphics()
    {
        QQuickWindow kept;
        QQuickWindow released;
        // One release per window, however often it is asked for.
        auto *release = WindowGraphicsRelease::install(&released);
        QCOMPARE(WindowGraphicsRelease::install(&released), release);
        QCOMPARE(WindowGraphicsRelease::install(nullptr), nullptr);
        FrameCounter keptInvalidated(&kept, &QQuickWindow::sceneGraphInvalidated);
        FrameCounter releasedInvalidated(&released, &QQuickWindow::sceneGraphInvalidated);
        for (QQuickWindow *window : {&kept, &released}) {
            window->resize(120, 80);
            window->setColor(QColor(0, 128, 128));
            FrameCounter swapped(window);
            window->show();
            QTRY_VERIFY_WITH_TIMEOUT(swapped.count() > 0, 20000);
            window->hide();
        }
        QTRY_COMPARE_WITH_TIMEOUT(releasedInvalidated.count(), 1, 20000);
        QCOMPARE(keptInvalidated.count(), 0);

        FrameCounter initialized(&released, &QQuickWindow::sceneGraphInitialized);
        FrameCounter swapped(&released);
        released.show();
        QTRY_VERIFY_WITH_TIMEOUT(swapped.count() > 0, 20000);
        QCOMPARE(initialized.count(), 1);
        QCOMPARE(released.grabWindow().pixelColor(10, 10), QColor(0, 128, 128));
    }

    void qmlRequestsAreObservedWithTheContext()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, &server, [&server] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
            }
        });

        auto context = std::make_shared<TelemetryContext>();
        context->setAccount(QStringLiteral("u-7"), QString());
        QStringList sources;
        context->setNetworkSink([&sources](const QString &, const QJsonObject &fields, const QJsonObject &, QtMsgType) {
            sources.append(fields.value(QStringLiteral("network.source")).toString());
        });

        QPointer<TelemetryQmlNetworkFactory> factory;
        {
            QQmlEngine engine;
            factory = new TelemetryQmlNetworkFactory(&engine, context);
            QQmlComponent component(&engine);
            component.setData(QStringLiteral("import QtQuick\nImage { source: \"http://127.0.0.1:%1/pet.png\" }")
                                  .arg(server.serverPort())
                                  .toUtf8(),
                              QUrl());
            std::unique_ptr<QObject> image(component.create());
            QVERIFY2(image, qPrintable(component.errorString()));
            QTRY_VERIFY_WITH_TIMEOUT(sources.contains(QStringLiteral("qml")), 20000);
            context->setNetworkSink({});
        }
        // The factory belongs to its engine.
        QVERIFY(factory.isNull());
    }
};

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    RenderAndNetworkTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_render_and_network.moc"
