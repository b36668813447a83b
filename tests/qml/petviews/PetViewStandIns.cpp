/*
 * Implements recording and answering. Each invokable action appends a name-and-arguments entry to
 * the call log of PetViewCalls. Actions that return a value hand back an answer held in a property
 * a test can set, or a fixed value. A few actions also change state the views read and emit
 * changed, so bound QML updates.
 */
#include "PetViewStandIns.h"

// Emits callsChanged so that bindings on calls see the empty list.
void PetViewCalls::clearCalls()
{
    m_calls.clear();
    emit callsChanged();
}

// Scans the whole log; a name never recorded gives 0.
int PetViewCalls::count(const QString &name) const
{
    int n = 0;
    for (const QVariant &call : m_calls)
        n += call.toMap().value(QStringLiteral("name")).toString() == name ? 1 : 0;
    return n;
}

// Walks from the newest entry, so the last call with this name wins. Returns an empty list when
// there is no such call, and also when that call had no arguments.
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
    // The map keys "name" and "args" are the shape that calls exposes to QML and that count and
    // lastArgs read back.
    m_calls.append(QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("args"), args}});
    emit callsChanged();
}

bool PetAppControllerStandIn::startPetRecognition(const QUrl &image, const QVariantList &references)
{
    record(QStringLiteral("startPetRecognition"), {image, references});
    // Comes from recognitionAnswer, which is true unless a test changes it.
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
    // Returns true whatever the state.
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
    // Both properties go back to 0, then one changed signal notifies both.
    m_phase = 0;
    m_failureKind = 0;
    emit changed();
}

void PetAppControllerStandIn::createPetShare(const QString &petId, const QString &name, const QString &source)
{
    record(QStringLiteral("createPetShare"), {petId, name, source});
}

void PetAppControllerStandIn::recordPetSharePopupView()
{
    record(QStringLiteral("recordPetSharePopupView"));
}

bool PetAppControllerStandIn::copyPetShareContent(const QString &text, const QVariant &image)
{
    record(QStringLiteral("copyPetShareContent"), {text, image});
    return m_copyAnswer;
}

void PetAppControllerStandIn::setPetShareDialogOpen(bool open)
{
    record(QStringLiteral("setPetShareDialogOpen"), {open});
}

void PetAppControllerStandIn::savePetProfile(const QString &name, qint64 birthday, const QString &gender,
                                             const QString &personality, const QString &ownerCall)
{
    record(QStringLiteral("savePetProfile"), {name, birthday, gender, personality, ownerCall});
}

QString PetAppControllerStandIn::displayGender(const QString &gender) const
{
    // Case and surrounding spaces are ignored for the two known values. Anything else comes back
    // only trimmed, so " Cat " gives "Cat".
    const QString lower = gender.trimmed().toLower();
    if (lower == QLatin1String("male"))
        return QStringLiteral("弟弟");
    if (lower == QLatin1String("female"))
        return QStringLiteral("妹妹");
    return gender.trimmed();
}

void PetAppControllerStandIn::openSkills()
{
    record(QStringLiteral("openSkills"));
}

QString UpdateStandIn::displayPersonality(const QString &code) const
{
    // Compares the trimmed code with each option's "code" key and returns that option's "name". An
    // unmatched code, or an empty option list, returns the trimmed code.
    for (const QVariant &option : m_personalities) {
        const QVariantMap map = option.toMap();
        if (map.value(QStringLiteral("code")).toString() == code.trimmed())
            return map.value(QStringLiteral("name")).toString();
    }
    return code.trimmed();
}

void UpdateStandIn::showUpdateReminder()
{
    record(QStringLiteral("showUpdateReminder"));
    // Sets the flag the reminder reads before notifying, so bindings see the new value.
    m_reminderVisible = true;
    emit changed();
}

void UpdateStandIn::dismissUpdateReminder()
{
    record(QStringLiteral("dismissUpdateReminder"));
    m_reminderVisible = false;
    emit changed();
}

bool UpdateStandIn::installOnNextLaunch()
{
    record(QStringLiteral("installOnNextLaunch"));
    return true;
}

bool UpdateStandIn::downloadAndInstall()
{
    record(QStringLiteral("downloadAndInstall"));
    // Reports failure, unlike installOnNextLaunch.
    return false;
}
