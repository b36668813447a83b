// hoverkin-fakebackend: the local fake backend as a program, for whole-program tests.
//
//   hoverkin-fakebackend [--port N] [--script FILE] [--record FILE] [--ca-out FILE]
//
// --script: a JSON array of replies, each {"method", "path" (may name a query, see FakeBackend.h),
//   and any of: "code" (0), "message", "data" (an envelope is sent unless "body" is given),
//   "body" (raw text), "content_type",
//   "status" (200), "delay_ms", "fault" ("no_answer", "drop", "stall_body", "truncate"),
//   "generated_bytes", "redirect" (a Location URL), "always" (true: reused; else used once)}.
// --record: every request is appended as one JSON line (method, path, query, headers, parts...).
// --ca-out: where the certificate to trust is written (default: a file in the temp folder).
// On start it prints HOVERKIN_BACKEND_URL=..., HOVERKIN_TELEMETRY_URL=..., HOVERKIN_EXTRA_CA_FILE=...
// and READY, one per line, then serves until terminated.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

#include "FakeBackend.h"
#include "FeedbackSignatureCheck.h"

namespace {

// Builds one reply from a script entry, choosing exactly one kind in this order: "redirect", then
// "generated_bytes", then "body", else an envelope; so an entry with both "redirect" and "body"
// becomes a redirect and its body is ignored.
FakeBackend::Reply replyFrom(const QJsonObject &entry)
{
    FakeBackend::Reply reply;
    const int status = entry.value(QStringLiteral("status")).toInt(200);
    if (entry.contains(QStringLiteral("redirect"))) {
        // A redirect sends 302 unless the entry names a status itself, so {"redirect": ...,
        // "status": 301} sends 301; the 200 default never applies here.
        reply = FakeBackend::Reply::redirect(QUrl(entry.value(QStringLiteral("redirect")).toString()),
                                             entry.contains(QStringLiteral("status")) ? status : 302);
    } else if (entry.contains(QStringLiteral("generated_bytes"))) {
        reply = FakeBackend::Reply::generated(qint64(entry.value(QStringLiteral("generated_bytes")).toDouble()));
        reply.status = status;
    } else if (entry.contains(QStringLiteral("body"))) {
        // Sent as given, with no envelope; the content type defaults to application/json.
        reply = FakeBackend::Reply::raw(status, entry.value(QStringLiteral("body")).toString().toUtf8(),
                                        entry.value(QStringLiteral("content_type")).toString(QStringLiteral("application/json")).toUtf8());
    } else {
        // Defaults are code 0, message "ok" and status 200; a missing "data" is passed on as an
        // undefined value.
        reply = FakeBackend::Reply::envelope(entry.value(QStringLiteral("data")), entry.value(QStringLiteral("code")).toInt(0),
                                             entry.value(QStringLiteral("message")).toString(QStringLiteral("ok")), status);
    }
    // Delay and fault apply to whichever kind of reply was chosen above.
    reply.delayMs = entry.value(QStringLiteral("delay_ms")).toInt(0);
    const QString fault = entry.value(QStringLiteral("fault")).toString();
    // A fault string other than these four leaves the fault as Reply sets it by default.
    if (fault == QLatin1String("no_answer"))
        reply.fault = FakeBackend::Fault::NoAnswer;
    else if (fault == QLatin1String("drop"))
        reply.fault = FakeBackend::Fault::Drop;
    else if (fault == QLatin1String("stall_body"))
        reply.fault = FakeBackend::Fault::StallBody;
    else if (fault == QLatin1String("truncate"))
        reply.fault = FakeBackend::Fault::Truncate;
    return reply;
}

} // namespace

// Every input file is read and checked before the server starts. Exit code 2 means an unreadable
// input file, and 1 means the server could not start or the certificate could not be written.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any)."), QStringLiteral("port"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("script"), QStringLiteral("JSON file of scripted replies."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("record"), QStringLiteral("File receiving one JSON line per request."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("ca-out"), QStringLiteral("Where the certificate to trust is written."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("feedback-key-file"),
                      QStringLiteral("File with the feedback signing key (64 hex digits): every feedback request's "
                                     "\"sign\" header is checked and a bad one answered with code 20001."),
                      QStringLiteral("file")});
    parser.process(app);

    FakeBackend backend;
    if (parser.isSet(QStringLiteral("feedback-key-file"))) {
        QFile keyFile(parser.value(QStringLiteral("feedback-key-file")));
        if (!keyFile.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read the feedback key: %s\n", qPrintable(keyFile.errorString()));
            return 2;
        }
        // Reads at most 256 bytes and trims surrounding whitespace such as a trailing newline,
        // leaving the hex digits.
        FeedbackSignatureCheck::install(backend, keyFile.read(256).trimmed());
    }
    if (parser.isSet(QStringLiteral("script"))) {
        QFile file(parser.value(QStringLiteral("script")));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read the script: %s\n", qPrintable(file.errorString()));
            return 2;
        }
        // A file that is not a JSON array yields an empty array, so the server then runs with no
        // scripted replies instead of stopping.
        const QJsonArray entries = QJsonDocument::fromJson(file.readAll()).array();
        for (const QJsonValue &value : entries) {
            const QJsonObject entry = value.toObject();
            const QByteArray method = entry.value(QStringLiteral("method")).toString(QStringLiteral("GET")).toUtf8();
            const QString path = entry.value(QStringLiteral("path")).toString();
            // With "always" true the reply answers every matching request; otherwise it is used
            // for one request.
            if (entry.value(QStringLiteral("always")).toBool())
                backend.always(method, path, replyFrom(entry));
            else
                backend.script(method, path, replyFrom(entry));
        }
    }
    // The default "0", or any text that is not a number, becomes port 0, which lets the system
    // pick a free port.
    if (!backend.start(quint16(parser.value(QStringLiteral("port")).toUInt()))) {
        std::fprintf(stderr, "cannot start: no certificate (openssl) or the port is taken\n");
        return 1;
    }
    // The default name carries the process id, so two instances sharing a temp folder write
    // separate files.
    const QString caFile = parser.isSet(QStringLiteral("ca-out"))
        ? parser.value(QStringLiteral("ca-out"))
        : QDir::temp().filePath(QStringLiteral("hoverkin-fakebackend-%1.pem").arg(QCoreApplication::applicationPid()));
    if (!FakeBackend::writeCertificate(caFile)) {
        std::fprintf(stderr, "cannot write the certificate to %s\n", qPrintable(caFile));
        return 1;
    }

    // Left closed when --record is not given; the handler below then writes nothing.
    QFile record;
    if (parser.isSet(QStringLiteral("record"))) {
        record.setFileName(parser.value(QStringLiteral("record")));
        // Append keeps the lines already in the file from earlier runs.
        if (!record.open(QIODevice::WriteOnly | QIODevice::Append)) {
            std::fprintf(stderr, "cannot open the record file: %s\n", qPrintable(record.errorString()));
            return 2;
        }
    }
    // record is captured by reference; it stays valid because it lives in main until app.exec
    // returns.
    QObject::connect(&backend, &FakeBackend::requestReceived, &app, [&record](const FakeBackend::Request &request) {
        if (!record.isOpen())
            return;
        // One compact JSON object per line, flushed at once so that a test reading the file while
        // the server runs sees each request.
        record.write(QJsonDocument(request.toJson()).toJson(QJsonDocument::Compact) + '\n');
        record.flush();
    });

    // READY comes last, so a reader that has seen it already has all three values; the certificate
    // path is made absolute so a caller working in another folder can open it.
    std::printf("HOVERKIN_BACKEND_URL=%s\nHOVERKIN_TELEMETRY_URL=%s\nHOVERKIN_EXTRA_CA_FILE=%s\nREADY\n",
                backend.baseUrl().toEncoded().constData(), backend.telemetryUrl().toEncoded().constData(),
                qPrintable(QDir(caFile).absolutePath()));
    // When stdout is a pipe it is block-buffered, so without this flush the lines could wait there
    // while the event loop runs.
    std::fflush(stdout);
    return app.exec();
}
