#include "app/ApplicationController.h"

#include <telemetry/TelemetryContext.h>

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>

#include <utility>

namespace {

QQuickWindow *findPanelWindow(QObject *object)
{
    if (!object)
        return nullptr;
    if (auto *window = qobject_cast<QQuickWindow *>(object);
        window && object->objectName() == QLatin1StringView("panelWindow"))
        return window;
    return object->findChild<QQuickWindow *>(QStringLiteral("panelWindow"));
}

} // namespace

ApplicationController::ApplicationController(QString dataRoot, QString legacyDataRoot,
                                             ApplicationRuntimeConfig config, QObject *parent,
                                             std::shared_ptr<TelemetryContext> telemetryContext)
    : QObject(parent)
    , m_dataRoot(std::move(dataRoot))
    , m_legacyDataRoot(std::move(legacyDataRoot))
    , m_config(std::move(config))
    , m_telemetryContext(std::move(telemetryContext))
{
}

ApplicationController::~ApplicationController() = default;

void ApplicationController::exposeTo(QQmlEngine *engine)
{
    if (engine)
        engine->rootContext()->setContextProperty(QStringLiteral("applicationController"), this);
}

bool ApplicationController::attachWindows(QQmlApplicationEngine *engine)
{
    if (!engine)
        return false;
    QQuickWindow *panel = nullptr;
    for (QObject *root : engine->rootObjects()) {
        panel = findPanelWindow(root);
        if (panel)
            break;
    }
    if (!panel)
        return false;
    m_panelWindow = panel;
    panel->show();
    return true;
}

void ApplicationController::reopenPanel()
{
    if (!m_panelWindow)
        return;
    if (m_panelWindow->visibility() == QWindow::Minimized)
        m_panelWindow->showNormal();
    else
        m_panelWindow->show();
    m_panelWindow->raise();
    m_panelWindow->requestActivate();
}
