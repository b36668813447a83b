// The control panel at rest, in-process with the real controller and root scene under Xvfb: once a page's entrance animations have ended, a page that
// plays no clip swaps no frame; a page that plays clips draws at most once per new frame its clips
// bring; a minimised or hidden panel swaps no frame and runs no animation, timer or player.
#include "PanelPageTour.h"

#include <qml/MixedVideoCompositor.h>
#include <qml/WindowExposure.h>

#include <QScopeGuard>
#include <QtQml>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

namespace {

// Frames taken by the clip compositors under `root` since they were made.
int takenFrames(const QObject *root)
{
    int sum = 0;
    for (const MixedVideoCompositor *compositor : root->findChildren<MixedVideoCompositor *>())
        sum += compositor->takenFrames();
    return sum;
}

} // namespace

class ProgramPanelRestTest : public QObject
{
    Q_OBJECT

    paneltour::Tour m_tour;

    QQuickWindow *panel() { return m_tour.panel(); }

    // Frames the panel swaps over `ms` while nothing is asked of it.
    int framesOver(int ms)
    {
        const paneltour::FrameCounter frames;
        QTest::qWait(ms);
        return frames.of(panel());
    }

    // Frames the settled panel swaps over a second. Work that was under way when the panel
    // settled (a reply, a picture decoded late on a loaded machine) may draw once more: a second
    // that saw a frame is measured again after the panel has settled anew, so that only a panel
    // that keeps drawing counts.
    int restingFrames()
    {
        const int frames = framesOver(1000);
        if (frames == 0 || !m_tour.settle())
            return frames;
        return framesOver(1000);
    }

    // A minimised or hidden panel: nothing drawn, nothing under it that animates.
    void verifyAtRest(const char *what)
    {
        QVERIFY2(m_tour.settle(), what);
        const int frames = restingFrames();
        QVERIFY2(frames == 0, qPrintable(QStringLiteral("%1: %2 frames").arg(QLatin1String(what)).arg(frames)));
        const QStringList busy = paneltour::busyParts(panel());
        QVERIFY2(busy.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(what), busy.join(QStringLiteral("; ")))));
    }

private slots:
    void initTestCase()
    {
        if (!QFileInfo::exists(QDir(demoPetDirectory()).filePath(QStringLiteral("videos.json"))))
            QSKIP("the demo pet's package is not built");
        QVERIFY(m_tour.start());
    }

    void cleanupTestCase() { m_tour.finish(); }

    // Page by page in the tour's order (each page is reached from the one before).
    void pagesRest_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("playsClips");
        for (const QString &page : paneltour::Tour::pages())
            QTest::newRow(qPrintable(page)) << page << paneltour::Tour::playsClips(page);
    }

    void pagesRest()
    {
        QFETCH(QString, page);
        QFETCH(bool, playsClips);
        QVERIFY2(m_tour.open(page), qPrintable(page));
        if (playsClips) {
            // The sleeping pet, the skills' previews and the skill page's pet loop: one render per
            // new frame at most
            // (a frame that a render takes along with another's costs nothing).
            QTest::qWait(2000);
            const int taken = takenFrames(panel());
            const int frames = framesOver(2000);
            const int newFrames = takenFrames(panel()) - taken;
            QVERIFY2(newFrames > 0, "no clip plays");
            QVERIFY2(frames <= newFrames + 2, qPrintable(QStringLiteral("%1 renders for %2 new frames").arg(frames).arg(newFrames)));
            if (page == QLatin1String("skills") && QQuickWindow::sceneGraphBackend() == QLatin1String("software")) {
                // Once played through, the cards' previews are drawn from their kept pictures and
                // their players rest; the previews go on moving.
                const auto cardPlayers = [this] {
                    return paneltour::busyParts(panel()).filter(QStringLiteral("skillPanelList/")).join(QStringLiteral("; "));
                };
                QTRY_VERIFY2_WITH_TIMEOUT(cardPlayers().isEmpty(), qPrintable(cardPlayers()), 20000);
                // Five cards at 15 frames a second; a loaded machine may take fewer of them.
                const int before = takenFrames(panel());
                QTest::qWait(2000);
                QVERIFY2(takenFrames(panel()) - before >= 5 * 10, qPrintable(QString::number(takenFrames(panel()) - before)));
            }
            return;
        }
        // Qt's render loop draws every shown window once when an animation starts in any of them,
        // and the desktop pet's windows start their own: the pet stays hidden while the panel's
        // own rest is measured.
        m_tour.controller().settings().setPetVisible(false);
        const auto showPet = qScopeGuard([this] { m_tour.controller().settings().setPetVisible(true); });
        QVERIFY2(m_tour.settle(), qPrintable(paneltour::busyParts(panel()).join(QStringLiteral("; "))));
        const int frames = restingFrames();
        QVERIFY2(frames == 0, qPrintable(QStringLiteral("%1 frames; %2").arg(frames).arg(paneltour::busyParts(panel()).join(QStringLiteral("; ")))));
    }

    // With the skills' previews playing, a minimised panel stops them and draws nothing; shown
    // again, it draws; hidden, it draws nothing again, also while the pet sleeps in its room.
    void minimisedOrHiddenPanelRests()
    {
        QVERIFY(m_tour.open(QStringLiteral("pet")));
        QVERIFY(m_tour.open(QStringLiteral("skills")));
        QTRY_VERIFY_WITH_TIMEOUT(!paneltour::busyParts(panel()).isEmpty(), 20000);

        panel()->showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(!WindowExposure::shownFor(panel()), 20000);
        verifyAtRest("minimised");

        panel()->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(panel()));
        QVERIFY(m_tour.open(QStringLiteral("home")));
        QTRY_VERIFY_WITH_TIMEOUT(framesOver(500) > 0, 20000);
        panel()->hide();
        verifyAtRest("hidden");
        QVERIFY(m_tour.controller().homeSleepController().active());
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ProgramPanelRestTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_program_panel_rest.moc"
