// Software decoding on this Qt's FFmpeg media backend: with it forced, a real clip still decodes
// and no hardware device request reaches FFmpeg; without it, the backend's requests go through.
#include "MediaFixtures.h"

#include <media/DecoderHardware.h>

class TestDecoderHardware : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The test program exports the entry point as the main program does; without that the
        // backend would bind to FFmpeg's and nothing below would be seen.
        QVERIFY(DecoderHardware::interceptsDeviceRequests());
    }

    void cleanup() { DecoderHardware::forceSoftwareDecoding(false); }

    // Each clip the backend opens asks for hardware devices (this Qt tries every type the codec
    // offers). Forced software decoding refuses them all, and the clip decodes on the processor.
    void forcedSoftwareDecodingOpensNoDevice_data()
    {
        QTest::addColumn<bool>("forced");
        QTest::newRow("hardware allowed") << false;
        QTest::newRow("software forced") << true;
    }
    void forcedSoftwareDecodingOpensNoDevice()
    {
        QFETCH(bool, forced);
        DecoderHardware::forceSoftwareDecoding(forced);
        QCOMPARE(DecoderHardware::softwareDecodingForced(), forced);
        const DecoderHardware::DeviceRequests before = DecoderHardware::deviceRequests();

        const QVideoFrame frame = firstDecodedFrame(fixtureClip("offcentre.mp4"));
        QVERIFY(frame.isValid());
        QVERIFY(frame.handleType() == QVideoFrame::NoHandle);

        const DecoderHardware::DeviceRequests after = DecoderHardware::deviceRequests();
        if (forced) {
            QCOMPARE(after.passedOn, before.passedOn);
            QVERIFY2(after.refused > before.refused, "the backend asked for no device: nothing was tested");
        } else {
            QCOMPARE(after.refused, before.refused);
            QVERIFY2(after.passedOn > before.passedOn, "the backend's device requests did not reach FFmpeg");
        }
    }
};

QTEST_MAIN(TestDecoderHardware)
#include "test_decoder_hardware.moc"
