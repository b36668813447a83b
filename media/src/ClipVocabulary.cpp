/*
 * Maps the many spellings of a clip key onto a fixed list of canonical animation names, and looks
 * keys up in a JSON object of declared videos. A set of tables, built once on first use and not
 * changed afterwards, holds the canonical names, their normalised forms, an alias map and three
 * left-walk names. canonicalAnimationName tries an exact alias first, then the first canonical
 * name whose normalised form occurs inside the normalised key. AnimationIndex records the first
 * key index for each case-folded spelling and each canonical name, so find can return the earliest
 * matching declared key together with its tracks.
 */
#include <media/ClipVocabulary.h>

#include "MediaHelpers.h"

#include <QHash>
#include <QSet>
#include <QJsonValue>

#include <algorithm>

namespace pawsel {
namespace {

struct VocabularyTables
{
    QStringList canonical;
    // Parallel to canonical: entry i is normalizedAnimationName(canonical[i]), so both lists must
    // keep the same order and length.
    QStringList canonicalNormalised;
    QStringList leftWalks;
    // Keys are already in normalised form (lower case, no underscores), because lookups normalise
    // the key before searching here.
    QHash<QString, QString> aliases;
};

const VocabularyTables &tables()
{
    static const VocabularyTables t = [] {
        VocabularyTables v;
        // Order decides ties in the containment scan, since the first hit wins: a key normalised
        // to "connect4rbase1" yields Connect_4_R, which comes before Base_1.
        v.canonical = {
            QStringLiteral("Base_2_R"), QStringLiteral("Base_2_L"),
            QStringLiteral("Connect_4_R"), QStringLiteral("Connect_4_L"),
            QStringLiteral("Connect_5_R"), QStringLiteral("Connect_5_L"),
            QStringLiteral("Standby_1"), QStringLiteral("Standby_2"), QStringLiteral("Standby_3"),
            QStringLiteral("Base_1"), QStringLiteral("Base_3"), QStringLiteral("Base_4"),
            QStringLiteral("Base_5"), QStringLiteral("Connect_1"), QStringLiteral("Connect_2"),
            QStringLiteral("Connect_3"), QStringLiteral("Connect_6"), QStringLiteral("Connect_7"),
            QStringLiteral("Connect_8"), QStringLiteral("Pick_up_2"), QStringLiteral("Pick_up_3"),
            QStringLiteral("Interaction_1_catch_frisbee"),
            QStringLiteral("Interaction_2_handshake"),
            QStringLiteral("Interaction_3_approach"), QStringLiteral("mouse_follow"),
        };
        for (const QString &name : std::as_const(v.canonical))
            v.canonicalNormalised.append(normalizedAnimationName(name));
        v.leftWalks = {QStringLiteral("Base_2_L"), QStringLiteral("Connect_4_L"),
                       QStringLiteral("Connect_5_L")};
        // Several aliases share one target; for example "walk1right" and "base2rwalk" both give
        // Base_2_R.
        const std::pair<const char *, const char *> aliases[] = {
            {"standby1sit", "Standby_1"},
            {"standby2stand", "Standby_2"},
            {"standby3lay", "Standby_3"},
            {"base1greet", "Base_1"},
            {"base2rwalk", "Base_2_R"},
            {"walk1right", "Base_2_R"},
            {"walk1rightstart", "Connect_5_R"},
            {"walk1rightend", "Connect_4_R"},
            {"base2lwalk", "Base_2_L"},
            {"base3sleep", "Base_3"},
            {"base4groom", "Base_4"},
            {"base4shake", "Base_4"},
            {"base5rollover", "Base_5"},
            {"connect1sitdown", "Connect_1"},
            {"connect2laydown", "Connect_2"},
            {"connect3standup", "Connect_3"},
            {"connect4rturnside2front", "Connect_4_R"},
            {"connect4lturnside2front", "Connect_4_L"},
            {"connect5rturnfront2side", "Connect_5_R"},
            {"connect5lturnfront2side", "Connect_5_L"},
            {"connect6sitstand", "Connect_6"},
            {"connect7wakeup", "Connect_7"},
            {"connect8fallasleep", "Connect_8"},
            {"pickup2midair", "Pick_up_2"},
            {"pickup3land", "Pick_up_3"},
            {"interaction1catchfrisbee", "Interaction_1_catch_frisbee"},
            {"mousefollow", "mouse_follow"},
        };
        for (const auto &[alias, name] : aliases)
            v.aliases.insert(QString::fromLatin1(alias), QString::fromLatin1(name));
        return v;
    }();
    return t;
}

} // namespace

// Returns the text after the last '/' of the trimmed declaration, e.g. " pets/a.webm " gives
// "a.webm"; with no '/', lastIndexOf gives -1 and the whole trimmed text is returned.
QString packageFileName(const QString &declaration)
{
    const QString trimmed = declaration.trimmed();
    return trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
}

// Only the file-name part is tested, so directory names do not count. "mixed" is checked before
// "alpha", so a name containing both is treated as mixed.
QString trackNameForFile(const QString &file)
{
    const QString name = media_detail::fileNamePart(file).toLower();
    if (name.contains(QLatin1String("mixed")))
        return QStringLiteral("mixed");
    if (name.contains(QLatin1String("alpha")))
        return QStringLiteral("alpha");
    return QStringLiteral("rgb");
}

// For example " Base_2_R " becomes "base2r"; spaces and hyphens inside the key stay.
QString normalizedAnimationName(const QString &key)
{
    QString n = key.trimmed().toLower();
    n.remove(u'_');
    return n;
}

const QStringList &canonicalAnimationNames()
{
    return tables().canonical;
}

const QStringList &disabledLeftWalkClips()
{
    return tables().leftWalks;
}

// An exact alias wins even where the substring scan would find nothing: "Walk1_Right_Start"
// normalises to "walk1rightstart" and gives Connect_5_R. A blank key, or a key with no match,
// gives an empty string.
QString canonicalAnimationName(const QString &key)
{
    const VocabularyTables &t = tables();
    const QString n = normalizedAnimationName(key);
    if (n.isEmpty())
        return {};
    if (const auto it = t.aliases.constFind(n); it != t.aliases.cend())
        return it.value();
    for (qsizetype i = 0; i < t.canonical.size(); ++i) {
        if (n.contains(t.canonicalNormalised.at(i)))
            return t.canonical.at(i);
    }
    return {};
}

// Only the lowest index per spelling and per canonical name is kept, in the object's key order, so
// a later key that duplicates one of them is never returned by find.
AnimationIndex::AnimationIndex(const QJsonObject &videos)
    : m_videos(videos)
    , m_keys(videos.keys())
{
    m_firstBySpelling.reserve(m_keys.size());
    for (qsizetype i = 0; i < m_keys.size(); ++i) {
        const QString &key = m_keys.at(i);
        const QString spelling = key.toCaseFolded();
        if (!m_firstBySpelling.contains(spelling))
            m_firstBySpelling.insert(spelling, i);
        const QString canonical = canonicalAnimationName(key);
        if (!canonical.isEmpty() && !m_firstByCanonical.contains(canonical))
            m_firstByCanonical.insert(canonical, i);
    }
}

AnimationMatch AnimationIndex::find(const QString &key) const
{
    // The first key, in key order, that is spelt like the given one (ignoring case) or has the
    // same canonical name.
    const QString trimmed = key.trimmed();
    qsizetype first = -1;
    if (const auto it = m_firstBySpelling.constFind(trimmed.toCaseFolded()); it != m_firstBySpelling.cend())
        first = it.value();
    const QString canonical = canonicalAnimationName(trimmed);
    if (!canonical.isEmpty()) {
        if (const auto it = m_firstByCanonical.constFind(canonical); it != m_firstByCanonical.cend())
            first = first < 0 ? it.value() : std::min(first, it.value());
    }
    if (first < 0)
        return {};
    AnimationMatch match;
    match.declaredKey = m_keys.at(first);
    // An object value is used as the track map as it is; a string is one file whose track is named
    // from the file name; any other value gives the key with no tracks.
    const QJsonValue value = m_videos.value(match.declaredKey);
    if (value.isObject()) {
        match.tracks = value.toObject();
    } else if (value.isString()) {
        const QString file = value.toString();
        match.tracks.insert(trackNameForFile(file), file);
    }
    return match;
}

AnimationMatch findAnimation(const QJsonObject &videos, const QString &key)
{
    // Builds the whole index on every call; for repeated lookups, keep one AnimationIndex.
    return AnimationIndex(videos).find(key);
}

// Lists one name per distinct clip in key order: the canonical name when there is one, otherwise
// the trimmed key. Keys that share a canonical name give a single entry, and blank keys are
// dropped.
QStringList declaredAnimationClips(const QJsonObject &videos)
{
    QStringList clips;
    QSet<QString> seen;
    for (auto it = videos.constBegin(); it != videos.constEnd(); ++it) {
        QString name = canonicalAnimationName(it.key());
        if (name.isEmpty())
            name = it.key().trimmed();
        if (!name.isEmpty() && !seen.contains(name)) {
            seen.insert(name);
            clips.append(name);
        }
    }
    return clips;
}

} // namespace pawsel
