/*
 * Passes frames from a QVideoSink to a callback on the receiver's thread, holding at most one
 * pending frame. A shared State, guarded by a mutex and kept alive by the connection lambdas,
 * holds the frame, callback and queued flag. receive stores or coalesces a frame, then delivers it
 * at once on the receiver thread, or posts a single queued delivery. cancel, run from the
 * destructor or when the sink is destroyed, clears the receiver so later receives and deliveries
 * do nothing.
 */
#include <media/VideoFrameDelivery.h>

#include <QObject>
#include <QThread>
#include <QVideoSink>

VideoFrameDelivery::VideoFrameDelivery(QObject *receiver, QVideoSink *sink, Callback callback,
                                       Dispatch dispatch, PendingFrame pendingFrame)
    : m_state(std::make_shared<State>())
{
    m_state->receiver = receiver;
    m_state->receiverThread = receiver ? receiver->thread() : nullptr;
    m_state->callback = std::move(callback);
    m_state->alwaysQueued = dispatch == Dispatch::Queued;
    m_state->keepFirst = pendingFrame == PendingFrame::KeepFirst;
    if (!sink || !receiver)
        return;
    // Captured by value so State outlives this object while a posted delivery is still waiting.
    std::shared_ptr<State> state = m_state;
    m_frameConnection = QObject::connect(
        sink, &QVideoSink::videoFrameChanged, receiver,
        [state](const QVideoFrame &frame) { receive(state, frame); }, Qt::DirectConnection);
    m_sinkDestroyedConnection = QObject::connect(
        sink, &QObject::destroyed, receiver, [state] { cancel(state); }, Qt::DirectConnection);
}

VideoFrameDelivery::~VideoFrameDelivery()
{
    // Cancelling first makes a receive racing on another thread find no receiver.
    cancel(m_state);
    QObject::disconnect(m_frameConnection);
    QObject::disconnect(m_sinkDestroyedConnection);
}

void VideoFrameDelivery::clearPending()
{
    std::optional<QVideoFrame> dropped;
    {
        std::lock_guard lock(m_state->mutex);
        dropped.swap(m_state->pending);
        m_state->coalesced = false;
    }
}

bool VideoFrameDelivery::framesCoalesced() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->coalesced;
}

void VideoFrameDelivery::receive(const std::shared_ptr<State> &state, const QVideoFrame &frame)
{
    // KeepFirst ignores invalid frames.
    if (state->keepFirst && !frame.isValid())
        return;
    const bool direct = !state->alwaysQueued && QThread::currentThread() == state->receiverThread;
    QVideoFrame copy = frame;
    std::optional<QVideoFrame> released;
    std::unique_lock lock(state->mutex);
    if (!state->receiver) {
        lock.unlock();
        return;
    }
    // KeepFirst keeps the older frame, while the default replaces it. The dropped frame is
    // destroyed after the lock is released.
    if (state->pending) {
        state->coalesced = true;
        if (state->keepFirst)
            released = std::move(copy);
        else
            released = std::exchange(*state->pending, std::move(copy));
    } else {
        state->pending = std::move(copy);
    }
    if (direct) {
        lock.unlock();
        deliver(state, false);
        return;
    }
    // Only one posted delivery is outstanding. It takes whichever frame is pending when it runs.
    if (state->queued)
        return;
    state->queued = true;
    const bool posted = QMetaObject::invokeMethod(
        state->receiver, [state] { deliver(state, true); }, Qt::QueuedConnection);
    if (!posted) {
        state->queued = false;
        released = std::move(state->pending);
        state->pending.reset();
    }
}

void VideoFrameDelivery::deliver(const std::shared_ptr<State> &state, bool fromQueue)
{
    std::unique_lock lock(state->mutex);
    // Cleared first, so a frame arriving during the callback posts a new delivery.
    if (fromQueue)
        state->queued = false;
    if (!state->receiver || !state->pending)
        return;
    QVideoFrame frame = std::move(*state->pending);
    state->pending.reset();
    // Called outside the lock, so the callback can call back into this object without deadlock.
    Callback callback = state->callback;
    lock.unlock();
    if (callback)
        callback(frame);
}

void VideoFrameDelivery::cancel(const std::shared_ptr<State> &state)
{
    Callback callback;
    std::optional<QVideoFrame> frame;
    {
        std::lock_guard lock(state->mutex);
        state->receiver = nullptr;
        // The callback and frame are destroyed after the lock is released.
        callback = std::move(state->callback);
        state->callback = nullptr;
        frame.swap(state->pending);
    }
}
