// What the whole-program tests of the demo pet share: the data root of a signed-in user "u1" past
// onboarding (the session file still carries its tokens: the program moves them into the Secret
// Service), the program's environment against the local fake backend, the backend's answers to
// the day's practice, and ending the program as a desktop session would.
#pragma once

#include "PetBackendScenario.h"

#include <ProgramRunSupport.h>

#include <QDir>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>

#include <optional>

namespace demoprogram {

// Signed in, past onboarding; the pet stays where it is and no rest reminder comes.
inline bool writeSignedInDataRoot(const QString &dataRoot)
{
    using programrun::writeJson;
    const QDir root(dataRoot);
    return writeJson(root.filePath(QStringLiteral("qt_client/session.json")),
                     {{QStringLiteral("user_id"), petfixture::User},
                      {QStringLiteral("access_token"), QStringLiteral("a-u1")},
                      {QStringLiteral("refresh_token"), QStringLiteral("r-u1")},
                      {QStringLiteral("phone"), QStringLiteral("+8613800000000")}})
           && writeJson(root.filePath(QStringLiteral("qt_client/app_state.json")),
                        {{QStringLiteral("onboarding_completed"), true},
                         {QStringLiteral("startup_default_initialized"), true},
                         {QStringLiteral("has_successful_login"), true}})
           && writeJson(root.filePath(QStringLiteral("qt_client/users/u1/settings.json")),
                        {{QStringLiteral("user_id"), petfixture::User},
                         {QStringLiteral("desktop_walk_enabled"), false},
                         {QStringLiteral("wellness_enabled"), false}});
}

inline QProcessEnvironment environment(const QString &caFile, const QUrl &telemetryUrl, const QString &configHome)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOVERKIN_EXTRA_CA_FILE"), caFile);
    environment.insert(QStringLiteral("HOVERKIN_TELEMETRY_URL"), telemetryUrl.toString());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    // The media plug-in is unloaded with a few allocations of its libraries still held.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       QStringLiteral("detect_leaks=0:abort_on_error=0:detect_stack_use_after_return=0"));
    return environment;
}

// The backend learns a practised skill of pet "p1": (action key, source) is noted.
inline std::optional<FakeBackend::Reply> learnReply(const FakeBackend::Request &request,
                                                    QList<QPair<QString, QString>> &learned)
{
    if (request.method != "POST" || request.apiPath != QLatin1String("/api/v1/pets/p1/actions/learn"))
        return std::nullopt;
    const QJsonObject body = request.json();
    const QString key = body.value(QStringLiteral("action_key")).toString();
    learned.append({key, body.value(QStringLiteral("source")).toString()});
    return FakeBackend::Reply::envelope(QJsonObject{{QStringLiteral("pet_id"), QStringLiteral("p1")},
                                                    {QStringLiteral("action_key"), key},
                                                    {QStringLiteral("learned"), true}});
}

// Ends the program with a termination signal; true when it then quit in order.
inline bool stop(QProcess &program)
{
    program.terminate();
    if (!program.waitForFinished(60000)) {
        program.kill();
        program.waitForFinished();
        return false;
    }
    return program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
}

} // namespace demoprogram
