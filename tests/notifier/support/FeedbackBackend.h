#pragma once

#include <LoopbackHttpServer.h>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QUrl>

#include <functional>

// The feedback endpoints of the local fake backend: it checks the "sign" header of every request
// (it must open with the shared key for this path, hold exactly the five payload members in
// order, and match the body, the visitor and the authorization) and answers 20001 on any
// mismatch; otherwise it answers with the scripted replies, or with a success.
class FeedbackBackend : public QObject
{
    Q_OBJECT

public:
    struct Received
    {
        QByteArray path;
        QByteArray body;
        QMap<QByteArray, QByteArray> headers;
        QMap<QByteArray, QByteArray> parts; // multipart form fields by name ("file" holds the archive)
        QJsonObject payload;               // the opened signature
        bool signatureValid = false;
        QString signatureProblem;
    };

    explicit FeedbackBackend(const QByteArray &keyHex, QObject *parent = nullptr);

    bool start();
    QUrl baseUrl() const;
    QString caFile() const { return m_caFile; }

    // Answers for the coming requests, in order; when none is left, a success for the step.
    void script(const LoopbackHttpServer::Answer &answer) { m_script.append(answer); }
    static LoopbackHttpServer::Answer envelope(int code, const QJsonObject &data = {}, int status = 200);

    const QList<Received> &received() const { return m_received; }
    int count(const QByteArray &path) const;
    LoopbackHttpServer &server() { return m_server; }

    // Checks one request's signature; empty when it is sound.
    static QString verify(const QByteArray &key, const LoopbackHttpServer::Request &request, Received *out);

    static QByteArray uploadPath() { return "/digital-pet/api/v1/feedback/attachments/upload"; }
    static QByteArray submitPath() { return "/digital-pet/api/v1/feedback/submit"; }

private:
    LoopbackHttpServer::Answer answer(const LoopbackHttpServer::Request &request);

    LoopbackHttpServer m_server;
    QByteArray m_key;
    QList<LoopbackHttpServer::Answer> m_script;
    QList<Received> m_received;
    QString m_caFile;
    int m_feedbackCounter = 0;
};
