#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into an orderly quit on the GUI thread: the signal handler only
// writes one byte into a socket pair; the event loop reads it and calls the quit function once.
// Until the event loop runs, a signal waits in the socket. Restores the previous handlers when
// destroyed. One instance per process.
class TerminationSignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignalWatcher(std::function<void(int signal)> quit, QObject *parent = nullptr);
    ~TerminationSignalWatcher() override;

    bool installed() const { return m_installed; }

signals:
    // Once, on the first signal, before the quit function runs.
    void terminationRequested();

private:
    void readSignal();

    std::function<void(int)> m_quit;
    QSocketNotifier *m_notifier = nullptr;
    bool m_installed = false;
    bool m_quitRequested = false;
};
