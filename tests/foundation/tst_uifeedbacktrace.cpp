/*
 * Tests UiFeedbackTrace, which follows one shown UI surface at a time and logs its presented,
 * changed, action and hidden events as JSON info lines under the quillorin.interaction category.
 * For each test, a message handler parses each such line into logged, and eventNames reduces the
 * lines to their event fields so a test can compare the whole sequence. The tests check when the
 * operation id changes and is signalled, which calls log nothing, how detail text is redacted and
 * cut, and that ids are still tracked while info output is filtered off.
 */
#include <foundation/DiagnosticLog.h>
#include <foundation/UiFeedbackTrace.h>

#include <QJSEngine>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

namespace {

// Filled by capture during the current test; init clears it, so each test sees only its own lines.
QList<QJsonObject> logged;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Only info messages of the interaction category are kept, and nothing is passed on to the
    // previous handler. A line that is not a JSON object is stored as an empty object.
    if (type == QtInfoMsg && qstrcmp(context.category, "quillorin.interaction") == 0)
        logged << QJsonDocument::fromJson(text.toUtf8()).object();
}

// Returns the event field of every captured line in order, for example {"ui_presented",
// "ui_hidden"}.
QStringList eventNames()
{
    QStringList names;
    for (const QJsonObject &line : logged)
        names << line.value("event").toString();
    return names;
}

} // namespace

class TestUiFeedbackTrace : public QObject
{
    Q_OBJECT

    QtMessageHandler m_previous = nullptr;

private slots:
    void init()
    {
        logged.clear();
        // The previous handler is kept so cleanup can put it back.
        m_previous = qInstallMessageHandler(capture);
    }

    void cleanup()
    {
        qInstallMessageHandler(m_previous);
        // Clears the rules set by infoDisabledLogsNothingButTracksIds, so tests that run later log
        // again.
        QLoggingCategory::setFilterRules(QString());
    }

    void presentChangeHide()
    {
        UiFeedbackTrace trace;
        QSignalSpy changed(&trace, &UiFeedbackTrace::operationIdChanged);
        // The fourth argument becomes the parent_op_id of the presented event.
        trace.update(true, "panelStatusToast", "已保存", "42");
        // Same surface and same detail: no event and no id change, which is why only three lines
        // are expected below.
        trace.update(true, "panelStatusToast", "已保存");
        const QString id = trace.operationId();
        QVERIFY(!id.isEmpty());
        // A new detail on the same surface keeps the id and logs ui_feedback_changed; the value
        // after token= is expected to be redacted.
        trace.update(true, "panelStatusToast", "保存失败 token=abc");
        QCOMPARE(trace.operationId(), id);
        QCOMPARE(changed.size(), 1);
        // Hiding clears the id even though the surface name given differs; the hidden event still
        // names panelStatusToast, the surface that was shown.
        trace.update(false, "ignored");
        QVERIFY(trace.operationId().isEmpty());
        QCOMPARE(changed.size(), 2);
        // A second hide finds nothing shown: no signal and no event.
        trace.update(false, "panelStatusToast");
        QCOMPARE(changed.size(), 2);

        QCOMPARE(eventNames(), (QStringList{"ui_presented", "ui_feedback_changed", "ui_hidden"}));
        QCOMPARE(logged.at(0).value("op_id").toString(), id);
        QCOMPARE(logged.at(0).value("parent_op_id").toString(), QStringLiteral("42"));
        QCOMPARE(logged.at(0).value("detail").toString(), QStringLiteral("已保存"));
        QCOMPARE(logged.at(1).value("op_id").toString(), id);
        QCOMPARE(logged.at(1).value("detail").toString(), QStringLiteral("保存失败 token=<redacted>"));
        QCOMPARE(logged.at(2).value("op_id").toString(), id);
        QCOMPARE(logged.at(2).value("surface").toString(), QStringLiteral("panelStatusToast"));
        QVERIFY(logged.at(2).value("elapsed_ms").isDouble());
    }

    void anotherSurfaceEndsTheFirst()
    {
        UiFeedbackTrace trace;
        trace.update(true, "about");
        const QString first = trace.operationId();
        trace.update(true, "", "ignored"); // an empty surface changes nothing
        QCOMPARE(trace.operationId(), first);
        // Showing a different surface first logs ui_hidden for the old one under its id, then
        // ui_presented with a new id.
        trace.update(true, "pet_share");
        QVERIFY(trace.operationId() != first);
        QCOMPARE(eventNames(), (QStringList{"ui_presented", "ui_hidden", "ui_presented"}));
        QCOMPARE(logged.at(1).value("surface").toString(), QStringLiteral("about"));
        QCOMPARE(logged.at(1).value("op_id").toString(), first);
        QCOMPARE(logged.at(2).value("op_id").toString(), trace.operationId());
    }

    void actionsBelongToThePresentation()
    {
        UiFeedbackTrace trace;
        trace.action("send_share"); // nothing shown
        QVERIFY(logged.isEmpty());
        // A 500-character detail is expected to be cut to 400 in the log.
        trace.update(true, "wallpaper_preview", QString(500, u'd'));
        // An empty action name logs nothing.
        trace.action("");
        trace.action("apply_desktop");
        QCOMPARE(eventNames(), (QStringList{"ui_presented", "ui_action"}));
        QCOMPARE(logged.at(0).value("detail").toString().size(), 400);
        const QJsonObject action = logged.at(1);
        QCOMPARE(action.value("action").toString(), QStringLiteral("apply_desktop"));
        QCOMPARE(action.value("surface").toString(), QStringLiteral("wallpaper_preview"));
        QCOMPARE(action.value("parent_op_id").toString(), trace.operationId());
        // Each action gets its own op_id and points to the presentation through parent_op_id.
        QVERIFY(action.value("op_id").toString() != trace.operationId());
    }

    void destructionReportsHidden()
    {
        {
            UiFeedbackTrace trace;
            // The trace is destroyed while about is still shown, which must log ui_hidden.
            trace.update(true, "about");
        }
        QCOMPARE(eventNames(), (QStringList{"ui_presented", "ui_hidden"}));
    }

    void infoDisabledLogsNothingButTracksIds()
    {
        // Turns off info output for the interaction category; cleanup resets it.
        QLoggingCategory::setFilterRules("quillorin.interaction.info=false");
        UiFeedbackTrace trace;
        QSignalSpy changed(&trace, &UiFeedbackTrace::operationIdChanged);
        trace.update(true, "about");
        QVERIFY(!trace.operationId().isEmpty());
        // Ids are read as base-36 numbers. Each nextOperationId call takes one id itself, so after
        // equals before + 1 only if action took none in between.
        const qulonglong before = DiagnosticLog::nextOperationId().toULongLong(nullptr, 36);
        trace.action("close");
        const qulonglong after = DiagnosticLog::nextOperationId().toULongLong(nullptr, 36);
        QCOMPARE(after, before + 1); // the action took no id
        trace.update(false, "about");
        // operationIdChanged still fires for both the present and the hide.
        QCOMPARE(changed.size(), 2);
        QVERIFY(logged.isEmpty());
    }

    void callableFromScriptWithOptionalArguments()
    {
        QJSEngine engine;
        UiFeedbackTrace trace;
        // trace lives on the stack; C++ ownership keeps the engine from deleting it.
        QJSEngine::setObjectOwnership(&trace, QJSEngine::CppOwnership);
        engine.globalObject().setProperty("trace", engine.newQObject(&trace));
        // Uses two, three and four arguments and reads operationId as a property. The calls show
        // about; toast hides about and shows itself; the same surface with new text logs
        // ui_feedback_changed; the action follows. The script's last value is the current id.
        const QJSValue result = engine.evaluate("trace.update(true, 'about'); var a = trace.operationId;"
                                                "trace.update(true, 'toast', 'text');"
                                                "trace.update(true, 'toast', 'text2', a); trace.action('x');"
                                                "trace.operationId");
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QCOMPARE(result.toString(), trace.operationId());
        QCOMPARE(eventNames(), (QStringList{"ui_presented", "ui_hidden", "ui_presented", "ui_feedback_changed",
                                            "ui_action"}));
    }
};

QTEST_GUILESS_MAIN(TestUiFeedbackTrace)
#include "tst_uifeedbacktrace.moc"
