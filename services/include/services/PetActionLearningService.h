#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

#include <foundation/AppError.h>

#include <foundation/SessionModel.h>

class ApiClient;

// Reports to the backend that a pet learned an action ("training" or "daily"), only for the
// signed-in owner under that session's token, and accepts only a reply that confirms exactly
// that pet and action as learned. The caller keeps its own pending records and retries when
// readinessChanged fires.
class PetActionLearningService : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(const AppError &error)>;

    PetActionLearningService(ApiClient *apiClient, SessionModel *session, QObject *parent = nullptr);

    // userId is signed in and the client carries that session's access token.
    bool canSend(const QString &userId) const;
    // The callback runs once: at once for the not-ready and invalid-parameter errors, later for a
    // reply; never when the user changed meanwhile or the service is gone.
    void learn(const QString &userId, const QString &petId, const QString &actionKey, const QString &source,
               Callback callback);

signals:
    void readinessChanged();

private:
    ApiClient *m_apiClient = nullptr;
    QPointer<SessionModel> m_session; // followed until it is destroyed
};
