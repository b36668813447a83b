#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class AppTelemetry;
class CredentialStore;
class CrashSendCoordinator;
class FeedbackUpload;
class QTimer;

// The crash notice of one run: tells the user the run ended abnormally and offers to send its
// diagnostics, to open its folder, or to close. Owns the run's send pipeline while open.
class CrashNoticeDialog : public QDialog
{
public:
    using OpenFolder = std::function<bool(const QString &path)>;
    using DumpLookup = std::function<QString()>;

    CrashNoticeDialog(const QString &runDirectory, OpenFolder openFolder, DumpLookup dumpLookup, QWidget *parent = nullptr);
    ~CrashNoticeDialog() override;

    void done(int result) override;
    void stopForShutdown();

    // The feedback signing key of this program: the build's key, or the key in the file named by
    // HOVERKIN_FEEDBACK_KEY_FILE (64 hexadecimal digits). Empty when none is configured.
    static QByteArray signingKey();
    static void setBuiltInSigningKey(const QByteArray &keyHex);

private:
    void refreshNotice();

    std::unique_ptr<AppTelemetry> m_telemetry;
    std::unique_ptr<CredentialStore> m_credentials;
    FeedbackUpload *m_upload = nullptr;
    CrashSendCoordinator *m_coordinator = nullptr;
    bool m_stopping = false;
    QTimer *m_successCloseTimer = nullptr;
    int m_closeCountdown = -1;
    QString m_runDirectory;
};
