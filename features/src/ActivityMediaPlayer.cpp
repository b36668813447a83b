/*
 * Puts the abstract ActivityMediaPlayer interface on top of a QMediaPlayer held by value. Each
 * override forwards directly to that player. The player's status and error signals are emitted
 * again with their enums cast to int, so callers of the interface never handle Qt Multimedia enum
 * types. create() is the factory that returns this implementation. unload() takes the media down
 * through the virtual calls: it detaches the sink, stops playback and clears the source.
 */
#include <features/ActivityMediaPlayer.h>

#include <QMediaPlayer>
#include <QVideoSink>

namespace {

class QtActivityMediaPlayer final : public ActivityMediaPlayer
{
public:
    QtActivityMediaPlayer()
    {
        // The lambdas use this as their context object, so both connections end when the wrapper
        // is destroyed.
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, this,
                [this](QMediaPlayer::MediaStatus status) { emit mediaStatusChanged(int(status)); });
        connect(&m_player, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error error, const QString &text) { emit errorOccurred(int(error), text); });
    }

    void setSource(const QUrl &source) override { m_player.setSource(source); }
    QUrl source() const override { return m_player.source(); }
    void setVideoSink(QVideoSink *sink) override { m_player.setVideoSink(sink); }
    QVideoSink *videoSink() const override { return m_player.videoSink(); }
    void setLoops(int loops) override { m_player.setLoops(loops); }
    void play() override { m_player.play(); }
    void stop() override { m_player.stop(); }
    void setPosition(qint64 milliseconds) override { m_player.setPosition(milliseconds); }
    qint64 position() const override { return m_player.position(); }
    int mediaStatus() const override { return int(m_player.mediaStatus()); }
    int error() const override { return int(m_player.error()); }
    QString errorString() const override { return m_player.errorString(); }

private:
    QMediaPlayer m_player;
};

} // namespace

void ActivityMediaPlayer::unload()
{
    // The sink is detached first, so the stop and the source change below run with no sink
    // attached. Setting an empty QUrl then drops the loaded media.
    setVideoSink(nullptr);
    stop();
    setSource(QUrl());
}

std::unique_ptr<ActivityMediaPlayer> ActivityMediaPlayer::create()
{
    return std::make_unique<QtActivityMediaPlayer>();
}
