/*
 * Tests a survey model that asks a newly registered user once to pick a source, keeps one JSON
 * record per user in a folder, and reports the answer through submissionReady and finished. Each
 * test gets a fresh temporary folder from init(). The record file is named by the hex SHA-256 of
 * the user string exactly as passed, blanks included, so a test calls keyOf() before readRecord()
 * to know which file to open. The checks cover who is asked, how the free text is limited, what a
 * submission carries and what the stored record holds.
 */
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <features/AcquisitionSurveyModel.h>

class AcquisitionSurveyTest : public QObject
{
    Q_OBJECT

private:
    // Reads the record of the user last passed to keyOf(); the model argument is not used. Returns
    // an empty object when the file is missing or is not a JSON object.
    QJsonObject readRecord(const AcquisitionSurveyModel &model)
    {
        Q_UNUSED(model);
        QFile file(m_dir->filePath(QStringLiteral("survey/") + m_lastKey + QStringLiteral(".json")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    // Sets m_lastKey as a side effect, so readRecord() and the permission check follow whichever
    // user was hashed last.
    QString keyOf(const QString &user)
    {
        m_lastKey = QString::fromLatin1(QCryptographicHash::hash(user.toUtf8(), QCryptographicHash::Sha256).toHex());
        return m_lastKey;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_lastKey;

private slots:
    // A new directory per test keeps records from one test from making a user look already asked
    // in the next.
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    void onlyNewUsersAreAskedOnce()
    {
        AcquisitionSurveyModel model(m_dir->filePath(QStringLiteral("survey")));
        // The false flag refuses the survey, and a user made only of blanks is refused even when
        // the flag is true.
        QVERIFY(!model.beginRegistration(QStringLiteral("u1"), false));
        QVERIFY(!model.beginRegistration(QStringLiteral("   "), true));
        QVERIFY(!model.active());
        QVERIFY(model.beginRegistration(QStringLiteral("u1"), true));
        QVERIFY(model.active());
        // Nothing is selected yet, so submitting is not possible right after the survey becomes
        // active.
        QVERIFY(!model.canSubmit());
        model.reportPresented();
        // Once presented, the same user is not asked again in this model, even before any answer.
        QVERIFY(!model.beginRegistration(QStringLiteral("u1"), true));

        // Even when the record could not be written, the same process does not ask again.
        AcquisitionSurveyModel unwritable(QStringLiteral("/proc/no-such-place/survey"));
        QVERIFY(unwritable.beginRegistration(QStringLiteral("u2"), true));
        unwritable.reportPresented();
        unwritable.skip();
        QVERIFY(!unwritable.beginRegistration(QStringLiteral("u2"), true));

        // A later process sees the record file.
        AcquisitionSurveyModel later(m_dir->filePath(QStringLiteral("survey")));
        QVERIFY(!later.beginRegistration(QStringLiteral("u1"), true));
    }

    void otherTextIsCutAtFiftyCodePoints()
    {
        AcquisitionSurveyModel model(m_dir->filePath(QStringLiteral("survey")));
        QVERIFY(model.beginRegistration(QStringLiteral("u1"), true));
        // Free text is ignored until "other" is the selected source, and an unknown source code
        // selects nothing.
        model.setOtherText(QStringLiteral("ignored"));
        QVERIFY(model.otherText().isEmpty());
        model.selectSource(QStringLiteral("unknown_code"));
        QVERIFY(model.selectedSource().isEmpty());
        model.selectSource(QStringLiteral("other"));
        QString emoji;
        // Each cat emoji is one code point but two UTF-16 units, so 60 of them are cut to 50 code
        // points, which is 100 QString units.
        for (int i = 0; i < 60; ++i)
            emoji += QString::fromUcs4(U"\U0001F431");
        model.setOtherText(emoji);
        QCOMPARE(model.otherText().size(), 100);
        QCOMPARE(model.otherText().toUcs4().size(), 50);
        QSignalSpy changed(&model, &AcquisitionSurveyModel::changed);
        // Selecting the source already selected emits no changed signal.
        model.selectSource(QStringLiteral("other"));
        QCOMPARE(changed.count(), 0);
        // Leaving "other" clears the free text.
        model.selectSource(QStringLiteral("douyin"));
        QVERIFY(model.otherText().isEmpty());
    }

    void submitWritesRecordAndFields()
    {
        AcquisitionSurveyModel model(m_dir->filePath(QStringLiteral("survey")));
        QSignalSpy ready(&model, &AcquisitionSurveyModel::submissionReady);
        QSignalSpy finished(&model, &AcquisitionSurveyModel::finished);
        // The user keeps its surrounding blanks: the submission carries " u1 " unchanged and the
        // record file is named by the hash of that untrimmed string.
        keyOf(QStringLiteral(" u1 "));
        QVERIFY(model.beginRegistration(QStringLiteral(" u1 "), true));
        model.reportPresented();
        model.selectSource(QStringLiteral("other"));
        // Text made only of blanks counts as empty: the submission omits source_other_text, while
        // the stored pending result keeps it as an empty string.
        model.setOtherText(QStringLiteral("   "));
        model.submit();
        QVERIFY(!model.active());
        QCOMPARE(ready.count(), 1);
        QCOMPARE(ready.first().at(0).toString(), QStringLiteral(" u1 "));
        const QJsonObject fields = ready.first().at(1).toJsonObject();
        QCOMPARE(fields.value("entry_source").toString(), QStringLiteral("registration_success"));
        QCOMPARE(fields.value("source_code").toString(), QStringLiteral("other"));
        QVERIFY(fields.contains("survey_shown_at"));
        QVERIFY(!fields.contains("source_other_text"));
        QCOMPARE(finished.count(), 1);

        const QJsonObject record = readRecord(model);
        // The stored status still reads "unanswered" after a submit; the outcome lives in
        // pending_result.
        QCOMPARE(record.value("survey_status").toString(), QStringLiteral("unanswered"));
        QCOMPARE(record.value("survey_version").toString(), QStringLiteral("v173_source_v2"));
        QVERIFY(record.value("survey_shown_at").toString().endsWith(QLatin1Char('Z')));
        const QJsonObject result = record.value("pending_result").toObject();
        QCOMPARE(result.value("outcome").toString(), QStringLiteral("submitted"));
        QCOMPARE(result.value("source_other_text").toString(), QString());
        QVERIFY(result.contains("source_other_text"));
        // The record's operation id and the submission's event id must be the same value.
        QCOMPARE(result.value("operation_id").toString(), fields.value("event_id").toString());
        // Only owner read and write bits are expected on the record file.
        QCOMPARE(QFile::permissions(m_dir->filePath(QStringLiteral("survey/") + m_lastKey + ".json")),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    }

    void skipUnseenWritesNoShownTime()
    {
        AcquisitionSurveyModel model(m_dir->filePath(QStringLiteral("survey")));
        QSignalSpy ready(&model, &AcquisitionSurveyModel::submissionReady);
        QSignalSpy finished(&model, &AcquisitionSurveyModel::finished);
        keyOf(QStringLiteral("u3"));
        // dismiss() comes without reportPresented(), so the survey was never shown.
        QVERIFY(model.beginRegistration(QStringLiteral("u3"), true));
        model.dismiss();
        QCOMPARE(ready.count(), 0);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).value<AcquisitionSurveyModel::Outcome>(),
                 AcquisitionSurveyModel::Outcome::Dismissed);
        const QJsonObject record = readRecord(model);
        QVERIFY(!record.contains("survey_shown_at"));
        // keys() returns the names sorted, so the list must be given in alphabetical order and
        // shows that exactly these three fields are stored.
        QCOMPARE(record.value("pending_result").toObject().keys(),
                 (QStringList{"client_recorded_at", "operation_id", "outcome"}));
    }
};

// Runs with a QCoreApplication; the model needs no GUI.
QTEST_GUILESS_MAIN(AcquisitionSurveyTest)
#include "tst_acquisition_survey.moc"
