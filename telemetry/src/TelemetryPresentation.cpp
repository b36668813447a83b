/*
 * Reshapes event fields for display. Network events gain request and response aliases of their
 * http and api fields. ui_ events whose surface is in a fixed table gain a panel route. Every
 * event's "message" field is taken out of the fields and returned separately.
 */
#include <telemetry/TelemetryPresentation.h>

namespace {

// Surface names the views report, and the panel route each one stands for.
const QHash<QString, QString> &surfaces()
{
    // Surfaces not listed here get no path.
    static const QHash<QString, QString> table{
        {QStringLiteral("panelStatusToast"), QStringLiteral("/panel/toast/status")},
        {QStringLiteral("accountAuthToast"), QStringLiteral("/panel/account/toast")},
        {QStringLiteral("pet_share"), QStringLiteral("/panel/dialog/pet-share")},
        {QStringLiteral("wallpaper_preview"), QStringLiteral("/panel/dialog/wallpaper-preview")},
        {QStringLiteral("about"), QStringLiteral("/panel/dialog/about")},
    };
    return table;
}

bool isNetworkEvent(const QString &name)
{
    // Exactly the six names finishObservation produces: api or network, each completed, failed or
    // cancelled.
    return name == QLatin1String("api.request.completed") || name == QLatin1String("api.request.failed")
        || name == QLatin1String("api.request.cancelled") || name == QLatin1String("network.request.completed")
        || name == QLatin1String("network.request.failed") || name == QLatin1String("network.request.cancelled");
}

} // namespace

QPair<QString, QJsonObject> TelemetryPresentation::describe(const QString &name, QJsonObject fields)
{
    if (isNetworkEvent(name)) {
        const QJsonValue path = fields.value(QStringLiteral("url.path"));
        if (path.isString() && !path.toString().isEmpty())
            fields.insert(QStringLiteral("request.pathname"), path);
        if (fields.contains(QStringLiteral("http.method")))
            fields.insert(QStringLiteral("request.method"), fields.value(QStringLiteral("http.method")));
        const QJsonValue status = fields.value(QStringLiteral("http.status_code"));
        // A status of 0, meaning no HTTP response, adds no response.status; non-integer values
        // also read as 0.
        if (status.toInteger(0) > 0)
            fields.insert(QStringLiteral("response.status"), status);
        const QJsonValue duration = fields.value(QStringLiteral("http.request.duration_ms"));
        // Converts milliseconds to seconds: 1500 becomes 1.5.
        if (duration.isDouble())
            fields.insert(QStringLiteral("response.time"), duration.toDouble() / 1000.0);
        const QJsonValue code = fields.value(QStringLiteral("api.business_code"));
        if (code.isDouble())
            fields.insert(QStringLiteral("response.errno"), code);
    } else if (name.startsWith(QLatin1String("ui_"))) {
        // A non-string surface reads as empty and matches nothing.
        const auto route = surfaces().constFind(fields.value(QStringLiteral("surface")).toString());
        if (route != surfaces().constEnd()) {
            fields.insert(QStringLiteral("path"), route.value());
            fields.insert(QStringLiteral("ui.window"), QStringLiteral("panel"));
        }
    }

    // take() removes the message whether or not it is returned.
    const QString message = fields.take(QStringLiteral("message")).toString();
    // A blank message returns a null string; any other is cut to MaxMessageLength.
    if (message.trimmed().isEmpty())
        return {QString(), fields};
    return {message.left(MaxMessageLength), fields};
}
