/*
 * Builds a view of one avatar generation job from a JSON reply and answers, clip by clip, how far
 * generation of each animation has got. fromJson copies the top-level fields and the videos and
 * keyframes from the nested "result" object. It also turns "action_tasks" into one array, whether
 * the reply sends an array or an object keyed by action name. animationGenerationStatus reads
 * three named clips from those tasks, matching on action or batch type. It reads the six main
 * clips from the overall status, where "priority_ready" counts the first three as done.
 */
#include <services/AvatarGenerationView.h>

#include <media/PetInfo.h>

namespace {

// Trims and lowercases the value, so matching against task keys and status words ignores case and
// surrounding spaces; a non-string value yields an empty string.
QString normalized(const QJsonValue &value)
{
    return value.toString().trimmed().toLower();
}

// Expects an already normalized word; anything else, including an empty string, maps to None.
ActionGenerationStatus statusOf(const QString &status)
{
    if (status == QLatin1String("pending"))
        return ActionGenerationStatus::Pending;
    if (status == QLatin1String("generating"))
        return ActionGenerationStatus::Generating;
    if (status == QLatin1String("completed"))
        return ActionGenerationStatus::Completed;
    if (status == QLatin1String("failed"))
        return ActionGenerationStatus::Failed;
    return ActionGenerationStatus::None;
}

// An array passes through unchanged. For an object, each member that is itself an object becomes
// one task and any other member is dropped. A task whose action_type or batch_type is missing or
// blank takes the member's key for it, e.g. {"daily": {"status": "pending"}} becomes [{"status":
// "pending", "action_type": "daily", "batch_type": "daily"}]. Any other value yields an empty
// array.
QJsonArray normalizedTasks(const QJsonValue &value)
{
    if (value.isArray())
        return value.toArray();
    const QJsonObject members = value.toObject();
    QJsonArray tasks;
    // QJsonObject keeps its keys sorted, so this walks them in ascending order.
    for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
        if (!it.value().isObject())
            continue;
        QJsonObject task = it.value().toObject();
        if (task.value(QLatin1String("action_type")).toString().trimmed().isEmpty())
            task.insert(QStringLiteral("action_type"), it.key());
        if (task.value(QLatin1String("batch_type")).toString().trimmed().isEmpty())
            task.insert(QStringLiteral("batch_type"), it.key());
        tasks.append(task);
    }
    return tasks;
}

} // namespace

AvatarGenerationView AvatarGenerationView::fromJson(const QJsonObject &json)
{
    const QJsonObject result = json.value(QLatin1String("result")).toObject();
    AvatarGenerationView view;
    view.generationId = PetJson::string(json.value(QLatin1String("avatar_generation_id")));
    view.status = PetJson::string(json.value(QLatin1String("status")));
    view.progress = PetJson::int32(json.value(QLatin1String("progress")));
    view.videos = result.value(QLatin1String("videos")).toObject();
    view.keyframes = result.value(QLatin1String("keyframes")).toObject();
    view.actionTasks = normalizedTasks(json.value(QLatin1String("action_tasks")));
    view.errorMessage = PetJson::string(json.value(QLatin1String("error_message")));
    view.estimatedTime = PetJson::int32(json.value(QLatin1String("estimated_time")));
    return view;
}

bool AvatarGenerationView::isTerminal() const
{
    // Compares the raw status exactly, without the trimming and lowercasing that
    // animationGenerationStatus applies.
    return status == QLatin1String("completed") || status == QLatin1String("failed");
}

const QStringList &AvatarGenerationView::mainClips()
{
    // The order matters: under an overall status of priority_ready, only the first three entries
    // count as completed.
    static const QStringList clips{QStringLiteral("Standby_1"), QStringLiteral("Standby_2"),
                                   QStringLiteral("Connect_1"), QStringLiteral("Standby_3"),
                                   QStringLiteral("Connect_6"), QStringLiteral("Base_5")};
    return clips;
}

ActionGenerationStatus AvatarGenerationView::animationGenerationStatus(const QString &clip) const
{
    QString taskKey;
    if (clip == QLatin1String("Interaction_2_handshake"))
        taskKey = QStringLiteral("interact_toys");
    else if (clip == QLatin1String("Base_2_R"))
        taskKey = QStringLiteral("walk_v1");
    else if (clip == QLatin1String("Daily_2_sleep_in_bed"))
        taskKey = QStringLiteral("daily");
    // The first task whose action or batch type matches decides the result; with no match the
    // answer is None, and the overall status is not consulted.
    if (!taskKey.isEmpty()) {
        for (const QJsonValue &element : actionTasks) {
            const QJsonObject task = element.toObject();
            if (normalized(task.value(QLatin1String("action_type"))) == taskKey
                || normalized(task.value(QLatin1String("batch_type"))) == taskKey)
                return statusOf(normalized(task.value(QLatin1String("status"))));
        }
        return ActionGenerationStatus::None;
    }
    // A clip that is neither task-mapped nor a main clip yields None.
    const qsizetype index = mainClips().indexOf(clip);
    if (index < 0)
        return ActionGenerationStatus::None;
    const QString overall = status.trimmed().toLower();
    // E.g. "Connect_1" at index 2 gives Completed, while "Standby_3" at index 3 gives Generating.
    if (overall == QLatin1String("priority_ready"))
        return index < 3 ? ActionGenerationStatus::Completed : ActionGenerationStatus::Generating;
    return statusOf(overall);
}
