#pragma once

// What the tests that run a program as its own process share: waiting for what the test reads
// from outside (windows, files), and writing the data-root files the run starts from.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTest>

#include <functional>

namespace programrun {

// Polls the condition every stepMs (the test's event loop runs meanwhile) until it holds or
// timeoutMs has passed.
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs, int stepMs = 50)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(stepMs);
    }
    return true;
}

inline bool writeJson(const QString &path, const QJsonObject &object)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(object).toJson()) > 0;
}

// The environment of a run that reaches no backend: the backend and telemetry addresses are a
// closed loopback port, which answers every request at once with a failure. Memory errors stay
// fatal; the leak check is off because the media plug-in is unloaded with a few allocations of its
// libraries still held.
inline QProcessEnvironment offlineEnvironment(QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
{
    environment.insert(QStringLiteral("HOVERKIN_BACKEND_URL"), QStringLiteral("https://127.0.0.1:1/digital-pet"));
    environment.insert(QStringLiteral("HOVERKIN_TELEMETRY_URL"), QStringLiteral("https://127.0.0.1:1/v1/logs"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       QStringLiteral("detect_leaks=0:abort_on_error=0:detect_stack_use_after_return=0"));
    return environment;
}

} // namespace programrun
