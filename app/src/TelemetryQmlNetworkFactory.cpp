/*
 * Makes the QML engine create its network managers as telemetry managers tagged "qml", all sharing
 * one telemetry context. The factory is the engine's child and registers itself on construction; a
 * null engine leaves it unregistered and unowned.
 */
#include "app/TelemetryQmlNetworkFactory.h"

#include <telemetry/NetworkObservation.h>
#include <telemetry/TelemetryContext.h>

#include <QQmlEngine>

#include <utility>

TelemetryQmlNetworkFactory::TelemetryQmlNetworkFactory(QQmlEngine *engine, std::shared_ptr<TelemetryContext> context)
    : QObject(engine)
    , m_context(std::move(context))
{
    if (engine)
        engine->setNetworkAccessManagerFactory(this);
}

QNetworkAccessManager *TelemetryQmlNetworkFactory::create(QObject *parent)
{
    return new TelemetryNetworkAccessManager(QStringLiteral("qml"), NetworkObservation::Callback(), parent,
                                             std::shared_ptr<TelemetryContext>(m_context));
}
