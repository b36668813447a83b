#pragma once

#include <QObject>
#include <QQmlNetworkAccessManagerFactory>

#include <memory>

class QQmlEngine;
class TelemetryContext;

// Gives every network access manager of a QML engine the program's telemetry: requests that
// views make for images and media are tagged with the shared telemetry context and observed
// under the source label "qml". A child of its engine, installed as the engine's factory.
class TelemetryQmlNetworkFactory : public QObject, public QQmlNetworkAccessManagerFactory
{
    Q_OBJECT

public:
    TelemetryQmlNetworkFactory(QQmlEngine *engine, std::shared_ptr<TelemetryContext> context);

    // May run on the engine's loader threads: it only copies the context pointer, which never
    // changes after construction.
    QNetworkAccessManager *create(QObject *parent) override;

private:
    const std::shared_ptr<TelemetryContext> m_context;
};
