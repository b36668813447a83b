#pragma once

#include <media/PetInfo.h>

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace pawsel {
class AnimationIndex;
}

// Turns a pet package directory and an animation key into what a pet window shows: a
// side-by-side clip (colour left, alpha matte right), the gaze atlas image, or a still image of
// the pet, with diagnostics about the clip's declared, present and missing tracks. Two counters
// (presentation reset generation, frame generation) let views and frame consumers drop late work.
//
// GUI thread only. File names from package metadata are confined to the package directory and
// must name regular files.
class PetMediaController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Kind kind READ kind NOTIFY mediaChanged)
    Q_PROPERTY(QUrl primarySource READ primarySource NOTIFY mediaChanged)
    Q_PROPERTY(QUrl preloadSource READ preloadSource NOTIFY mediaChanged)
    Q_PROPERTY(QUrl fallbackSource READ fallbackSource NOTIFY mediaChanged)
    Q_PROPERTY(QUrl mouseAtlasSource READ mouseAtlasSource NOTIFY mediaChanged)
    Q_PROPERTY(bool mixedSideBySide READ mixedSideBySide NOTIFY mediaChanged)
    Q_PROPERTY(bool mouseAtlas READ mouseAtlas NOTIFY mediaChanged)
    Q_PROPERTY(bool mirrorHorizontally READ mirrorHorizontally NOTIFY mediaChanged)
    Q_PROPERTY(bool playable READ playable NOTIFY mediaChanged)
    Q_PROPERTY(bool frameReady READ frameReady NOTIFY frameReadyChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY errorChanged)
    Q_PROPERTY(FailureReason failureReason READ failureReason NOTIFY diagnosticsChanged)
    Q_PROPERTY(bool actionDeclared READ actionDeclared NOTIFY diagnosticsChanged)
    Q_PROPERTY(QString declaredAnimationKey READ declaredAnimationKey NOTIFY diagnosticsChanged)
    Q_PROPERTY(QStringList declaredTracks READ declaredTracks NOTIFY diagnosticsChanged)
    Q_PROPERTY(QStringList availableTracks READ availableTracks NOTIFY diagnosticsChanged)
    Q_PROPERTY(QStringList requiredLogicalKeys READ requiredLogicalKeys NOTIFY diagnosticsChanged)
    Q_PROPERTY(QStringList missingLogicalKeys READ missingLogicalKeys NOTIFY diagnosticsChanged)
    Q_PROPERTY(quint64 presentationResetGeneration READ presentationResetGeneration
                   NOTIFY presentationResetGenerationChanged)

public:
    enum Kind : qint32 { StaticFallback = 0, MixedSideBySide = 1, MouseAtlas = 2 };
    Q_ENUM(Kind)
    enum FailureReason : qint32 {
        None = 0,
        MetadataUnavailable = 1,
        InvalidMetadata = 2,
        UnsupportedAction = 3,
        ActionNotDeclared = 4,
        DeclaredResourceMissing = 5,
    };
    Q_ENUM(FailureReason)

    // Largest metadata file that is read; larger files count as unreadable.
    static constexpr qint64 MaxMetadataBytes = 4 * 1024 * 1024;

    explicit PetMediaController(QObject *parent = nullptr);

    Kind kind() const { return m_kind; }
    QUrl primarySource() const { return m_primarySource; }
    QUrl preloadSource() const { return m_preloadSource; }
    QUrl fallbackSource() const { return m_fallbackSource; }
    QUrl mouseAtlasSource() const { return m_mouseAtlasSource; }
    bool mixedSideBySide() const { return m_kind == MixedSideBySide; }
    bool mouseAtlas() const { return m_kind == MouseAtlas; }
    bool mirrorHorizontally() const { return m_mirrorHorizontally; }
    bool playable() const { return !m_primarySource.isEmpty(); }
    bool frameReady() const { return playable() && m_frameReady; }
    QString lastError() const { return m_lastError; }
    FailureReason failureReason() const { return m_failureReason; }
    bool actionDeclared() const { return m_actionDeclared; }
    QString declaredAnimationKey() const { return m_declaredAnimationKey; }
    QStringList declaredTracks() const { return m_declaredTracks; }
    QStringList availableTracks() const { return m_availableTracks; }
    QStringList requiredLogicalKeys() const { return m_requiredLogicalKeys; }
    QStringList missingLogicalKeys() const { return m_missingLogicalKeys; }
    quint64 presentationResetGeneration() const { return m_presentationResetGeneration; }
    quint64 frameGeneration() const { return m_frameGeneration; }

    // Resolves the key from the package's metadata file.
    Q_INVOKABLE bool loadPackage(const QString &resourceDirectory, const QString &animationKey);
    // Resolves the key from the given "videos" and "keyframes" objects.
    Q_INVOKABLE bool loadPackage(const QString &resourceDirectory, const QString &animationKey,
                                 const QJsonObject &videos, const QJsonObject &keyframes);
    // Whether the package holds the walk loop, walk start and walk end clips.
    Q_INVOKABLE bool packageSupportsWalk(const QString &resourceDirectory) const;
    Q_INVOKABLE void reset();
    Q_INVOKABLE void resetFrameState();
    Q_INVOKABLE quint64 startFrameGeneration();

    bool loadPet(const QString &resourceDirectory, const PetInfo &pet, const QString &animationKey);
    bool beginFrameGeneration(quint64 generation);
    bool noteVideoFrame(bool valid, quint64 generation);

    // The clips of a package that a pet window could show now.
    QStringList availableAnimationClips(const QString &resourceDirectory) const;
    QStringList declaredAnimationClips(const QJsonObject &videos) const;
    static QString resolveDeclaredAnimationKey(const QJsonObject &videos, const QString &key);

    // Still image of the pet: the key frames' "pet_photo" by its package file name
    // (packageFileName) under "keyframe" or "keyframes", then the default "pet_photo.png" names.
    static QUrl findFallback(const QString &resourceDirectory, const QJsonObject &keyframes);
    // A media file named by package metadata: its package file name (packageFileName) in the
    // folder, as the store saves it, else folder/name, else name, each inside root. Empty unless
    // the result is a regular file inside root.
    static QString findExistingMedia(const QString &root, const QString &folder, const QString &name);

signals:
    void mediaChanged();
    void frameReadyChanged();
    void errorChanged();
    void diagnosticsChanged();
    void presentationResetGenerationChanged();

private:
    // index, when given, is the prepared form of videos (the probes resolve many clips from
    // one object).
    bool loadPackageData(const QString &resourceDirectory, const QString &animationKey,
                         const std::optional<QJsonObject> &videos, QJsonObject keyframes,
                         const pawsel::AnimationIndex *index = nullptr);
    // The clip as the package stands on disk: from the record given, else from the package's
    // own documents, newest first; the first whose files are in place is shown.
    bool loadFromPackage(const QString &resourceDirectory, const QString &animationKey, const PetInfo *record);
    void clearMedia(bool resetFrameFlag);
    void clearDiagnostics();
    void setFailureReason(FailureReason reason);
    void setError(const QString &text);
    void setFrameFlag(bool ready);

    Kind m_kind = StaticFallback;
    QUrl m_primarySource;
    QUrl m_preloadSource;
    QUrl m_fallbackSource;
    QUrl m_mouseAtlasSource;
    bool m_mirrorHorizontally = false;
    bool m_frameReady = false;
    QString m_lastError;
    FailureReason m_failureReason = None;
    bool m_actionDeclared = false;
    QString m_declaredAnimationKey;
    QStringList m_declaredTracks;
    QStringList m_availableTracks;
    QStringList m_requiredLogicalKeys;
    QStringList m_missingLogicalKeys;
    quint64 m_presentationResetGeneration = 0;
    quint64 m_frameGeneration = 0;
    // A probe's failures are summed up by the caller instead of each logging a warning.
    bool m_probe = false;
    // The package and clips of the last "media_clips_unavailable" line: the package is read
    // again on every refresh, and the same missing clips are reported once.
    mutable QStringList m_reportedUnavailable;
};
