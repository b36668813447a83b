/*
 * Turns SIGTERM and SIGINT into a Qt signal and a quit callback through a socket pair: the handler
 * writes the signal number as one byte, and a socket notifier reads it on the event loop. The
 * sockets and saved handlers are process-wide, so only a watcher that creates the pair installs
 * handlers, and its destructor restores the earlier ones.
 */
#include "app/TerminationSignalWatcher.h"

#include <foundation/LogCategories.h>

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::array<int, 2> WatchedSignals{SIGTERM, SIGINT};

int g_signalSockets[2] = {-1, -1};
struct sigaction g_previous[WatchedSignals.size()];

extern "C" void forwardTerminationSignal(int signal)
{
    // errno is saved and restored so the interrupted code does not see it changed by write.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full socket already holds a pending quit; nothing is lost by dropping this byte.
    [[maybe_unused]] const ssize_t written = ::write(g_signalSockets[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignalWatcher::TerminationSignalWatcher(std::function<void(int)> quit, QObject *parent)
    : QObject(parent)
    , m_quit(std::move(quit))
{
    // Another watcher already holds the sockets; this one stays inactive and never installs or
    // restores handlers.
    if (g_signalSockets[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalSockets) != 0) {
        qCWarning(quillorinLifecycleLog, "event=termination_signal_unavailable");
        return;
    }
    m_notifier = new QSocketNotifier(g_signalSockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignalWatcher::readSignal);

    struct sigaction action = {};
    action.sa_handler = forwardTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < WatchedSignals.size(); ++i)
        ::sigaction(WatchedSignals[i], &action, &g_previous[i]);
    m_installed = true;
}

TerminationSignalWatcher::~TerminationSignalWatcher()
{
    if (!m_installed)
        return;
    for (std::size_t i = 0; i < WatchedSignals.size(); ++i)
        ::sigaction(WatchedSignals[i], &g_previous[i], nullptr);
    delete m_notifier;
    ::close(g_signalSockets[0]);
    ::close(g_signalSockets[1]);
    g_signalSockets[0] = g_signalSockets[1] = -1;
}

void TerminationSignalWatcher::readSignal()
{
    unsigned char byte = 0;
    int signal = 0;
    // Drains every pending byte and keeps the last signal number, so several signals produce a
    // single wake-up.
    while (::read(g_signalSockets[1], &byte, 1) == 1)
        signal = byte;
    // Only the first signal acts; later ones are drained and ignored.
    if (signal == 0 || m_quitRequested)
        return;
    m_quitRequested = true;
    qCInfo(quillorinLifecycleLog).nospace() << "event=termination_signal signal=" << signal;
    emit terminationRequested();
    if (m_quit)
        m_quit(signal);
}
