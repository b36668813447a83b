#pragma once

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

// The one-time question to a newly registered user about where they found the program. One
// owner-only record file per user (named by the SHA-256 of the user id) makes sure nobody is
// asked twice. Published as AppController.acquisitionSurvey.
class AcquisitionSurveyModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(QString selectedSource READ selectedSource NOTIFY changed)
    Q_PROPERTY(QString otherText READ otherText NOTIFY changed)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)

public:
    enum class Outcome {
        Submitted = 0,
        Skipped = 1,
        Dismissed = 2,
    };
    Q_ENUM(Outcome)

    static constexpr int MaxOtherTextCodePoints = 50;
    static const QSet<QString> &sourceCodes();

    explicit AcquisitionSurveyModel(const QString &directory, QObject *parent = nullptr);

    bool active() const { return m_active; }
    QString selectedSource() const { return m_selectedSource; }
    QString otherText() const { return m_otherText; }
    bool canSubmit() const { return m_active && !m_selectedSource.isEmpty(); }

    bool beginRegistration(const QString &userId, bool newUser);
    void reset();
    QString recordPath() const;

    Q_INVOKABLE void selectSource(const QString &code);
    Q_INVOKABLE void setOtherText(const QString &text);
    Q_INVOKABLE void reportPresented();
    Q_INVOKABLE void submit();
    Q_INVOKABLE void skip();
    Q_INVOKABLE void dismiss();

signals:
    void changed();
    void submissionReady(const QString &userId, const QJsonObject &fields);
    void finished(AcquisitionSurveyModel::Outcome outcome);

private:
    bool persist();
    void finish(Outcome outcome);

    QString m_directory;
    QString m_recordKey;
    QString m_selectedSource;
    QString m_otherText;
    QJsonObject m_record;
    QSet<QString> m_presentedKeys;
    bool m_active = false;
};
