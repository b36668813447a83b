// Field names and body text of exported events.
#include <QTest>

#include <telemetry/TelemetryPresentation.h>

// Data-driven check of TelemetryPresentation::describe: each row feeds in an event name and its
// fields, then compares the returned body text and fields.
class TelemetryPresentationTest : public QObject
{
    Q_OBJECT

private slots:
    void eventsAreDescribed_data();
    void eventsAreDescribed();
};

void TelemetryPresentationTest::eventsAreDescribed_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QJsonObject>("expected");

    // A status of 0 adds no response.status. The 1500 ms duration is added as response.time in
    // seconds (1.5). The original keys stay beside the added aliases.
    const QJsonObject failed{{"url.path", "/digital-pet/api/v1/pets"}, {"http.method", "GET"},
                             {"http.status_code", 0}, {"http.request.duration_ms", 1500}};
    QJsonObject failedOut = failed;
    failedOut.insert("request.pathname", "/digital-pet/api/v1/pets");
    failedOut.insert("request.method", "GET");
    failedOut.insert("response.time", 1.5);
    QTest::newRow("failed request without status") << "api.request.failed" << failed << "" << failedOut;
    // A cancelled request gets the same aliases as a failed one.
    QTest::newRow("cancelled request") << "api.request.cancelled" << failed << "" << failedOut;

    const QJsonObject completed{{"url.path", "/external/resource"}, {"http.method", "POST"}, {"http.status_code", 200},
                                {"http.request.duration_ms", 20}, {"api.business_code", 45001}, {"message", "done"}};
    // The message value leaves the fields and comes back as the body. 20 ms becomes 0.02, and the
    // business code is copied into response.errno.
    QJsonObject completedOut = completed;
    completedOut.remove("message");
    completedOut.insert("request.pathname", "/external/resource");
    completedOut.insert("request.method", "POST");
    completedOut.insert("response.status", 200);
    completedOut.insert("response.time", 0.02);
    completedOut.insert("response.errno", 45001);
    QTest::newRow("completed request") << "network.request.completed" << completed << "done" << completedOut;

    // Text durations and codes, an empty path and a fractional status add no aliases, so the
    // fields come back exactly as given.
    const QJsonObject textual{{"http.request.duration_ms", "15"}, {"api.business_code", "0"}, {"url.path", ""},
                              {"http.status_code", 200.5}};
    QTest::newRow("text duration and code") << "api.request.completed" << textual << "" << textual;
    // The same fields under a name outside the request events are returned untouched.
    QTest::newRow("other event keeps its fields") << "storage_failed" << failed << "" << failed;

    // A ui_ event with a known surface gains that surface's path and the panel window.
    QTest::newRow("ui surface") << "ui_presented" << QJsonObject{{"surface", "pet_share"}} << ""
                                << QJsonObject{{"surface", "pet_share"}, {"path", "/panel/dialog/pet-share"}, {"ui.window", "panel"}};
    QTest::newRow("ui status toast") << "ui_hidden" << QJsonObject{{"surface", "panelStatusToast"}} << ""
                                     << QJsonObject{{"surface", "panelStatusToast"}, {"path", "/panel/toast/status"}, {"ui.window", "panel"}};
    // An unknown surface, a bare ui name and an upper-case UI_ prefix all get nothing added.
    QTest::newRow("ui unnamed toast") << "ui_presented" << QJsonObject{{"surface", "toast"}} << ""
                                      << QJsonObject{{"surface", "toast"}};
    QTest::newRow("no underscore") << "ui" << QJsonObject{{"surface", "about"}} << "" << QJsonObject{{"surface", "about"}};
    QTest::newRow("capital UI_") << "UI_presented" << QJsonObject{{"surface", "about"}} << ""
                                 << QJsonObject{{"surface", "about"}};

    // A 600-character message is cut to its first 512 characters. In these rows the message key is
    // always removed from the fields.
    QTest::newRow("message of 600") << "x" << QJsonObject{{"message", QString(600, 'm')}} << QString(512, 'm') << QJsonObject{};
    // Whitespace-only text empties the body, yet the next row shows that leading blanks of a kept
    // message are not trimmed.
    QTest::newRow("blank message") << "x" << QJsonObject{{"message", "   "}} << "" << QJsonObject{};
    QTest::newRow("leading blanks kept") << "x" << QJsonObject{{"message", "  hi"}} << "  hi" << QJsonObject{};
    // A non-text message yields an empty body and still leaves the fields.
    QTest::newRow("non-text message") << "x" << QJsonObject{{"message", 5}} << "" << QJsonObject{};
}

void TelemetryPresentationTest::eventsAreDescribed()
{
    QFETCH(QString, name);
    QFETCH(QJsonObject, fields);
    QFETCH(QString, message);
    QFETCH(QJsonObject, expected);
    // describe returns the body first and the described fields second.
    const auto [body, described] = TelemetryPresentation::describe(name, fields);
    QCOMPARE(body, message);
    QCOMPARE(described, expected);
}

QTEST_GUILESS_MAIN(TelemetryPresentationTest)
#include "tst_telemetry_presentation.moc"
