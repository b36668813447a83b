#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The pet's clip vocabulary. Every clip of a pet package is declared under a key of the
// package's "videos" object; older and newer packages spell the same clip differently, so any
// animation key is brought to one canonical clip name before it is matched against a package:
// trim, lower-case, drop "_", look the result up in the alias table, else take the first
// canonical name whose normalised form it contains.
//
// The tables are built once, on first use, and are read-only afterwards; every function here is
// pure and may be called from any thread.
namespace pawsel {

// Canonical clip names in containment order (the order decides when a key contains two names).
namespace clips {
inline constexpr char WalkRight[] = "Base_2_R";
inline constexpr char WalkLeft[] = "Base_2_L";
inline constexpr char WalkEndRight[] = "Connect_4_R";
inline constexpr char WalkEndLeft[] = "Connect_4_L";
inline constexpr char WalkStartRight[] = "Connect_5_R";
inline constexpr char WalkStartLeft[] = "Connect_5_L";
inline constexpr char IdleSitting[] = "Standby_1";
inline constexpr char IdleStanding[] = "Standby_2";
inline constexpr char IdleLying[] = "Standby_3";
inline constexpr char Greeting[] = "Base_1";
inline constexpr char Sleeping[] = "Base_3";
inline constexpr char Grooming[] = "Base_4";
inline constexpr char RollingOver[] = "Base_5";
inline constexpr char SittingDown[] = "Connect_1";
inline constexpr char LyingDown[] = "Connect_2";
inline constexpr char StandingUp[] = "Connect_3";
inline constexpr char SitToStand[] = "Connect_6";
inline constexpr char WakingUp[] = "Connect_7";
inline constexpr char FallingAsleep[] = "Connect_8";
inline constexpr char Carried[] = "Pick_up_2";
inline constexpr char Landing[] = "Pick_up_3";
inline constexpr char CatchFrisbee[] = "Interaction_1_catch_frisbee";
inline constexpr char Handshake[] = "Interaction_2_handshake";
inline constexpr char ApproachScreen[] = "Interaction_3_approach";
inline constexpr char MouseFollow[] = "mouse_follow";
// Default location of the gaze atlas inside a package directory.
inline constexpr char MouseFollowAtlasPath[] = "mouse_follow_atlas/mouse_follow_atlas.png";
} // namespace clips

// The name a pet package keeps a declared file under: the file-name part of the trimmed
// declaration, the text after its last "/". The backend names a pet's files by remote names
// that may carry folders ("pets/p1/Standby_1_v1_mixed.mp4"); the resource store saves each one
// under this name in its track folder, and every look-up of a declared file goes by it too.
// Empty when the declaration is empty or ends with "/".
QString packageFileName(const QString &declaration);

// The track a clip given as one file plays from, by its lower-cased file name: "mixed" when it
// contains "mixed", else "alpha" when it contains "alpha", else "rgb".
QString trackNameForFile(const QString &file);

// The normalised form: surrounding white space removed, lower-cased, every "_" removed.
QString normalizedAnimationName(const QString &key);

// The 25 canonical clip names, in containment order.
const QStringList &canonicalAnimationNames();

// The left-walk clips, which this version refuses to play: "Base_2_L", "Connect_4_L", "Connect_5_L".
const QStringList &disabledLeftWalkClips();

// Canonical clip name of a key, or the empty text when the key names no canonical clip
// (clips such as "Health_1_exit" have no canonical name and are matched by their own key).
QString canonicalAnimationName(const QString &key);

// Result of matching a key against a package's "videos" object.
struct AnimationMatch
{
    QString declaredKey; // the package's own spelling; empty when nothing matched
    QJsonObject tracks;  // track name ("mixed", "rgb", "alpha", "image") to file name
};

// Matches an animation key against a "videos" object: the first key, in the object's key order,
// that equals the trimmed key ignoring case or has the same canonical name. A bare file-name
// string becomes a one-track object ("mixed", "alpha" or "rgb" from its file name).
AnimationMatch findAnimation(const QJsonObject &videos, const QString &key);

// One "videos" object prepared for many look-ups: every key's case-folded spelling and
// canonical name are worked out once, so each `find` costs two hash look-ups instead of a scan
// that brings every key to its canonical name. `find` gives exactly what `findAnimation` gives.
class AnimationIndex
{
public:
    explicit AnimationIndex(const QJsonObject &videos);
    AnimationMatch find(const QString &key) const;

private:
    QJsonObject m_videos;
    QStringList m_keys;                         // in the object's key order
    QHash<QString, qsizetype> m_firstBySpelling; // case-folded key -> first position
    QHash<QString, qsizetype> m_firstByCanonical; // canonical name -> first position
};

// The clips a "videos" object declares: canonical names where known, else the trimmed keys,
// each once, in the object's key order.
QStringList declaredAnimationClips(const QJsonObject &videos);

} // namespace pawsel
