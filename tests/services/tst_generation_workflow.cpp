/*
 * Tests GenerationWorkflow as a phase machine covering remembered requests, recognition,
 * generation, priority readiness, completion, failure and retry. The tests check the phases
 * reported through changed and the values kept in each phase. The last test parses
 * AvatarGenerationView from JSON, then checks how a clip name maps to an action status and when a
 * status counts as terminal.
 */
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <services/AvatarGenerationView.h>
#include <services/GenerationWorkflow.h>

using Phase = GenerationWorkflow::Phase;
using Kind = GenerationWorkflow::FailureKind;
using Retry = GenerationWorkflow::RetryAction;

class TestGenerationWorkflow : public QObject
{
    Q_OBJECT

private slots:
    void recognitionRestartsFromIdle()
    {
        GenerationWorkflow flow;
        flow.rememberGenerationRequest("k", "cat", "Mi", {});
        flow.complete({"a"});
        QList<Phase> phases;
        // Records the current phase each time changed fires.
        connect(&flow, &GenerationWorkflow::changed, this, [&] { phases << flow.phase(); });
        flow.beginRecognition();
        // Starting recognition after a finished run first drops back to Idle and then enters
        // Recognizing; the remembered request is forgotten.
        QCOMPARE(phases, (QList<Phase>{Phase::Idle, Phase::Recognizing}));
        QVERIFY(!flow.generationRequest().isValid());
    }

    void guardsAndTrimming()
    {
        GenerationWorkflow flow;
        QSignalSpy changed(&flow, &GenerationWorkflow::changed);
        // Neither call is valid from Idle: together they emit changed only once and leave priority
        // unready.
        flow.recognitionComplete();
        flow.markPriorityReady({"x"});
        QCOMPARE(changed.count(), 1);
        QVERIFY(!flow.priorityReady());
        // The generation id is stored trimmed.
        flow.beginGeneration("  g1 ");
        QCOMPARE(flow.generationId(), QString("g1"));
        flow.markPriorityReady({"x"});
        QVERIFY(flow.priorityReady());
        QCOMPARE(flow.phase(), Phase::Generating);
        // Once the flow is complete, a later markPriorityReady leaves the output paths as they
        // were.
        flow.complete({"y"});
        flow.markPriorityReady({"z"});
        QCOMPARE(flow.outputPaths(), QStringList{"y"});
    }

    void failureAndRetry_data()
    {
        QTest::addColumn<bool>("remember");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<Retry>("retry");
        QTest::addColumn<Retry>("stored");
        QTest::addColumn<bool>("retried");
        QTest::addColumn<Phase>("phaseAfter");
        // Without a valid remembered request, a restart is stored as None and retrying falls back
        // to Idle; with a valid request it resumes at Recognized. Resume polling keeps the
        // generation and its id. An unknown-recognition failure stores no action, so prepareRetry
        // returns false and the phase stays Failed.
        QTest::newRow("restart without request") << false << Kind::Generation << Retry::RestartGeneration << Retry::None
                                                 << true << Phase::Idle;
        QTest::newRow("restart with request") << true << Kind::Generation << Retry::RestartGeneration
                                              << Retry::RestartGeneration << true << Phase::Recognized;
        QTest::newRow("resume polling") << false << Kind::Generation << Retry::ResumePolling << Retry::ResumePolling
                                        << true << Phase::Generating;
        QTest::newRow("recognition unknown") << true << Kind::RecognitionUnknown << Retry::None << Retry::None << false
                                             << Phase::Failed;
    }

    void failureAndRetry()
    {
        QFETCH(bool, remember);
        QFETCH(Kind, kind);
        QFETCH(Retry, retry);
        QFETCH(Retry, stored);
        QFETCH(bool, retried);
        QFETCH(Phase, phaseAfter);
        GenerationWorkflow flow;
        if (remember)
            flow.rememberGenerationRequest(" k ", "cat", " Mi ", {" r1", "r2", "r3", "r4", "r5"});
        flow.beginGeneration("g7");
        flow.fail(AppError{AppError::Category::Backend, 9, "坏", true}, kind, retry);
        QCOMPARE(flow.phase(), Phase::Failed);
        QCOMPARE(flow.retryAction(), stored);
        QCOMPARE(flow.error().code, 9);
        QCOMPARE(flow.prepareRetry(), retried);
        QCOMPARE(flow.phase(), phaseAfter);
        if (phaseAfter == Phase::Generating)
            QCOMPARE(flow.generationId(), QString("g7"));
        if (remember) {
            QCOMPARE(flow.generationRequest().referenceImageKeys, (QStringList{"r1", "r2", "r3"}));
            QCOMPARE(flow.generationRequest().petName, QString("Mi"));
        }
    }

    void requestValidity()
    {
        GenerationWorkflow flow;
        flow.rememberGenerationRequest("k", "cat", "  ", {"  "});
        QVERIFY(!flow.generationRequest().isValid());
        // A blank reference is trimmed to an empty string but still kept, and a blank pet name
        // makes the request invalid; an empty reference list is valid.
        QCOMPARE(flow.generationRequest().referenceImageKeys, QStringList{""});
        flow.rememberGenerationRequest("k", "cat", "Mi", {});
        QVERIFY(flow.generationRequest().isValid());
    }

    void avatarGenerationView()
    {
        const auto view = [](const char *json) {
            return AvatarGenerationView::fromJson(QJsonDocument::fromJson(json).object());
        };
        const AvatarGenerationView walk =
            view(R"({"action_tasks":{"walk_v1":{"status":" Completed "},"daily":{"action_type":"daily","status":"pending"},"n":3}})");
        QCOMPARE(walk.actionTasks.size(), 2);
        // A task status is trimmed and compared without regard to letter case, while the clip name
        // is matched case-sensitively, so base_2_r finds nothing.
        QCOMPARE(walk.animationGenerationStatus("Base_2_R"), ActionGenerationStatus::Completed);
        QCOMPARE(walk.animationGenerationStatus("Daily_2_sleep_in_bed"), ActionGenerationStatus::Pending);
        QCOMPARE(walk.actionTasks.at(0).toObject().value("batch_type").toString(), QString("daily"));
        QCOMPARE(walk.animationGenerationStatus("base_2_r"), ActionGenerationStatus::None);
        const AvatarGenerationView first = view(
            R"({"action_tasks":[{"action_type":"interact_toys","status":"failed"},{"action_type":"interact_toys","status":"completed"},{}]})");
        // When tasks come as a list, the first task of a type wins, so failed beats the completed
        // one after it, and the empty object is ignored.
        QCOMPARE(first.animationGenerationStatus("Interaction_2_handshake"), ActionGenerationStatus::Failed);
        const AvatarGenerationView ready = view(R"({"status":"Priority_Ready","videos":{"a":1},"result":{"videos":{"b":2}}})");
        // With overall status Priority_Ready, Connect_1 already counts as completed and Connect_6
        // as still generating; the videos come from result, not from the top level.
        QCOMPARE(ready.animationGenerationStatus("Connect_1"), ActionGenerationStatus::Completed);
        QCOMPARE(ready.animationGenerationStatus("Connect_6"), ActionGenerationStatus::Generating);
        QCOMPARE(ready.videos, QJsonObject({{"b", 2}}));
        QCOMPARE(view(R"({"status":"completed"})").animationGenerationStatus("Base_5"), ActionGenerationStatus::Completed);
        QCOMPARE(view(R"({"status":"odd"})").animationGenerationStatus("Base_5"), ActionGenerationStatus::None);
        // isTerminal compares the raw status exactly: completed is terminal, but Completed and a
        // space-prefixed failed are not.
        QVERIFY(view(R"({"status":"completed"})").isTerminal());
        QVERIFY(!view(R"({"status":"Completed"})").isTerminal());
        QVERIFY(!view(R"({"status":" failed"})").isTerminal());
    }
};

QTEST_GUILESS_MAIN(TestGenerationWorkflow)
#include "tst_generation_workflow.moc"
