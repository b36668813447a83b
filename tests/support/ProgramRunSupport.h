#pragma once

// What the tests that run a program as its own process share: waiting for what the test reads
// from outside (windows, files), and writing the data-root files the run starts from.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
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

} // namespace programrun
