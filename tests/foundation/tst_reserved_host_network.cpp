// Requests to names under the reserved "invalid" domain fail with HostNotFoundError and never
// leave the process; every other request goes out. The manager sends everything through a
// proxy on 127.0.0.1 here, so a request that went out shows up there as a connection (and no
// resolver is ever asked, since the proxy resolves names).
#include <foundation/ReservedHostNetworkAccess.h>

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

class ReservedHostNetworkTest : public QObject
{
    Q_OBJECT

private slots:
    void reservedNames_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("reserved");
        QTest::newRow("built-in backend") << "https://backend.quillorin.invalid/digital-pet/api/v1/config" << true;
        QTest::newRow("upper case, final dot") << "https://Collector.Quillorin.INVALID./v1/logs" << true;
        QTest::newRow("the domain itself") << "http://invalid/" << true;
        QTest::newRow("invalid as a label further left") << "https://invalid.example.test/" << false;
        QTest::newRow("suffix without a dot") << "https://notinvalid/" << false;
        QTest::newRow("loopback") << "https://127.0.0.1:9/digital-pet" << false;
    }

    void reservedNames()
    {
        QFETCH(QString, url);
        QFETCH(bool, reserved);
        QCOMPARE(ReservedHostNetworkAccessManager::neverResolves(QUrl(url)), reserved);
    }

    // A reserved name fails like an unknown host, after the caller could connect, without any
    // connection; the same manager does send other requests.
    void reservedRequestsNeverGoOut()
    {
        QTcpServer proxy;
        QVERIFY(proxy.listen(QHostAddress::LocalHost));
        QList<QTcpSocket *> connections;
        connect(&proxy, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = proxy.nextPendingConnection())
                connections.append(socket);
        });

        ReservedHostNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.serverPort()));

        QNetworkRequest request(QUrl(QStringLiteral("https://backend.quillorin.invalid/digital-pet/api/v1/config")));
        std::unique_ptr<QNetworkReply> reply(manager.post(request, QByteArray("{}")));
        QVERIFY(!reply->isFinished());
        QSignalSpy errors(reply.get(), &QNetworkReply::errorOccurred);
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(5000));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(reply->error(), QNetworkReply::HostNotFoundError);
        QCOMPARE(reply->errorString(), QStringLiteral("Host backend.quillorin.invalid not found"));
        QCOMPARE(reply->operation(), QNetworkAccessManager::PostOperation);
        QCOMPARE(reply->readAll(), QByteArray());
        QTest::qWait(100);
        QVERIFY(connections.isEmpty());

        std::unique_ptr<QNetworkReply> other(manager.get(QNetworkRequest(QUrl(QStringLiteral("http://example.test/")))));
        QTRY_VERIFY_WITH_TIMEOUT(!connections.isEmpty(), 5000);
        other->abort();
    }
};

QTEST_GUILESS_MAIN(ReservedHostNetworkTest)
#include "tst_reserved_host_network.moc"
