/*
 * Merges two reports of the session ending into one callback that hears only changes. One report
 * is a SessionStateSource's shutdownPreparing signal, and the other is the application's
 * commitDataRequest. Both connections use m_context as their context object. The one-argument
 * constructor supplies a LogindSessionSource.
 */
#include <platform/WindowsSessionEndMonitor.h>

#include <QGuiApplication>
#include <QSessionManager>

using namespace pawsel::platform;

WindowsSessionEndMonitor::WindowsSessionEndMonitor(Callback callback)
    : WindowsSessionEndMonitor(std::move(callback), std::make_unique<LogindSessionSource>())
{
    // commitDataRequest exists only on a QGuiApplication; under a plain core application, only the
    // source reports.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // The session manager asking for data to be saved is taken as the session ending.
        QObject::connect(app, &QGuiApplication::commitDataRequest, &m_context,
                         [this](QSessionManager &) { sessionEnding(true); });
    }
}

WindowsSessionEndMonitor::WindowsSessionEndMonitor(Callback callback,
                                                   std::unique_ptr<SessionStateSource> source)
    : m_callback(std::move(callback))
    , m_source(std::move(source))
{
    Q_ASSERT(m_callback);
    if (m_source) {
        QObject::connect(m_source.get(), &SessionStateSource::shutdownPreparing, &m_context,
                         [this](bool ending) { sessionEnding(ending); });
    }
}

WindowsSessionEndMonitor::~WindowsSessionEndMonitor()
{
    QObject::disconnect(&m_context, nullptr, nullptr, nullptr);
}

void WindowsSessionEndMonitor::sessionEnding(bool ending)
{
    // The first report always passes; after that, a repeat of the last value is dropped. For
    // example, true, true, false calls back with true and then false.
    if (m_reported && ending == m_lastValue)
        return;
    m_lastValue = ending;
    m_reported = true;
    if (m_callback)
        m_callback(ending);
}

bool WindowsSessionEndMonitor::loginManagerAvailable() const
{
    // With no source this is false, without asking anything.
    return m_source && m_source->available();
}
