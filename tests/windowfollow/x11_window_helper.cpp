// A foreign application window for the X11 desktop test: shows one plain window and follows
// commands read from standard input ("move x y", "activate", "minimize", "quit"). Prints
// "ready <window id>" once the window is shown.
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

class PlainWindow : public QRasterWindow
{
protected:
    // Fills the whole window with one colour on every paint.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), QColor(40, 90, 160));
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    PlainWindow window;
    window.setTitle(QStringLiteral("Perch target"));
    window.setGeometry(300, 400, 800, 500);
    window.show();
    window.requestActivate();
    // Queued until the event loop runs. The flush matters because stdout is a pipe read by the
    // test, which waits for this line.
    QTimer::singleShot(0, &window, [&window] {
        std::printf("ready %llu\n", static_cast<unsigned long long>(window.winId()));
        std::fflush(stdout);
    });
    // Fires when the test process writes to standard input.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
        char buffer[256];
        // Reads at most 255 bytes, leaving room for the terminator below. Zero (the test closed
        // the pipe) or a negative result quits.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer) - 1);
        if (n <= 0) {
            app.quit();
            return;
        }
        buffer[n] = 0;
        // One read may carry several commands, so the buffer is split into lines. Unknown words
        // are ignored, and missing coordinates read as 0.
        const QStringList lines = QString::fromLatin1(buffer).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &line : lines) {
            const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.value(0) == QLatin1String("move"))
                window.setPosition(words.value(1).toInt(), words.value(2).toInt());
            else if (words.value(0) == QLatin1String("activate"))
                window.requestActivate();
            else if (words.value(0) == QLatin1String("minimize"))
                window.showMinimized();
            else if (words.value(0) == QLatin1String("quit"))
                app.quit();
        }
    });
    return app.exec();
}
