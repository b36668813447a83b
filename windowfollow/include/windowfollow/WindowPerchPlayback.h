#pragma once

#include <windowfollow/WindowPerchGeometry.h>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The two perch clips of a pet package ("Interaction_4_window_look", "Interaction_5_window_reach"):
// whether they are declared, where their files are, and a fingerprint of those files' facts.
// Fingerprint and playback come from one resolution of the declared names: a file counts only
// when it is a regular file (not a link) of at least 10240 bytes inside the package directory,
// and the path played is the very path fingerprinted.
class WindowPerchPlayback
{
public:
    static const QString LookClip;
    static const QString ReachClip;
    static constexpr qint64 MinimumFileBytes = 10240;

    struct ResolvedFile
    {
        QString clip;
        QString kind;
        QString declared;
        QString canonicalPath;
        qint64 size = 0;
        qint64 modified = 0;
        qint64 born = 0;
    };

    static bool declaredComplete(const QJsonObject &videos);
    // The six files of the given clips (rgb, alpha, mixed each), or nothing when one is unusable.
    static std::optional<QList<ResolvedFile>> resolve(const QString &directory, const QJsonObject &videos,
                                                      const QStringList &clips);
    // The validated "mixed" files of look and reach, in that order; empty when the clips are unusable.
    static QStringList mixedPaths(const QString &directory, const QJsonObject &videos);
    static QByteArray resourceSnapshot(const QString &directory, const QJsonObject &videos);
    // The same fingerprint over any set of declared clips (the sequence's exit and entry clips).
    static QByteArray resourceSnapshot(const QString &directory, const QJsonObject &videos, const QStringList &clips);
};

// The perch geometry built from a visible-bounds analysis of the look and reach clips.
struct WindowPerchAnalysisFrame
{
    QRectF rect{0, 0, 1, 1};
    std::optional<double> supportLine;
    std::optional<double> supportScore;
};

namespace windowperch {
// present, analysed as given; poses from exactly two frames (look, reach), else default poses.
// Mirrored interaction flips each pose horizontally.
WindowPerchGeometry geometryFromAnalysis(const QList<WindowPerchAnalysisFrame> &frames, bool analyzed,
                                         bool mirrored);
// "承托线：观察〔…〕；伸手〔…〕" for the log line of a perch start.
QString geometryDescription(const WindowPerchGeometry &geometry, double extent);
} // namespace windowperch
