#pragma once

#include "app/ApplicationRuntimeConfig.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QQmlEngine;
class QQmlApplicationEngine;
#include <QQuickWindow>
class TelemetryContext;

// The program's composition root: it owns the run's services, publishes them to QML and
// attaches to the root scene's windows.
class ApplicationController : public QObject
{
    Q_OBJECT

public:
    ApplicationController(QString dataRoot, QString legacyDataRoot, ApplicationRuntimeConfig config,
                          QObject *parent, std::shared_ptr<TelemetryContext> telemetryContext);
    ~ApplicationController() override;

    const QString &dataRoot() const { return m_dataRoot; }
    const QString &legacyDataRoot() const { return m_legacyDataRoot; }
    const ApplicationRuntimeConfig &runtimeConfig() const { return m_config; }

    // Publishes the controller to the engine's QML context.
    void exposeTo(QQmlEngine *engine);
    // Finds the control panel among the engine's root objects and shows it. False when the root
    // scene has no panel window (for example because it failed to be created).
    bool attachWindows(QQmlApplicationEngine *engine);
    // Shows the control panel again and brings it to the front.
    Q_INVOKABLE void reopenPanel();

    QQuickWindow *panelWindow() const { return m_panelWindow; }

signals:
    void diagnosticRecordsRequested();

private:
    QString m_dataRoot;
    QString m_legacyDataRoot;
    ApplicationRuntimeConfig m_config;
    std::shared_ptr<TelemetryContext> m_telemetryContext;
    QPointer<QQuickWindow> m_panelWindow;
};
