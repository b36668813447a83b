#include "PetViewStandIns.h"

void PetViewCalls::clearCalls()
{
    m_calls.clear();
    emit callsChanged();
}

int PetViewCalls::count(const QString &name) const
{
    int n = 0;
    for (const QVariant &call : m_calls)
        n += call.toMap().value(QStringLiteral("name")).toString() == name ? 1 : 0;
    return n;
}

QVariantList PetViewCalls::lastArgs(const QString &name) const
{
    for (auto it = m_calls.crbegin(); it != m_calls.crend(); ++it) {
        const QVariantMap call = it->toMap();
        if (call.value(QStringLiteral("name")).toString() == name)
            return call.value(QStringLiteral("args")).toList();
    }
    return {};
}

void PetViewCalls::record(const QString &name, const QVariantList &args)
{
    m_calls.append(QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("args"), args}});
    emit callsChanged();
}

bool PetAppControllerStandIn::startPetRecognition(const QUrl &image, const QVariantList &references)
{
    record(QStringLiteral("startPetRecognition"), {image, references});
    return m_recognitionAnswer;
}

bool PetAppControllerStandIn::confirmPetGeneration(const QString &name)
{
    record(QStringLiteral("confirmPetGeneration"), {name});
    return m_confirmAnswer;
}

bool PetAppControllerStandIn::retryPetGeneration()
{
    record(QStringLiteral("retryPetGeneration"));
    return true;
}

void PetAppControllerStandIn::recordPetShareEntryView(const QString &petId, const QString &source)
{
    record(QStringLiteral("recordPetShareEntryView"), {petId, source});
}

void PetAppControllerStandIn::openExternalUrl(const QUrl &url)
{
    record(QStringLiteral("openExternalUrl"), {url});
}

void PetAppControllerStandIn::selectPet(const QString &petId)
{
    record(QStringLiteral("selectPet"), {petId});
}

void PetAppControllerStandIn::retryPetResourceSync()
{
    record(QStringLiteral("retryPetResourceSync"));
}

void PetAppControllerStandIn::openCurrentPetGeneration()
{
    record(QStringLiteral("openCurrentPetGeneration"));
}

void PetAppControllerStandIn::showPetCreationLimit()
{
    record(QStringLiteral("showPetCreationLimit"));
}

void GenerationStandIn::reset()
{
    record(QStringLiteral("reset"));
    m_phase = 0;
    m_failureKind = 0;
    emit changed();
}
