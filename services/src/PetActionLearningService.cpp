/*
 * Asks the backend to record that a pet learned an action, but only on behalf of the signed-in
 * user. readinessChanged is forwarded whenever the client's access token or the session changes,
 * because canSend depends on both. learn checks readiness and arguments synchronously, posts the
 * action key and source, and reports through the callback. The callback receives an empty AppError
 * only when the reply echoes the same pet id and action key and has learned set to the boolean
 * true.
 */
#include <services/PetActionLearningService.h>

#include <QJsonObject>
#include <QPointer>

#include <foundation/SessionModel.h>
#include <services/ApiClient.h>

PetActionLearningService::PetActionLearningService(ApiClient *apiClient, SessionModel *session, QObject *parent)
    : QObject(parent), m_apiClient(apiClient), m_session(session)
{
    connect(m_apiClient, &ApiClient::accessTokenChanged, this, &PetActionLearningService::readinessChanged);
    connect(m_session, &SessionModel::sessionChanged, this, &PetActionLearningService::readinessChanged);
}

bool PetActionLearningService::canSend(const QString &userId) const
{
    // Ready only when the session is signed in as exactly this user and the client holds that
    // session's current token, so a token left over from another session blocks sending.
    return !userId.isEmpty() && m_session && m_session->signedIn() && m_session->userId() == userId
           && m_apiClient->accessToken() == m_session->accessToken();
}

void PetActionLearningService::learn(const QString &userId, const QString &petId, const QString &actionKey,
                                     const QString &source, Callback callback)
{
    if (!canSend(userId)) {
        callback(AppError{AppError::Category::Authentication, 45001, QStringLiteral("登录状态未就绪"), false});
        return;
    }
    // The source must be exactly training or daily. These errors, like the readiness error above,
    // reach the callback before learn returns.
    if (petId.isEmpty() || actionKey.isEmpty()
        || (source != QLatin1String("training") && source != QLatin1String("daily"))) {
        callback(AppError{AppError::Category::Backend, 44003, QStringLiteral("学习参数无效"), false});
        return;
    }
    // The pet id is percent-encoded as a path segment (blanks included: it is sent as given).
    const QString path = QStringLiteral("/api/v1/pets/")
                         + QString::fromLatin1(petId.toUtf8().toPercentEncoding()) + QStringLiteral("/actions/learn");
    const QJsonObject body{{QStringLiteral("action_key"), actionKey}, {QStringLiteral("source"), source}};
    m_apiClient->postJsonAuthenticated(
        path, body,
        [self = QPointer(this), userId, petId, actionKey, callback = std::move(callback)](const QJsonValue &data,
                                                                                         const AppError &error) {
            // A reply that arrives after the service is gone, or after the session has switched
            // user, is dropped without calling the callback.
            if (!self || !self->m_session || self->m_session->userId() != userId)
                return;
            if (error.category != AppError::Category::None) {
                callback(error);
                return;
            }
            const QJsonObject reply = data.toObject();
            // learned must be a real JSON boolean; a string or a number fails the check even when
            // it looks true.
            const bool confirmed = reply.value(QLatin1String("pet_id")).toString() == petId
                                   && reply.value(QLatin1String("action_key")).toString() == actionKey
                                   && reply.value(QLatin1String("learned")).isBool()
                                   && reply.value(QLatin1String("learned")).toBool();
            callback(confirmed ? AppError{}
                               : AppError{AppError::Category::Protocol, 0, QStringLiteral("学习响应无效"), true});
        });
}
