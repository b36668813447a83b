#pragma once

#include <features/ActivityMediaPlayer.h>
#include <features/ActivityTime.h>

#include <media/DefaultPetDirectory.h>
#include <media/PetInfo.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <cstring>

// A media player that the test scripts: it records what the controller asks of it and reports
// the statuses and errors the test gives it. It counts the retirements a real player's rendering
// thread would race: a stop while a sink is attached to a loaded clip, and an empty frame given to
// the sink while this player still feeds it.
class FakeActivityPlayer final : public ActivityMediaPlayer
{
public:
    void setSource(const QUrl &source) override
    {
        m_source = source;
        m_status = source.isEmpty() ? NoMedia : Loading;
        sources.append(source);
    }
    QUrl source() const override { return m_source; }
    void setVideoSink(QVideoSink *sink) override
    {
        QObject::disconnect(m_blanking);
        m_sink = sink;
        if (sink)
            m_blanking = QObject::connect(sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
                if (!frame.isValid() && feeding())
                    ++unsafeRetirements;
            });
    }
    QVideoSink *videoSink() const override { return m_sink; }
    void setLoops(int value) override { loops = value; }
    void play() override { ++plays; playing = true; }
    void stop() override
    {
        if (feeding())
            ++unsafeRetirements;
        playing = false;
    }
    void setPosition(qint64 milliseconds) override { m_position = milliseconds; }
    qint64 position() const override { return m_position; }
    int mediaStatus() const override { return m_status; }
    int error() const override { return 0; }
    QString errorString() const override { return {}; }

    void report(int status)
    {
        m_status = status;
        emit mediaStatusChanged(status);
    }
    void fail() { emit errorOccurred(3, QStringLiteral("decoder failed")); }
    // Pushes one frame into the sink the controller handed to the player.
    void present(const QVideoFrame &frame)
    {
        if (m_sink)
            m_sink->setVideoFrame(frame);
    }

    QList<QUrl> sources;
    int plays = 0;
    int loops = 1;
    bool playing = false;
    int unsafeRetirements = 0;

private:
    bool feeding() const { return m_sink && !m_source.isEmpty(); }

    QUrl m_source;
    QPointer<QVideoSink> m_sink;
    QMetaObject::Connection m_blanking;
    int m_status = NoMedia;
    qint64 m_position = 0;
};

// A side-by-side frame (colour left, alpha right) whose alpha half is opaque where alpha() says.
template <typename AlphaFn>
QImage sideBySideImage(int halfWidth, int height, AlphaFn alpha)
{
    QImage image(2 * halfWidth, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < halfWidth; ++x) {
            image.setPixel(x, y, qRgb(200, 120, 60));
            image.setPixel(halfWidth + x, y, alpha(x, y) ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        }
    return image;
}

inline QVideoFrame videoFrameOf(const QImage &source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0), image.constScanLine(y),
                    size_t(image.width()) * 4);
    frame.unmap();
    return frame;
}

inline QVideoFrame opaqueFrame()
{
    return videoFrameOf(sideBySideImage(32, 32, [](int, int) { return true; }));
}

inline QString demoPetDirectory()
{
    return QDir(pawsel::builtInResourceRoot()).filePath(QStringLiteral("pet_dovoro"));
}

// The demo pet's package as the record of a personal pet of user: the package's own "videos",
// each clip also declaring colour and alpha tracks (as generated pets do).
inline PetInfo demoPetRecord(const QString &petId, const QString &userId, const QString &species = QStringLiteral("cat"))
{
    QFile file(QDir(demoPetDirectory()).filePath(QStringLiteral("videos.json")));
    file.open(QIODevice::ReadOnly);
    QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    QJsonObject videos = root.value(QStringLiteral("videos")).toObject();
    for (auto it = videos.begin(); it != videos.end(); ++it) {
        QJsonObject entry = it.value().toObject();
        const QString mixed = entry.value(QStringLiteral("mixed")).toString();
        entry.insert(QStringLiteral("rgb"), mixed);
        entry.insert(QStringLiteral("alpha"), mixed);
        it.value() = entry;
    }
    root.insert(QStringLiteral("videos"), videos);
    root.insert(QStringLiteral("pet_id"), petId);
    root.insert(QStringLiteral("user_id"), userId);
    root.insert(QStringLiteral("species"), species);
    return PetInfo::fromJson(root);
}

// Copies the demo pet's package into dir (clips, metadata) so a test may change its files.
inline bool copyDemoPackage(const QString &dir)
{
    const QDir source(demoPetDirectory());
    for (const QString &folder : {QStringLiteral("mixed"), QStringLiteral("keyframes")}) {
        QDir().mkpath(QDir(dir).filePath(folder));
        for (const QString &name : QDir(source.filePath(folder)).entryList(QDir::Files))
            if (!QFile::copy(source.filePath(folder + u'/' + name), QDir(dir).filePath(folder + u'/' + name)))
                return false;
    }
    return QFile::copy(source.filePath(QStringLiteral("videos.json")), QDir(dir).filePath(QStringLiteral("videos.json")));
}

// Wall time of a fake clock: a fixed epoch plus the fake clock's milliseconds.
inline ActivityTime fakeTime(FakeRuntimeClock &clock, qint64 epoch = 1760000000000)
{
    return ActivityTime{&clock, [&clock, epoch] { return epoch + clock.now(); }};
}
