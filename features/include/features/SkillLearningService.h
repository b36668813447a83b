#pragma once

#include <features/SkillController.h>

#include <QPointer>

class PetActionLearningService;

// The skill page's learning port on the backend client's action learning service. The service may
// go away first: the port then reports that nothing can be sent.
class SkillLearningService final : public SkillLearningPort
{
    Q_OBJECT

public:
    explicit SkillLearningService(PetActionLearningService *service, QObject *parent = nullptr);

    bool canSend(const QString &userId) const override;
    void learn(const QString &userId, const QString &petId, const QString &actionKey, const QString &source,
               std::function<void(const AppError &)> callback) override;

private:
    QPointer<PetActionLearningService> m_service;
};
