#include "AppControllerStandIn.h"

#include <media/PetMediaController.h>
#include <media/VideoFrameDelivery.h>

#include <QVariantMap>
#include <QVideoSink>

// Scans the whole log, so the cost grows until clearCalls. Example: after start, cancel("close"),
// start, count("start") is 2 and count("stop") is 0.
int CallRecorder::count(const QString &name) const
{
    int n = 0;
    for (const QVariant &call : m_calls) {
        if (call.toMap().value(QStringLiteral("name")).toString() == name)
            ++n;
    }
    return n;
}

// Each match adds its whole argument list as one element, in call order. After cancel("close")
// then cancel("timeout"), the result is [["close"], ["timeout"]]. A name that was never called
// gives an empty list.
QVariantList CallRecorder::argsOf(const QString &name) const
{
    QVariantList out;
    for (const QVariant &call : m_calls) {
        const QVariantMap map = call.toMap();
        if (map.value(QStringLiteral("name")).toString() == name)
            out.append(QVariant(map.value(QStringLiteral("args")).toList()));
    }
    return out;
}

// Lists every call name in order, repeats included, so a test can check sequence, e.g. ["start",
// "cancel", "start"].
QStringList CallRecorder::names() const
{
    QStringList out;
    for (const QVariant &call : m_calls)
        out.append(call.toMap().value(QStringLiteral("name")).toString());
    return out;
}

// The entry is appended before either signal, so handlers of callsChanged and called both find it
// in calls already.
void CallRecorder::record(const QString &name, const QVariantList &args)
{
    m_calls.append(QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("args"), args}});
    emit callsChanged();
    emit called(name, args);
}

// The call is logged first. Clearing restoringDesktop emits changed only if the flag was true.
void HomeSleepStandIn::completeDesktopRestore()
{
    record(QStringLiteral("completeDesktopRestore"));
    setRestoringDesktop(false);
}

// secondsRemaining starts at 30 instead of the zero the property macro would give. Every other
// property is value-initialised.
WellnessStandIn::WellnessStandIn(QObject *parent)
    : CallRecorder(parent)
    , m_secondsRemaining(30)
{
}

void WellnessStandIn::start()
{
    record(QStringLiteral("start"));
}

void WellnessStandIn::cancel(const QString &reason)
{
    record(QStringLiteral("cancel"), {reason});
}

void WellnessStandIn::invitationPresented()
{
    record(QStringLiteral("invitationPresented"));
}

// Every call is logged, even a repeat of the same sink, but changed fires only when the sink
// differs.
void WellnessStandIn::attachSink(QObject *sink)
{
    record(QStringLiteral("attachSink"), {QVariant::fromValue(sink)});
    if (m_sink != sink) {
        m_sink = sink;
        emit changed();
    }
}

// Logged even when restoringDesktop is already false, and in that case no changed signal follows.
void WellnessStandIn::completeDesktopRestore()
{
    record(QStringLiteral("completeDesktopRestore"));
    setRestoringDesktop(false);
}

// The three sub-controllers are children of this object, so Qt deletes them with it.
// petPresentationReady starts true, unlike the other macro properties.
AppControllerStandIn::AppControllerStandIn(QObject *parent)
    : CallRecorder(parent)
    , m_petPresentationReady(true)
    , m_wellness(new WellnessStandIn(this))
    , m_homeSleep(new HomeSleepStandIn(this))
    , m_skills(new SkillControllerStandIn(this))
{
    // Default list that desktopSkillAvailable checks. A test can replace it through
    // availableDesktopSkills.
    m_availableDesktopSkills = {QStringLiteral("sit"), QStringLiteral("stand"), QStringLiteral("hands"),
                                QStringLiteral("away")};
}

// Releases the deliveries while the frame maps and counter their callbacks write still exist.
// Members are destroyed in reverse order, so m_latestFrame and m_latestFrames would otherwise go
// before m_deliveries.
AppControllerStandIn::~AppControllerStandIn()
{
    m_deliveries.clear();
}

// qobject_cast yields null for anything that is not a PetMediaController, and attachPetVideoSink
// then stops after logging. A second call for the same actor replaces the entry.
void AppControllerStandIn::registerActorMedia(const QString &actorId, QObject *media)
{
    m_media.insert(actorId, qobject_cast<PetMediaController *>(media));
}

void AppControllerStandIn::setToyInvitation(QObject *invitation)
{
    if (m_toyInvitation == invitation)
        return;
    m_toyInvitation = invitation;
    emit toyInvitationChanged();
}

// The value starts at -1.0. A write that compares fuzzily equal is dropped without a signal.
void AppControllerStandIn::setExternalWindowInteractionHeight(double height)
{
    if (qFuzzyCompare(m_interactionHeight, height))
        return;
    m_interactionHeight = height;
    emit externalWindowFollowChanged();
}

// The sink and generation are stored, logged and announced before any check, so a test sees the
// attach even when no frames will flow.
void AppControllerStandIn::attachPetVideoSink(const QString &actorId, QObject *videoSink, qulonglong generation,
                                              const QVideoFrame &shownFrame)
{
    m_attachedSink = videoSink;
    m_attachedGeneration = generation;
    record(QStringLiteral("attachPetVideoSink"),
           {actorId, QVariant::fromValue(videoSink), generation, shownFrame.isValid()});
    emit sinkAttached();

    // As the program does: the media must accept the generation, then one latest-frame delivery per
    // actor reports each frame while the generation and the presentation reset are unchanged.
    PetMediaController *media = m_media.value(actorId);
    auto *sink = qobject_cast<QVideoSink *>(videoSink);
    // If the media is missing or refuses the generation, the actor's earlier delivery stays in
    // place.
    if (!media || !media->beginFrameGeneration(generation))
        return;
    // The old delivery goes once the generation is accepted, even if the new object turns out not
    // to be a QVideoSink.
    m_deliveries.remove(actorId);
    if (!sink)
        return;
    // Example: attached with generation 3 while the reset count reads 0, a frame is taken only
    // while the media still reports 3 and 0.
    const quint64 resetGeneration = media->presentationResetGeneration();
    QPointer<PetMediaController> guardedMedia = media;
    // Invalid frames still reach noteVideoFrame but change nothing here. A valid frame updates the
    // per-actor and overall latest frame and adds one to deliveredFrames.
    auto onFrame = [this, actorId, guardedMedia, generation, resetGeneration](const QVideoFrame &frame) {
        if (!guardedMedia || guardedMedia->frameGeneration() != generation
            || guardedMedia->presentationResetGeneration() != resetGeneration)
            return;
        guardedMedia->noteVideoFrame(frame.isValid(), generation);
        if (frame.isValid()) {
            m_latestFrames.insert(actorId, frame);
            m_latestFrame = frame;
            ++m_deliveredFrames;
            emit frameDelivered();
        }
    };
    // This map holds the actor's only delivery until it is replaced or cleared.
    m_deliveries.insert(actorId, std::make_shared<VideoFrameDelivery>(this, sink, onFrame));
    // A frame already on screen goes through the same filter at once, so it counts without waiting
    // for the sink.
    if (shownFrame.isValid())
        onFrame(shownFrame);
}

bool AppControllerStandIn::registerActorWindows(const QString &actorId, QObject *petWindow, QObject *bubbleWindow)
{
    record(QStringLiteral("registerActorWindows"),
           {actorId, QVariant::fromValue(petWindow), QVariant::fromValue(bubbleWindow)});
    return m_registerWindowsAnswer;
}

void AppControllerStandIn::unregisterActorWindows(const QString &actorId)
{
    record(QStringLiteral("unregisterActorWindows"), {actorId});
}

// Logged before the comparison, so repeated equal values show in calls but emit no signal.
void AppControllerStandIn::setPetPointerCaptured(bool captured)
{
    record(QStringLiteral("setPetPointerCaptured"), {captured});
    if (m_petPointerCaptured == captured)
        return;
    m_petPointerCaptured = captured;
    emit petPointerCapturedChanged();
}

void AppControllerStandIn::setDesktopSkillMenuOpen(bool open)
{
    record(QStringLiteral("setDesktopSkillMenuOpen"), {open});
    if (m_desktopSkillMenuOpen == open)
        return;
    m_desktopSkillMenuOpen = open;
    emit desktopSkillMenuChanged();
}

// With the defaults, "sit" gives true and "dance" gives false. This query is not logged.
bool AppControllerStandIn::desktopSkillAvailable(const QString &skillId)
{
    return m_availableDesktopSkills.contains(skillId);
}

// Answers true for any id, whether or not desktopSkillAvailable would.
bool AppControllerStandIn::requestDesktopMenuSkill(const QString &skillId)
{
    record(QStringLiteral("requestDesktopMenuSkill"), {skillId});
    return true;
}

bool AppControllerStandIn::requestDesktopSkill(const QString &skillId)
{
    record(QStringLiteral("requestDesktopSkill"), {skillId});
    return true;
}

void AppControllerStandIn::requestWellnessPanel()
{
    record(QStringLiteral("requestWellnessPanel"));
}

// Returns followPreparedAnswer, so a test chooses whether the view sees the preparation accepted.
bool AppControllerStandIn::reportExternalWindowFollowPrepared(qulonglong requestId, qulonglong generation)
{
    record(QStringLiteral("reportExternalWindowFollowPrepared"), {requestId, generation});
    return m_followPreparedAnswer;
}

void AppControllerStandIn::reportExternalWindowPreparationFailed(qulonglong requestId)
{
    record(QStringLiteral("reportExternalWindowPreparationFailed"), {requestId});
}

// The answer comes from prepareFrameAnswer, which is true unless a test changes it.
bool AppControllerStandIn::prepareExternalWindowFrame(qulonglong generation)
{
    record(QStringLiteral("prepareExternalWindowFrame"), {generation});
    return m_prepareFrameAnswer;
}

void AppControllerStandIn::reportExternalWindowFollowPresented(qulonglong generation)
{
    record(QStringLiteral("reportExternalWindowFollowPresented"), {generation});
}

void AppControllerStandIn::reportExternalWindowSequencePresented(qulonglong generation)
{
    record(QStringLiteral("reportExternalWindowSequencePresented"), {generation});
}

void AppControllerStandIn::reportExternalWindowSequenceBoundary(qulonglong generation)
{
    record(QStringLiteral("reportExternalWindowSequenceBoundary"), {generation});
}

void AppControllerStandIn::reportExternalWindowResponseEnded(qulonglong generation)
{
    record(QStringLiteral("reportExternalWindowResponseEnded"), {generation});
}

void AppControllerStandIn::requestExternalWindowResponse(qulonglong generation)
{
    record(QStringLiteral("requestExternalWindowResponse"), {generation});
}

void AppControllerStandIn::reportExternalWindowPlaybackFailure()
{
    record(QStringLiteral("reportExternalWindowPlaybackFailure"));
}
