#pragma once

// Shared fixtures of the behaviour engine tests.

#include <domain/PetV5Behavior.h>

#include <QStringList>

#include <memory>

namespace petbehaviortest {

// The clips of the built-in graph's states.
inline QStringList builtInClips()
{
    return {"Base_1",    "Standby_2", "Interaction_3_approach", "Connect_1", "Standby_1",
            "Connect_2", "Standby_3", "Connect_8",              "Base_3",    "Base_4",
            "Base_5",    "Connect_3", "Connect_6",              "Connect_7", "mouse_follow",
            "Pick_up_2", "Pick_up_3", "Connect_5_R",            "Base_2_R",  "Connect_4_R"};
}

// A complete package: the graph's clips plus the skill and toy clips.
inline QStringList packageClips()
{
    return builtInClips() + QStringList{"Interaction_2_handshake", "Health_1_exit", "Interaction_1_catch_frisbee",
                                        "Interaction_1_wave_paw"};
}

// An engine resting in the stable state of a posture.
inline std::unique_ptr<PetV5Behavior> engineAt(PetV5Behavior::Posture posture,
                                               PetV5Behavior::PetType pet = PetV5Behavior::PetType::Dog,
                                               PetV5Behavior::LoopType loop = PetV5Behavior::LoopType::DefaultFull,
                                               const QStringList &clips = packageClips())
{
    auto e = std::make_unique<PetV5Behavior>();
    e->setPetType(pet);
    e->setLoopType(loop, false);
    e->activateSession(clips, false);
    e->startAtPosture(posture);
    return e;
}

// Plays clip ends until the pet rests; returns every clip shown from now on.
inline QStringList playToRest(PetV5Behavior &e)
{
    QStringList shown{e.clipName()};
    for (int guard = 0; guard < 20 && (!e.stable() || e.transitionPending()); ++guard) {
        const quint64 revision = e.playbackRevision();
        e.animationBoundary();
        if (e.playbackRevision() != revision)
            shown << e.clipName();
    }
    return shown;
}

} // namespace petbehaviortest
