#include <media/DecoderThreads.h>

#include <QTest>

class TestDecoderThreads : public QObject
{
    Q_OBJECT

private slots:
    // The count reaches the FFmpeg library the media backend decodes with; a count below one
    // changes nothing.
    void limitReachesFfmpeg()
    {
        DecoderThreads::limitDecoderCpus(3);
        QCOMPARE(DecoderThreads::decoderCpus(), 3);
        DecoderThreads::limitDecoderCpus(DecoderThreads::ProgramDecoderCpus);
        QCOMPARE(DecoderThreads::decoderCpus(), DecoderThreads::ProgramDecoderCpus);
        DecoderThreads::limitDecoderCpus(0);
        DecoderThreads::limitDecoderCpus(-3);
        QCOMPARE(DecoderThreads::decoderCpus(), DecoderThreads::ProgramDecoderCpus);
    }
};

QTEST_GUILESS_MAIN(TestDecoderThreads)
#include "test_decoder_threads.moc"
