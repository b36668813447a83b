#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class QMediaPlayer;
class QVideoSink;

// The media player of a full-screen or home activity: one clip at a time into one video sink,
// without audio. The production player wraps QMediaPlayer; tests script a player of their own
// to drive media statuses and errors on a fake clock. Statuses and errors use QMediaPlayer's
// numbers (no media 0 ... end of media 6, invalid media 7).
class ActivityMediaPlayer : public QObject
{
    Q_OBJECT

public:
    enum Status { NoMedia = 0, Loading = 1, Loaded = 2, Stalled = 3, Buffering = 4, Buffered = 5,
                  EndOfMedia = 6, InvalidMedia = 7 };

    using QObject::QObject;

    virtual void setSource(const QUrl &source) = 0;
    virtual QUrl source() const = 0;
    virtual void setVideoSink(QVideoSink *sink) = 0;
    virtual QVideoSink *videoSink() const = 0;
    // 1 plays once, -1 loops (the FFmpeg back end ignores it; end of media restarts instead).
    virtual void setLoops(int loops) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual void setPosition(qint64 milliseconds) = 0;
    virtual qint64 position() const = 0;
    virtual int mediaStatus() const = 0;
    virtual int error() const = 0;
    virtual QString errorString() const = 0;

    // Lets go of the clip and of the sink, in the one safe order: the sink is detached first (that
    // waits for the player's rendering thread), then the player stops and drops the clip. A stop
    // with the sink attached has that thread publish a frame into the sink while the stop
    // publishes its empty frame there from this one.
    void unload();

    // The player of the program: QMediaPlayer without audio output.
    static std::unique_ptr<ActivityMediaPlayer> create();

signals:
    void mediaStatusChanged(int status);
    void errorOccurred(int error, const QString &text);
};
