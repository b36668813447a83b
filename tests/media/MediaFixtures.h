#pragma once

#include <QCoreApplication>
#include <QMediaPlayer>
#include <QString>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtTest>

// Clips generated at build time for the media tests (see pawsel_demopet --fixtures).
inline QString fixtureClip(const char *name)
{
    return QStringLiteral(HOVERKIN_MEDIA_FIXTURE_DIR "/") + QLatin1String(name);
}

// Decodes the first valid frame of a clip with the FFmpeg backend.
inline QVideoFrame firstDecodedFrame(const QString &path)
{
    QMediaPlayer player;
    QVideoSink sink;
    QVideoFrame first;
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink, [&](const QVideoFrame &frame) {
        if (!first.isValid() && frame.isValid())
            first = frame;
    }, Qt::DirectConnection);
    player.setVideoSink(&sink);
    player.setSource(QUrl::fromLocalFile(path));
    player.play();
    QElapsedTimer timer;
    timer.start();
    while (!first.isValid() && timer.elapsed() < 10000)
        QTest::qWait(10);
    player.stop();
    return first;
}
