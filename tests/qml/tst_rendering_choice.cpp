// Which scene graph the program draws with, by the OpenGL driver its probe found and the back end
// the user chose: Qt Quick's software renderer on a CPU rasterizer unless the user chose one.
#include <qml/RenderingEnvironment.h>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QtTest>

class RenderingChoiceTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        qunsetenv("QT_QUICK_BACKEND");
        qunsetenv("QSG_RHI_BACKEND");
        QQuickWindow::setSceneGraphBackend(QString());
    }

    void softwareRendererOnACpuRasterizer_data()
    {
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<QByteArray>("quickBackend");
        QTest::addColumn<QByteArray>("rhiBackend");
        QTest::addColumn<bool>("chosen");
        const QString llvmpipe = QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)");
        QTest::newRow("llvmpipe") << llvmpipe << QByteArray() << QByteArray() << true;
        QTest::newRow("softpipe") << QStringLiteral("softpipe") << QByteArray() << QByteArray() << true;
        QTest::newRow("a graphics card") << QStringLiteral("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << QByteArray()
                                         << QByteArray() << false;
        QTest::newRow("no driver") << QString() << QByteArray() << QByteArray() << false;
        // The user's choice of a back end stays, whichever it is.
        QTest::newRow("user chose a back end") << llvmpipe << QByteArray("rhi") << QByteArray() << false;
        QTest::newRow("user chose OpenGL") << llvmpipe << QByteArray() << QByteArray("opengl") << false;
    }
    void softwareRendererOnACpuRasterizer()
    {
        QFETCH(QString, renderer);
        QFETCH(QByteArray, quickBackend);
        QFETCH(QByteArray, rhiBackend);
        QFETCH(bool, chosen);
        if (!quickBackend.isEmpty())
            qputenv("QT_QUICK_BACKEND", quickBackend);
        if (!rhiBackend.isEmpty())
            qputenv("QSG_RHI_BACKEND", rhiBackend);
        QCOMPARE(RenderingEnvironment::chooseSoftwareRendererOnSoftwareRasterizer(renderer), chosen);
        QCOMPARE(QQuickWindow::sceneGraphBackend() == QLatin1String("software"), chosen);
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    RenderingChoiceTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_rendering_choice.moc"
