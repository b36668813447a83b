/*
 * Clip names, and ids of sequences, check groups and outcomes, that the behaviour code names
 * directly. Being inline, each constant is one object shared across files, so the event table in
 * the commands file can hold references to them.
 */
#pragma once

// Clip names and ids of the built-in behaviour that the engine recognises by name.

#include <QString>

namespace petclips {

inline const QString kGreeting = QStringLiteral("Base_1");
inline const QString kStandingLoop = QStringLiteral("Standby_2");
inline const QString kSittingLoop = QStringLiteral("Standby_1");
inline const QString kProneLoop = QStringLiteral("Standby_3");
inline const QString kSleepLoop = QStringLiteral("Base_3");
inline const QString kGroom = QStringLiteral("Base_4");
inline const QString kRoll = QStringLiteral("Base_5");
inline const QString kGaze = QStringLiteral("mouse_follow");
inline const QString kCarried = QStringLiteral("Pick_up_2");
inline const QString kLanding = QStringLiteral("Pick_up_3");
inline const QString kApproach = QStringLiteral("Interaction_3_approach");
// The Connect clips are the posture changes that chains put between stable loops, for example
// kSitDown before a handshake.
inline const QString kSitDown = QStringLiteral("Connect_1");
inline const QString kLieDown = QStringLiteral("Connect_2");
inline const QString kGetUp = QStringLiteral("Connect_3");
inline const QString kSitToStand = QStringLiteral("Connect_6");
inline const QString kWake = QStringLiteral("Connect_7");
inline const QString kFallAsleep = QStringLiteral("Connect_8");
// The walk clips end in _R, so startRoute sets m_roamRight for a walk built from them.
inline const QString kWalkStart = QStringLiteral("Connect_5_R");
inline const QString kWalkLoop = QStringLiteral("Base_2_R");
inline const QString kWalkEnd = QStringLiteral("Connect_4_R");
inline const QString kHandshake = QStringLiteral("Interaction_2_handshake");
inline const QString kAwayExit = QStringLiteral("Health_1_exit");
inline const QString kFrisbeeCatch = QStringLiteral("Interaction_1_catch_frisbee");
inline const QString kWavePaw = QStringLiteral("Interaction_1_wave_paw");

// These are not clip names but ids of graph sequences, check groups and outcomes.
inline const QString kApproachSequence = QStringLiteral("standing.approach");
inline const QString kStandingGroomSequence = QStringLiteral("standing.groom");
inline const QString kStandingSitSequence = QStringLiteral("standing.sit");
inline const QString kActivityWalkGroup = QStringLiteral("activity.standing.walk");
inline const QString kWalkOutcome = QStringLiteral("walk");
inline const QString kLocalOutcome = QStringLiteral("local");

} // namespace petclips
