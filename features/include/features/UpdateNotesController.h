#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <foundation/SafeIniSettings.h>
#include <QString>
#include <QTimer>

#include <memory>

// Decides when the release notes of the running build are due: once, after a healthy update to
// it, while the configuration's latest version is this build. Keeps its bookkeeping in the update
// state file "state.ini" and reads the markers of the build's package folder "updates/<build>".
// Published as Update.notes.
class UpdateNotesController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString targetVersion READ targetVersion NOTIFY changed)

public:
    static constexpr qsizetype MaxMarkerBytes = 128;
    static constexpr qsizetype MaxNotesBytes = 65536;

    explicit UpdateNotesController(QObject *parent = nullptr);
    ~UpdateNotesController() override;

    void initialize(const QString &dataRoot, int build, bool existingUser, const QString &currentVersion);
    void applyConfig(int latestBuild, const QString &version, const QString &notes);

    bool visible() const;
    QString text() const { return m_text; }
    QString targetVersion() const { return m_targetVersion; }
    bool pending() const { return m_pending; }
    bool polling() const { return m_pollTimer.isActive(); }
    bool usable() const { return m_state != nullptr; }

    Q_INVOKABLE void requestOpen();
    Q_INVOKABLE void setSurfaceReady(bool ready);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void presented();
    Q_INVOKABLE void dismiss(const QString &closeType);

    // The bytes of a marker file: empty unless a regular file (not a symbolic link) of at most
    // 128 bytes that opens for reading.
    static QByteArray readMarker(const QString &path);
    // Neither the folder nor its parent is a symbolic link.
    static bool safeDirectory(const QString &path);

signals:
    void changed();
    void event(const QString &name, const QJsonObject &fields);

private:
    QJsonObject eventFields() const;
    QString markerPath(const QString &name) const;
    bool stateFileSafe() const;

    QString m_packageDirectory;
    QString m_stateFile;
    int m_build = 0;
    QString m_text;
    QString m_targetVersion;
    QString m_fromVersion;
    std::unique_ptr<pawsel::SafeIniSettings> m_state;
    QTimer m_pollTimer;
    bool m_notesAvailable = false;
    bool m_openRequested = false;
    bool m_surfaceReady = false;
    bool m_pending = false;
    bool m_dismissed = false;
    bool m_exposureReported = false;
};
