/*
 * Adapts a PetActionLearningService to the SkillLearningPort interface: readiness signals are
 * forwarded, and canSend and learn are delegated, with a null service treated as never able to
 * send.
 */
#include <features/SkillLearningService.h>

#include <services/PetActionLearningService.h>

SkillLearningService::SkillLearningService(PetActionLearningService *service, QObject *parent)
    : SkillLearningPort(parent), m_service(service)
{
    if (service)
        connect(service, &PetActionLearningService::readinessChanged, this, &SkillLearningPort::readinessChanged);
}

bool SkillLearningService::canSend(const QString &userId) const
{
    return m_service && m_service->canSend(userId);
}

void SkillLearningService::learn(const QString &userId, const QString &petId, const QString &actionKey,
                                 const QString &source, std::function<void(const AppError &)> callback)
{
    // With no service the callback still runs at once with an Authentication error, so the caller
    // gets an answer here too.
    if (!m_service) {
        callback(AppError{AppError::Category::Authentication, 45001, QStringLiteral("登录状态未就绪"), false});
        return;
    }
    m_service->learn(userId, petId, actionKey, source, std::move(callback));
}
