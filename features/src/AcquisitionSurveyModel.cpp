/*
 * Runs a one-time survey asking a newly registered user which source brought them.
 * beginRegistration opens a JSON record keyed by the SHA-256 of the user id, unless that key was
 * presented earlier in this run or its file already exists. selectSource and setOtherText hold the
 * answer, reportPresented stamps when the survey was shown, and submit, skip or dismiss end it
 * through finish. finish stores a pending_result in the record file and, for a submission, emits
 * submissionReady with event fields before finished.
 */
#include <features/AcquisitionSurveyModel.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>

#include <foundation/DataRootPaths.h>
#include <foundation/SafeFiles.h>

namespace {

const QString SurveyVersion = QStringLiteral("v173_source_v2");
const QString OtherCode = QStringLiteral("other");

QString utcNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Counts a surrogate pair as one code point, so the cut never splits one. For "a", a two-unit
// emoji and "b" with count 2, end becomes 1 + 2 = 3 and the left three units are returned.
QString firstCodePoints(const QString &text, int count)
{
    int taken = 0;
    qsizetype end = 0;
    while (end < text.size() && taken < count) {
        end += (text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate()) ? 2 : 1;
        ++taken;
    }
    return text.left(end);
}

} // namespace

const QSet<QString> &AcquisitionSurveyModel::sourceCodes()
{
    static const QSet<QString> codes{
        QStringLiteral("physical_package_card"), QStringLiteral("friend_colleague"), QStringLiteral("xiaohongshu"),
        QStringLiteral("douyin"), QStringLiteral("bilibili"), QStringLiteral("search"),
        QStringLiteral("community"), OtherCode, QStringLiteral("dont_remember"),
    };
    return codes;
}

AcquisitionSurveyModel::AcquisitionSurveyModel(const QString &directory, QObject *parent)
    : QObject(parent)
    , m_directory(directory)
{
}

QString AcquisitionSurveyModel::recordPath() const
{
    // With the key cleared by reset this names a bare ".json". The callers that write here run
    // only while the model is active, which is after the key is set.
    return QDir(m_directory).filePath(m_recordKey + QStringLiteral(".json"));
}

void AcquisitionSurveyModel::reset()
{
    // m_presentedKeys is kept, so keys presented earlier in this run still block
    // beginRegistration.
    m_active = false;
    m_recordKey.clear();
    m_selectedSource.clear();
    m_otherText.clear();
    m_record = QJsonObject();
    emit changed();
}

bool AcquisitionSurveyModel::beginRegistration(const QString &userId, bool newUser)
{
    reset();
    if (!newUser || userId.trimmed().isEmpty())
        return false;
    // Only the emptiness test trims, so "a" and " a" hash to different keys.
    m_recordKey =
        QString::fromLatin1(QCryptographicHash::hash(userId.toUtf8(), QCryptographicHash::Sha256).toHex());
    if (m_presentedKeys.contains(m_recordKey) || QFileInfo::exists(recordPath()))
        return false;
    m_record = QJsonObject{
        {QStringLiteral("uid"), userId},
        {QStringLiteral("survey_version"), SurveyVersion},
        {QStringLiteral("survey_status"), QStringLiteral("unanswered")},
    };
    m_active = true;
    emit changed();
    return true;
}

void AcquisitionSurveyModel::selectSource(const QString &code)
{
    // Unknown codes and a repeat of the current code change nothing. A new code drops any earlier
    // other text.
    if (!m_active || !sourceCodes().contains(code) || code == m_selectedSource)
        return;
    m_selectedSource = code;
    m_otherText.clear();
    emit changed();
}

void AcquisitionSurveyModel::setOtherText(const QString &text)
{
    if (!m_active || m_selectedSource != OtherCode)
        return;
    const QString cut = firstCodePoints(text, MaxOtherTextCodePoints);
    if (cut == m_otherText)
        return;
    m_otherText = cut;
    emit changed();
}

void AcquisitionSurveyModel::reportPresented()
{
    // Stamps only once per record and also marks the key as presented, so a new beginRegistration
    // for this user is refused for the rest of this run.
    if (!m_active || m_record.contains(QStringLiteral("survey_shown_at")))
        return;
    m_record.insert(QStringLiteral("survey_shown_at"), utcNow());
    m_presentedKeys.insert(m_recordKey);
    persist();
}

bool AcquisitionSurveyModel::persist()
{
    if (!pawsel::makeDataFolder(m_directory))
        return false;
    return pawsel::writeFileAtomically(recordPath(), QJsonDocument(m_record).toJson(QJsonDocument::Compact),
                                       nullptr, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void AcquisitionSurveyModel::finish(Outcome outcome)
{
    if (!m_active)
        return;
    m_active = false;
    // The key is marked presented before writing, so the in-run block holds even when persist
    // fails.
    m_presentedKeys.insert(m_recordKey);

    // Indexed by int(outcome), which relies on Outcome counting 0, 1, 2 in this order.
    static const char *const names[] = {"submitted", "skipped", "dismissed"};
    QJsonObject result{
        {QStringLiteral("outcome"), QLatin1String(names[int(outcome)])},
        {QStringLiteral("client_recorded_at"), utcNow()},
        {QStringLiteral("operation_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
    };
    // A submitted "other" answer made only of spaces stores an empty source_other_text in the
    // record but leaves it out of the event fields.
    const QString otherTrimmed = m_otherText.trimmed();
    if (outcome == Outcome::Submitted) {
        result.insert(QStringLiteral("source_code"), m_selectedSource);
        if (m_selectedSource == OtherCode)
            result.insert(QStringLiteral("source_other_text"), otherTrimmed);
    }
    m_record.insert(QStringLiteral("pending_result"), result);
    persist();

    QJsonObject fields;
    if (outcome == Outcome::Submitted) {
        fields.insert(QStringLiteral("event_id"), result.value(QStringLiteral("operation_id")));
        fields.insert(QStringLiteral("survey_version"), m_record.value(QStringLiteral("survey_version")));
        fields.insert(QStringLiteral("entry_source"), QStringLiteral("registration_success"));
        fields.insert(QStringLiteral("source_code"), result.value(QStringLiteral("source_code")));
        fields.insert(QStringLiteral("client_recorded_at"), result.value(QStringLiteral("client_recorded_at")));
        if (m_record.contains(QStringLiteral("survey_shown_at")))
            fields.insert(QStringLiteral("survey_shown_at"), m_record.value(QStringLiteral("survey_shown_at")));
        if (m_selectedSource == OtherCode && !otherTrimmed.isEmpty())
            fields.insert(QStringLiteral("source_other_text"), otherTrimmed);
    }
    m_selectedSource.clear();
    m_otherText.clear();
    emit changed();
    // Signals follow the write: changed, then submissionReady for submissions, then finished.
    if (outcome == Outcome::Submitted)
        emit submissionReady(m_record.value(QStringLiteral("uid")).toString(), fields);
    emit finished(outcome);
}

void AcquisitionSurveyModel::submit()
{
    // Submitting needs a selected source. skip and dismiss need only an active survey, which
    // finish checks.
    if (m_active && !m_selectedSource.isEmpty())
        finish(Outcome::Submitted);
}

void AcquisitionSurveyModel::skip()
{
    finish(Outcome::Skipped);
}

void AcquisitionSurveyModel::dismiss()
{
    finish(Outcome::Dismissed);
}
