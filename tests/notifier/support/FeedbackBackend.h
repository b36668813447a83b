#pragma once

#include <FakeBackend.h>
#include <FeedbackSignatureCheck.h>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QUrl>

// The feedback endpoints of the local fake backend for in-process tests: every request's "sign"
// header is checked (a bad one is answered with code 20001), then the scripted replies answer,
// or a success for the step. Every feedback request is kept with the result of its check.
class FeedbackBackend : public QObject
{
    Q_OBJECT

public:
    struct Received
    {
        QByteArray path;
        QByteArray body;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QMap<QByteArray, QByteArray> parts;   // multipart form fields by name ("file" holds the archive)
        QJsonObject payload;                  // the opened signature
        bool signatureValid = false;
        QString signatureProblem;
    };

    explicit FeedbackBackend(const QByteArray &keyHex, QObject *parent = nullptr);

    bool start();
    QUrl baseUrl() const { return m_backend.baseUrl(); }

    void script(const FakeBackend::Reply &reply) { m_script.append(reply); }
    static FakeBackend::Reply envelope(int code, const QJsonObject &data = {}, int status = 200);
    static FakeBackend::Reply hang();

    const QList<Received> &received() const { return m_received; }
    int count(const QByteArray &path) const;
    FakeBackend &backend() { return m_backend; }

    static QByteArray uploadPath() { return FeedbackSignatureCheck::UploadPath; }
    static QByteArray submitPath() { return FeedbackSignatureCheck::SubmitPath; }

private:
    FakeBackend m_backend;
    QByteArray m_key;
    QList<FakeBackend::Reply> m_script;
    QList<Received> m_received;
    int m_feedbackCounter = 0;
};
