#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QUrl>

#include <functional>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for tests. It records every request and answers it as
// the handler says: a status with a body, never, or raw bytes. With a certificate it speaks TLS.
class LoopbackHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray target;
        QByteArray version;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    struct Answer
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QList<QPair<QByteArray, QByteArray>> headers;
        bool hang = false;           // never answer
        QByteArray raw;              // when set, written as is instead of a response
        int delayMs = 0;
    };

    explicit LoopbackHttpServer(QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    // Plain HTTP, or TLS with this certificate and key.
    bool start(const QSslCertificate &certificate = QSslCertificate(), const QSslKey &key = QSslKey());
    QUrl url(const QString &path) const;
    quint16 port() const;

    void setHandler(std::function<Answer(const Request &)> handler) { m_handler = std::move(handler); }
    // A handler that never answers.
    static Answer noAnswer(const Request &)
    {
        Answer answer;
        answer.hang = true;
        return answer;
    }
    const QList<Request> &requests() const { return m_requests; }
    int openConnections() const;

    // A self-signed certificate for 127.0.0.1 made with the openssl tool; false when unavailable.
    static bool makeCertificate(QSslCertificate *certificate, QSslKey *key);

signals:
    void requestReceived();

private:
    void onConnection();
    void onReadable(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Answer &answer);

    QTcpServer *m_server = nullptr;
    bool m_tls = false;
    std::function<Answer(const Request &)> m_handler;
    QList<Request> m_requests;
    QMap<QTcpSocket *, QByteArray> m_buffers;
    QList<QPointer<QTcpSocket>> m_sockets;
};
