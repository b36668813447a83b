#pragma once

#include <QMetaObject>
#include <QVideoFrame>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QObject;
class QThread;
class QVideoSink;

// Hands the frames of one video sink to one callback on the thread of a receiver object,
// keeping at most one frame waiting and at most one hand-over in flight however fast the sink
// publishes. Frames are shallow, reference-counted handles; nothing is copied pixel by pixel.
// Neither owns the sink nor the receiver; not copyable.
class VideoFrameDelivery
{
public:
    enum class Dispatch { Automatic = 0, Queued = 1 };
    enum class PendingFrame { KeepLatest = 0, KeepFirst = 1 };
    using Callback = std::function<void(const QVideoFrame &)>;

    struct State
    {
        std::mutex mutex;
        QObject *receiver = nullptr;
        QThread *receiverThread = nullptr;
        Callback callback;
        std::optional<QVideoFrame> pending;
        bool queued = false;
        bool alwaysQueued = false;
        bool coalesced = false;
        bool keepFirst = false;
    };

    VideoFrameDelivery(QObject *receiver, QVideoSink *sink, Callback callback,
                       Dispatch dispatch = Dispatch::Automatic,
                       PendingFrame pendingFrame = PendingFrame::KeepLatest);
    ~VideoFrameDelivery();
    VideoFrameDelivery(const VideoFrameDelivery &) = delete;
    VideoFrameDelivery &operator=(const VideoFrameDelivery &) = delete;

    void clearPending();
    bool framesCoalesced() const;

    static void receive(const std::shared_ptr<State> &state, const QVideoFrame &frame);
    static void deliver(const std::shared_ptr<State> &state, bool fromQueue);
    static void cancel(const std::shared_ptr<State> &state);

private:
    std::shared_ptr<State> m_state;
    QMetaObject::Connection m_frameConnection;
    QMetaObject::Connection m_sinkDestroyedConnection;
};
