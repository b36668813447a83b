/*
 * Exercises the standalone fake backend in two ways. First as a child process: its key=value lines
 * on standard output become environment variables, which EndpointEnvironment and ApiClient then
 * use. Then in-process through BackendFixture, where script and always replies are matched against
 * request paths and queries. The last test feeds plain or broken values to EndpointEnvironment to
 * show that they are refused. Every environment variable set here is unset at the end of its test,
 * so later tests start clean.
 */
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <services/EndpointEnvironment.h>

#include "ServicesTestSupport.h"

// The standalone fake backend as whole-program tests use it, reached through the documented
// environment variables.
class TestFakeBackendProgram : public QObject
{
    Q_OBJECT

private slots:
    void servesScriptAndRecords()
    {
        QTemporaryDir dir;
        const QString script = dir.filePath("script.json");
        const QString record = dir.filePath("record.jsonl");
        QFile scriptFile(script);
        QVERIFY(scriptFile.open(QIODevice::WriteOnly));
        // The one entry is marked always, so its reply is served for every matching request rather
        // than once.
        scriptFile.write(QJsonDocument(QJsonArray{
            QJsonObject{{"method", "GET"}, {"path", "/api/v1/config"}, {"data", QJsonObject{{"feedback_url", "f"}}},
                        {"always", true}},
        }).toJson());
        scriptFile.close();

        QProcess program;
        // The program path comes from the environment. The program writes one JSON line per
        // request to the record file and writes its CA certificate to ca.pem, which
        // installExtraCertificates later loads.
        program.start(qEnvironmentVariable("HOVERKIN_FAKEBACKEND_PROGRAM"),
                      {"--script", script, "--record", record, "--ca-out", dir.filePath("ca.pem")});
        QVERIFY(program.waitForStarted(20000));
        QByteArray output;
        // readAllStandardOutput returns only new bytes, so output accumulates across polls. The
        // wait also ends if the program exits, so that its standard error can be shown in the
        // failure.
        QVERIFY(QTest::qWaitFor([&] {
            output += program.readAllStandardOutput();
            return output.contains("READY\n") || program.state() == QProcess::NotRunning;
        }, 30000));
        QVERIFY2(output.contains("READY\n"), program.readAllStandardError().constData());
        // Each stdout line with text before an equals sign is exported, so NAME=value sets NAME;
        // lines without an equals sign, or starting with one, are skipped.
        for (const QByteArray &line : output.split('\n')) {
            const qsizetype equals = line.indexOf('=');
            if (equals > 0)
                qputenv(line.left(equals).constData(), line.mid(equals + 1));
        }

        const EndpointEnvironment environment = EndpointEnvironment::fromEnvironment();
        QVERIFY(environment.backendUrl.isValid());
        QCOMPARE(environment.telemetryUrl.path(), QStringLiteral("/v1/logs"));
        QString error;
        QVERIFY2(environment.installExtraCertificates(&error), qPrintable(error));

        ApiClient client;
        // Sends requests to the program's address instead of the built-in backend.
        client.setBaseUrlOverride(environment.backendUrl);
        Results<JsonResult> results;
        client.getJsonUnauthenticated("/api/v1/config", collect(results));
        QVERIFY(results.waitFor(1));
        QCOMPARE(results.list.first().error.category, AppError::Category::None);
        QCOMPARE(ColdStartConfig::fromJson(results.list.first().value.toObject()).feedbackUrl, QString("f"));

        program.terminate();
        QVERIFY(program.waitForFinished(20000));
        QFile recordFile(record);
        QVERIFY(recordFile.open(QIODevice::ReadOnly));
        // Only the first recorded line is read, and it belongs to the single config request; the
        // client identifies itself with x-client-type win.
        const QJsonObject line = QJsonDocument::fromJson(recordFile.readLine()).object();
        QCOMPARE(line.value("method").toString(), QString("GET"));
        QCOMPARE(line.value("api_path").toString(), QString("/api/v1/config"));
        QCOMPARE(line.value("headers").toObject().value("x-client-type").toString(), QString("win"));

        for (const char *name : {EndpointEnvironment::BackendUrlVariable, EndpointEnvironment::TelemetryUrlVariable,
                                 EndpointEnvironment::ExtraCaFileVariable})
            qunsetenv(name);
    }

    // Two requests to one path on parallel connections arrive in either order: a reply scripted
    // for a query goes to the request that names it, whatever the order of arrival.
    void repliesScriptedForAQueryGoToTheirRequest()
    {
        BackendFixture fixture;
        QVERIFY(fixture.start());
        FakeBackend &backend = fixture.backend;
        const auto named = [](const char *name) { return FakeBackend::Reply::envelope(QJsonObject{{"name", name}}); };
        // A script reply is served once; an always reply persists, and a second always for the
        // same target replaces the first.
        backend.script("GET", "/api/v1/wallpapers?pet_id=p1", named("p1 once"));
        backend.script("GET", "/api/v1/wallpapers?pet_id=p2", named("p2 once"));
        backend.always("GET", "/api/v1/wallpapers", named("any"));
        backend.always("GET", "/api/v1/wallpapers?pet_id=p3", named("p3 always"));
        backend.always("GET", "/api/v1/wallpapers?pet_id=p3", named("p3 replaced"));

        // Traced in order: p2 takes its once reply. p1 with page=2 still matches the p1 query.
        // page=1&pet_id=p3 matches regardless of parameter order and gets the replacement. The
        // later plain p1 finds its once reply used up and falls back to any, as do p4 and the
        // request with no query.
        const QStringList sent{"?pet_id=p2", "?pet_id=p1&page=2", "?page=1&pet_id=p3", "?pet_id=p1", "?pet_id=p4", ""};
        const QStringList expected{"p2 once", "p1 once", "p3 replaced", "any", "any", "any"};
        for (qsizetype i = 0; i < sent.size(); ++i) {
            Results<JsonResult> results;
            fixture.client->getJsonUnauthenticated("/api/v1/wallpapers" + sent[i], collect(results));
            QVERIFY(results.waitFor(1));
            QCOMPARE(results.list.first().value.toObject().value("name").toString(), expected[i]);
        }
        // A target without a query counts all six requests; the p1 query counts both p1 requests,
        // including the paged one.
        QCOMPARE(backend.requests("GET", "/api/v1/wallpapers").size(), sent.size());
        QCOMPARE(backend.requests("GET", "/api/v1/wallpapers?pet_id=p1").size(), 2);
        QCOMPARE(backend.requests("GET", "/api/v1/wallpapers?pet_id=p1&page=2").size(), 1);
    }

    void environmentRefusesPlainOrBrokenUrls()
    {
        // An http backend address is refused even though it parses, so both URLs come back empty,
        // and the missing CA file makes the install fail with a message.
        qputenv(EndpointEnvironment::BackendUrlVariable, "http://127.0.0.1:1/digital-pet");
        qputenv(EndpointEnvironment::TelemetryUrlVariable, "not a url");
        qputenv(EndpointEnvironment::ExtraCaFileVariable, "/nonexistent/ca.pem");
        const EndpointEnvironment environment = EndpointEnvironment::fromEnvironment();
        QVERIFY(environment.backendUrl.isEmpty());
        QVERIFY(environment.telemetryUrl.isEmpty());
        QString error;
        QVERIFY(!environment.installExtraCertificates(&error));
        QVERIFY(!error.isEmpty());
        for (const char *name : {EndpointEnvironment::BackendUrlVariable, EndpointEnvironment::TelemetryUrlVariable,
                                 EndpointEnvironment::ExtraCaFileVariable})
            qunsetenv(name);
    }
};

QTEST_GUILESS_MAIN(TestFakeBackendProgram)
#include "tst_fakebackend_program.moc"
