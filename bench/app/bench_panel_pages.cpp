// The control panel's cost page by page: the program's controller and root scene in-process (the
// demo pet on the desktop beside the panel, signed in against the local fake backend where a page
// needs it), each page opened as a user reaches it, left to settle for SETTLE seconds, then
// measured over SECONDS: CPU time of the whole process (% of one core), frames swapped per second
// by the panel and by all windows. Then the same with the panel minimised and hidden.
//
//   bench_panel_pages [--seconds N] [--settle N] [--explain] [--grab DIR] [page ...]
//
// --explain lists, for every page, the busiest threads, each window that draws with its renders a
// second beside the video frames its compositors take, and what keeps the panel drawing (running
// animations, repeating timers, playing media, live layers). --grab saves each page as the panel
// draws it after settling, as DIR/<page>.png (to compare renderers side by side). Run it with bench/app/panel-pages.sh (private Xvfb and
// openbox, Mesa's software OpenGL).
#include "PanelPageTour.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QtQml>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QPointer>
#include <QQuickItem>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

namespace {

// CPU ticks per thread name (threads of one name summed); the main thread is "GUI thread" (the
// decoders' worker threads that it starts take its name).
QMap<QString, qint64> threadTicks()
{
    QMap<QString, qint64> ticks;
    const QString main = QString::number(getpid());
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        const QString name = task == main ? QStringLiteral("GUI thread") : QString::fromUtf8(comm.readAll().trimmed());
        if (fields.size() > 12)
            ticks[name] += fields[11].toLongLong() + fields[12].toLongLong();
    }
    return ticks;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void report(const char *name, paneltour::Tour &tour, int seconds, bool explain)
{
    const paneltour::FrameCounter frames;
    // The video frames each compositor takes, to tell renders for new frames from the others.
    std::vector<std::pair<QPointer<QQuickItem>, int>> taken;
    for (const auto &[window, count] : frames.each()) {
        for (QQuickItem *item : window->findChildren<QQuickItem *>()) {
            if (item->inherits("MixedVideoCompositor"))
                taken.emplace_back(item, item->property("takenFrames").toInt());
        }
    }
    const QMap<QString, qint64> ticks = threadTicks();
    const double cpu = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(seconds * 1000);
    const double elapsed = double(wall.elapsed()) / 1000;
    std::printf("%-12s %6.1f %%  panel %5.1f renders/s  all windows %5.1f renders/s\n", name,
                100 * (cpuSeconds() - cpu) / elapsed, frames.of(tour.panel()) / elapsed, frames.all() / elapsed);
    if (explain) {
        const QMap<QString, qint64> after = threadTicks();
        const double hz = double(sysconf(_SC_CLK_TCK));
        for (auto it = after.begin(); it != after.end(); ++it) {
            const double share = 100 * double(it.value() - ticks.value(it.key())) / hz / elapsed;
            if (share >= 1)
                std::printf("    thread %-18s %5.1f %%\n", qPrintable(it.key()), share);
        }
        for (const auto &[window, count] : frames.each()) {
            if (count > 0)
                std::printf("    window %s %s (%dx%d) %5.1f renders/s\n", window->metaObject()->className(),
                            qPrintable(window->objectName()), window->width(), window->height(), count / elapsed);
        }
        for (const auto &[item, before] : taken) {
            const int count = item ? item->property("takenFrames").toInt() - before : 0;
            if (count > 0)
                std::printf("    video %s in %s %5.1f frames/s taken\n", qPrintable(item->objectName()),
                            item->window() ? qPrintable(item->window()->objectName()) : "no window", count / elapsed);
        }
        for (const QString &part : paneltour::busyParts(tour.panel()))
            std::printf("    %s\n", qPrintable(part));
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("Measured time per page."), QStringLiteral("s"), QStringLiteral("10")});
    parser.addOption({QStringLiteral("settle"), QStringLiteral("Time a page settles first."), QStringLiteral("s"), QStringLiteral("10")});
    parser.addOption({QStringLiteral("explain"), QStringLiteral("List what keeps each page drawing.")});
    parser.addOption({QStringLiteral("grab"), QStringLiteral("Save each settled page into this folder."), QStringLiteral("dir")});
    parser.addPositionalArgument(QStringLiteral("page"), paneltour::Tour::pages().join(u' '));
    parser.process(app);
    const int seconds = parser.value(QStringLiteral("seconds")).toInt();
    const int settle = parser.value(QStringLiteral("settle")).toInt();
    const bool explain = parser.isSet(QStringLiteral("explain"));
    const QStringList wanted = parser.positionalArguments();
    const QString grabs = parser.value(QStringLiteral("grab"));
    if (!grabs.isEmpty() && !QDir().mkpath(grabs)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(grabs));
        return 1;
    }

    paneltour::Tour tour;
    if (!tour.start()) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    std::printf("%-12s %8s\n", "page", "CPU");
    for (const QString &page : paneltour::Tour::pages()) {
        if (!tour.open(page)) {
            std::fprintf(stderr, "page %s did not open\n", qPrintable(page));
            return 1;
        }
        if (!wanted.isEmpty() && !wanted.contains(page))
            continue;
        QTest::qWait(settle * 1000);
        if (!grabs.isEmpty())
            tour.panel()->grabWindow().save(QDir(grabs).filePath(page + QStringLiteral(".png")));
        report(qPrintable(page), tour, seconds, explain);
    }
    tour.panel()->showMinimized();
    QTest::qWait(settle * 1000);
    report("minimised", tour, seconds, explain);
    tour.panel()->showNormal();
    tour.panel()->hide();
    QTest::qWait(settle * 1000);
    report("hidden", tour, seconds, explain);
    tour.finish();
    return 0;
}
