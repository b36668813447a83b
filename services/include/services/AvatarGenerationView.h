#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

// Generation status of one clip.
enum class ActionGenerationStatus : int {
    None = 0,
    Pending = 1,
    Generating = 2,
    Completed = 3,
    Failed = 4,
};

// One avatar generation as the backend reports it on a poll: overall state and progress, the
// clips and key frames produced so far ("result"), and the action tasks that generate further
// batches of clips. Reading never fails.
struct AvatarGenerationView
{
    Q_GADGET
    Q_PROPERTY(QString generationId MEMBER generationId)
    Q_PROPERTY(QString status MEMBER status)
    Q_PROPERTY(int progress MEMBER progress)
    Q_PROPERTY(QJsonObject videos MEMBER videos)
    Q_PROPERTY(QJsonObject keyframes MEMBER keyframes)
    Q_PROPERTY(QJsonArray actionTasks MEMBER actionTasks)
    Q_PROPERTY(QString errorMessage MEMBER errorMessage)
    Q_PROPERTY(int estimatedTime MEMBER estimatedTime)

public:
    QString generationId;    // "avatar_generation_id"
    QString status;          // "status"
    int progress = 0;        // "progress"
    QJsonObject videos;      // "result"."videos"
    QJsonObject keyframes;   // "result"."keyframes"
    QJsonArray actionTasks;  // "action_tasks", an array (an object's members become elements)
    QString errorMessage;    // "error_message"
    int estimatedTime = 0;   // "estimated_time"

    static AvatarGenerationView fromJson(const QJsonObject &json);
    // Exactly "completed" or "failed".
    bool isTerminal() const;
    ActionGenerationStatus animationGenerationStatus(const QString &clip) const;
    // "Standby_1", "Standby_2", "Connect_1", "Standby_3", "Connect_6", "Base_5".
    static const QStringList &mainClips();
};

Q_DECLARE_METATYPE(AvatarGenerationView)
Q_DECLARE_METATYPE(ActionGenerationStatus)
