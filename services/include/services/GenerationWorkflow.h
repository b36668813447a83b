#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <foundation/AppError.h>

// The phases of turning a photo into a generated pet as the user sees them. Holds no network
// logic: the application controller moves it from phase to phase, the views read it. It also
// remembers the request that started the last generation so a failed one can be restarted.
class GenerationWorkflow : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(QString generationId READ generationId NOTIFY changed)
    Q_PROPERTY(QStringList outputPaths READ outputPaths NOTIFY changed)
    Q_PROPERTY(bool priorityReady READ priorityReady NOTIFY changed)
    Q_PROPERTY(AppError error READ error NOTIFY changed)
    Q_PROPERTY(FailureKind failureKind READ failureKind NOTIFY changed)
    Q_PROPERTY(RetryAction retryAction READ retryAction NOTIFY changed)

public:
    enum class Phase { Idle = 0, Recognizing = 1, Uploading = 2, Recognized = 3, Generating = 4, Completed = 5, Failed = 6 };
    Q_ENUM(Phase)
    enum class FailureKind { None = 0, RecognitionUnsupported = 1, RecognitionUnknown = 2, Generation = 3 };
    Q_ENUM(FailureKind)
    enum class RetryAction { None = 0, RestartGeneration = 1, ResumePolling = 2 };
    Q_ENUM(RetryAction)

    struct GenerationRequest
    {
        QString imageKey;
        QString species;
        QString petName;
        QStringList referenceImageKeys;
        // Image key, species and pet name non-empty after trimming.
        bool isValid() const;
    };

    explicit GenerationWorkflow(QObject *parent = nullptr);

    Phase phase() const { return m_phase; }
    QString generationId() const { return m_generationId; }
    QStringList outputPaths() const { return m_outputPaths; }
    bool priorityReady() const { return m_priorityReady; }
    AppError error() const { return m_error; }
    FailureKind failureKind() const { return m_failureKind; }
    RetryAction retryAction() const { return m_retryAction; }

    Q_INVOKABLE void beginRecognition();
    Q_INVOKABLE void beginUpload();
    Q_INVOKABLE void recognitionComplete();
    Q_INVOKABLE void beginGeneration(const QString &generationId);
    Q_INVOKABLE void markPriorityReady(const QStringList &outputPaths);
    Q_INVOKABLE void complete(const QStringList &outputPaths);
    Q_INVOKABLE void reset();

    void fail(const AppError &error, FailureKind kind, RetryAction retry);
    // Prepares the retry the last failure allows; false when there is none.
    bool prepareRetry();
    void rememberGenerationRequest(const QString &imageKey, const QString &species, const QString &petName,
                                   const QStringList &referenceImageKeys);
    GenerationRequest generationRequest() const { return m_request; }

signals:
    void changed();

private:
    void clearFailure();

    Phase m_phase = Phase::Idle;
    QString m_generationId;
    QStringList m_outputPaths;
    bool m_priorityReady = false;
    AppError m_error;
    FailureKind m_failureKind = FailureKind::None;
    RetryAction m_retryAction = RetryAction::None;
    GenerationRequest m_request;
};
