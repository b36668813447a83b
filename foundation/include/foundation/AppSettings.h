#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <optional>

// Rotation frequency of the automatic wallpaper; the stored texts are "startup", "hourly",
// "daily" and "weekly".
enum class AutoWallpaperFrequency {
    Startup = 0,
    Hourly = 1,
    Daily = 2,
    Weekly = 3,
};

// Trimmed, case-insensitive; no value for an unlisted word.
std::optional<AutoWallpaperFrequency> parseAutoWallpaperFrequency(QStringView text);
// The canonical lower-case text; "startup" for an unlisted word.
QString normalizeAutoWallpaperFrequency(QStringView text);

// The persisted settings of the signed-in user or the guest: one compact JSON file per user,
// "qt_client/users/<segment>/settings.json" under the data root. The older client's activity
// mode and last selected pet (under the legacy data root, "qv_pet/<segment>") are imported by
// load() and mirrored back by save(). Published to QML as the singleton "AppSettings".
class AppSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList wellnessFrequencyOptions READ wellnessFrequencyOptions CONSTANT)
    Q_PROPERTY(bool wellnessEnabled READ wellnessEnabled WRITE setWellnessEnabled NOTIFY wellnessEnabledChanged)
    Q_PROPERTY(int wellnessFrequencySeconds READ wellnessFrequencySeconds WRITE setWellnessFrequencySeconds
                   NOTIFY wellnessFrequencySecondsChanged)
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY userIdChanged)
    Q_PROPERTY(bool startupAtLogin READ startupAtLogin WRITE setStartupAtLogin NOTIFY startupAtLoginChanged)
    Q_PROPERTY(double petScale READ petScale WRITE setPetScale NOTIFY petScaleChanged)
    Q_PROPERTY(bool petVisible READ petVisible WRITE setPetVisible NOTIFY petVisibleChanged)
    Q_PROPERTY(int activityModeNum READ activityModeNum WRITE setActivityModeNum NOTIFY activityModeNumChanged)
    Q_PROPERTY(bool desktopWalkEnabled READ desktopWalkEnabled WRITE setDesktopWalkEnabled
                   NOTIFY desktopWalkEnabledChanged)
    Q_PROPERTY(bool hasPetPosition READ hasPetPosition NOTIFY petPositionChanged)
    Q_PROPERTY(QPointF petPosition READ petPosition WRITE setPetPosition NOTIFY petPositionChanged)
    Q_PROPERTY(QString selectedPetId READ selectedPetId WRITE setSelectedPetId NOTIFY selectedPetIdChanged)
    Q_PROPERTY(QString pendingPetSelectionId READ pendingPetSelectionId WRITE setPendingPetSelectionId
                   NOTIFY pendingPetSelectionIdChanged)
    Q_PROPERTY(bool builtinPetSelected READ builtinPetSelected WRITE setBuiltinPetSelected
                   NOTIFY builtinPetSelectedChanged)
    Q_PROPERTY(bool autoWallpaperEnabled READ autoWallpaperEnabled WRITE setAutoWallpaperEnabled
                   NOTIFY autoWallpaperEnabledChanged)
    Q_PROPERTY(QString autoWallpaperFrequency READ autoWallpaperFrequency WRITE setAutoWallpaperFrequency
                   NOTIFY autoWallpaperFrequencyChanged)
    Q_PROPERTY(QString currentWallpaperSource READ currentWallpaperSource WRITE setCurrentWallpaperSource
                   NOTIFY currentWallpaperSourceChanged)
    Q_PROPERTY(int migrationVersion READ migrationVersion NOTIFY migrationVersionChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)

public:
    // An empty data root becomes the writable application-data location; an empty legacy data
    // root becomes the data root. Does not touch the disk.
    explicit AppSettings(const QString &dataRoot = QString(), const QString &legacyDataRoot = QString(),
                         QObject *parent = nullptr);
    ~AppSettings() override;

    QVariantList wellnessFrequencyOptions() const;
    bool wellnessEnabled() const { return m_wellnessEnabled; }
    int wellnessFrequencySeconds() const { return m_wellnessFrequencySeconds; }
    QString userId() const { return m_userId; }
    bool startupAtLogin() const { return m_startupAtLogin; }
    double petScale() const { return m_petScale; }
    bool petVisible() const { return m_petVisible; }
    int activityModeNum() const { return m_activityModeNum; }
    bool desktopWalkEnabled() const { return m_activityModeNum == 1; }
    bool hasPetPosition() const { return m_hasPetPosition; }
    QPointF petPosition() const { return m_petPosition; }
    QString selectedPetId() const { return m_selectedPetId; }
    QString pendingPetSelectionId() const { return m_pendingPetSelectionId; }
    bool builtinPetSelected() const { return m_builtinPetSelected; }
    bool autoWallpaperEnabled() const { return m_autoWallpaperEnabled; }
    QString autoWallpaperFrequency() const { return m_autoWallpaperFrequency; }
    QString currentWallpaperSource() const { return m_currentWallpaperSource; }
    qint64 lastAutoWallpaperAt() const { return m_lastAutoWallpaperAt; }
    int autoWallpaperIndex() const { return m_autoWallpaperIndex; }
    int migrationVersion() const { return m_migrationVersion; }
    QString lastError() const { return m_lastError; }
    // When the last load() refused a stored file (the settings file, or the older client's activity
    // or last-pet file read with it): what is wrong with which file and the way out (repair or
    // remove it, then restart), in the program's language, for the user; lastError() keeps the
    // technical reason for the log. Empty otherwise (a failed write is told by lastError()).
    QString fileRefusal() const { return m_fileRefusal; }
    QString dataRoot() const { return m_dataRoot; }
    QString legacyDataRoot() const { return m_legacyDataRoot; }

    void setWellnessEnabled(bool enabled);
    void setWellnessFrequencySeconds(int seconds);
    void setUserId(const QString &userId);
    void setStartupAtLogin(bool enabled);
    void setPetScale(double scale);
    void setPetVisible(bool visible);
    void setActivityModeNum(int mode);
    void setDesktopWalkEnabled(bool enabled);
    void setPetPosition(const QPointF &position);
    void setSelectedPetId(const QString &petId);
    void setPendingPetSelectionId(const QString &petId);
    void setBuiltinPetSelected(bool selected);
    void setAutoWallpaperEnabled(bool enabled);
    void setAutoWallpaperFrequency(const QString &frequency);
    void setCurrentWallpaperSource(const QString &source);
    void setLastAutoWallpaperAt(qint64 unixMs);
    void setAutoWallpaperIndex(int index);
    void setLastError(const QString &error);

    // The user id, or "guest" when nobody is signed in.
    QString effectiveUserId() const;
    // Percent-encoded effective user id, safe as one path component ("." and ".." escaped).
    QString storageUserSegment() const;
    static QString storageSegmentFor(const QString &effectiveUserId);
    QString canonicalFilePath() const;
    bool hasStoredSettings() const;
    void resetToDefaults();
    void notifyAll();

    Q_INVOKABLE bool load();
    Q_INVOKABLE bool save();
    bool loadCanonical();
    // Records why the stored file was refused: error for the log, problem for the user.
    bool refuseFile(const QString &path, const QString &problem, const QString &error);
    bool saveCanonical();

    // The older client's per-user folder and files.
    QString compatibilityDirectoryPath() const;
    bool importCompatibility();
    bool saveActivityCompatibility();
    bool saveSelectedPetCompatibility();

    // Activity mode of a settings object: "activity_mode" as a bool, else "num" when 0 or 1.
    static std::optional<int> activityModeNumFromObject(const QJsonObject &object);
    // Writes a compact JSON object atomically, creating its folder first.
    static bool writeJsonAtomically(const QString &path, const QJsonObject &object, QString *error);

    // Source of "updated_at_unix_ms"; the system clock unless replaced (tests).
    void setClock(std::function<qint64()> clock);

signals:
    void wellnessEdited(const QVariant &previousValue);
    void wellnessEnabledChanged();
    void wellnessFrequencySecondsChanged();
    void userIdChanged();
    void startupAtLoginChanged();
    void petScaleChanged();
    void petVisibleChanged();
    void activityModeNumChanged();
    void desktopWalkEnabledChanged();
    void petPositionChanged();
    void selectedPetIdChanged();
    void pendingPetSelectionIdChanged();
    void builtinPetSelectedChanged();
    void autoWallpaperEnabledChanged();
    void autoWallpaperFrequencyChanged();
    void currentWallpaperSourceChanged();
    void migrationVersionChanged();
    void lastErrorChanged();

private:
    qint64 now() const;

    QString m_dataRoot;
    QString m_legacyDataRoot;
    QString m_userId;
    bool m_startupAtLogin = false;
    bool m_wellnessEnabled = true;
    int m_wellnessFrequencySeconds = 3600;
    double m_petScale = 0.5;
    bool m_petVisible = true;
    int m_activityModeNum = 0;
    bool m_desktopWalkStored = false;
    bool m_activityModeKnown = false;
    bool m_hasPetPosition = false;
    QPointF m_petPosition;
    QString m_selectedPetId;
    QString m_pendingPetSelectionId;
    bool m_builtinPetSelected = false;
    bool m_autoWallpaperEnabled = false;
    QString m_autoWallpaperFrequency = QStringLiteral("startup");
    QString m_currentWallpaperSource;
    qint64 m_lastAutoWallpaperAt = 0;
    int m_autoWallpaperIndex = -1;
    int m_migrationVersion = 0;
    bool m_userIdMissing = false;
    QString m_lastError;
    QString m_fileRefusal;
    std::function<qint64()> m_clock;
};
