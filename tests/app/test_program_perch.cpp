// The window perch in the whole program: the Hoverkin program itself runs under Xvfb with an EWMH
// window manager (openbox), signed in as "u1" against the local fake backend, whose one pet "p1"
// carries the demo pet's clips (the package and then its optional clips, the perch's among them,
// are downloaded and committed by the program). Another program's window comes to the front and
// stays still; the test watches from outside, through the X server and the requests the backend
// receives, how the pet leaves its corner, perches on that window's top edge, goes along when the
// window moves, and comes back to its corner when the window closes.
#include "DemoPetBackend.h"
#include "../windowfollow/ForeignWindow.h"

#include <ProgramRunSupport.h>
#include <X11Desktop.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

#ifndef HOVERKIN_PROGRAM
#error "HOVERKIN_PROGRAM must name the program under test"
#endif

namespace {

// Start-up, downloads and the perch of an ASan build on a loaded machine are slow; every wait is
// a bound, not a delay.
constexpr int StartTimeoutMs = 300000;
constexpr int PerchTimeoutMs = 180000;
constexpr int StepTimeoutMs = 60000;
constexpr int PetExtent = 256; // the default pet scale
constexpr int CornerInset = 24; // right edge of the pet to the right edge of the screen

const QStringList PerchFiles{QStringLiteral("Health_1_exit.mp4"), QStringLiteral("Health_2_enter.mp4"),
                             QStringLiteral("Interaction_4_window_look.mp4"),
                             QStringLiteral("Interaction_5_window_reach.mp4")};

using programrun::waitFor;
using programrun::writeJson;

QString describe(const QRect &rect)
{
    return QStringLiteral("(%1, %2 %3x%4)").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

} // namespace

class ProgramPerchTest : public QObject
{
    Q_OBJECT

private:
    petfixture::Scenario m_s;
    QTemporaryDir m_root;
    X11Desktop m_desktop;
    QProcess m_windowManager;
    QProcess m_program;
    QProcess m_target;
    // The analytics events the program sent, in order.
    QList<QJsonObject> m_events;

    std::optional<X11Desktop::Window> petWindow() const
    {
        for (const X11Desktop::Window &window : m_desktop.windowsOfProcess(m_program.processId())) {
            if (window.depth == 32 && window.geometry.width() == PetExtent && window.geometry.height() == PetExtent)
                return window;
        }
        return std::nullopt;
    }

    QRect petGeometry() const
    {
        const auto pet = petWindow();
        return pet ? pet->geometry : QRect();
    }

    // The "window_peek" events so far: "start" and "end:" with the end reason.
    QStringList peekPhases() const
    {
        QStringList phases;
        for (const QJsonObject &event : m_events) {
            if (event.value(QStringLiteral("event_type")).toString() != QLatin1String("window_peek"))
                continue;
            const QJsonObject data =
                QJsonDocument::fromJson(event.value(QStringLiteral("event_data")).toString().toUtf8()).object();
            const QString phase = data.value(QStringLiteral("phase")).toString();
            phases.append(phase == QLatin1String("end")
                              ? phase + u':' + data.value(QStringLiteral("end_reason")).toString()
                              : phase);
        }
        return phases;
    }

    void collect(const QJsonObject &body)
    {
        const QJsonArray events = body.value(QStringLiteral("events")).toArray();
        if (events.isEmpty())
            m_events.append(body);
        for (const QJsonValue &event : events)
            m_events.append(event.toObject());
    }

private slots:
    void initTestCase()
    {
        if (!QFileInfo::exists(QDir(demoPetDirectory()).filePath(QStringLiteral("mixed/Health_1_exit.mp4"))))
            QSKIP("the demo pet's clips are not built");
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (openbox.isEmpty())
            QSKIP("openbox is not installed (scripts/setup installs it)");
        QVERIFY2(m_desktop.isOpen(), "no X display");
        QVERIFY(m_root.isValid());
        m_windowManager.start(openbox, {QStringLiteral("--sm-disable")});
        QVERIFY(m_windowManager.waitForStarted(10000));
        QVERIFY(waitFor(foreignwindow::windowManagerRunning, 20000));

        // The account's pet and its files; the analytics the program sends are kept.
        QVERIFY(m_s.startBackend());
        m_s.reset();
        m_s.serve(petfixture::demoPetCatalogRecord());
        m_s.extra = [this](const FakeBackend::Request &request) -> std::optional<FakeBackend::Reply> {
            if (request.apiPath.contains(QLatin1String("/events/collect"))) {
                collect(request.json());
                return FakeBackend::Reply::envelope();
            }
            return petfixture::demoPetEndpoints(request);
        };
        const QString certificate = m_root.filePath(QStringLiteral("backend.pem"));
        QVERIFY(FakeBackend::writeCertificate(certificate));

        // The stored session of a user who signed in before (in the form that still carries its
        // tokens, which the program moves into the keyring), whose pet stays where it is put.
        const QString data = m_s.data->path();
        QVERIFY(writeJson(data + QStringLiteral("/qt_client/session.json"),
                          {{QStringLiteral("user_id"), petfixture::User},
                           {QStringLiteral("access_token"), QStringLiteral("a-u1")},
                           {QStringLiteral("refresh_token"), QStringLiteral("r-u1")}}));
        QVERIFY(writeJson(data + QStringLiteral("/qt_client/users/u1/settings.json"),
                          {{QStringLiteral("user_id"), petfixture::User},
                           {QStringLiteral("desktop_walk_enabled"), false}}));

        // A run of its own (home, runtime folder), talking only to the local backend.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *folder : {"home", "runtime", "config"}) {
            QVERIFY(QDir().mkpath(m_root.filePath(QLatin1String(folder))));
        }
        QFile::setPermissions(m_root.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("HOME"), m_root.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("HOVERKIN_BACKEND_URL"), m_s.backend.baseUrl().toString());
        environment.insert(QStringLiteral("HOVERKIN_TELEMETRY_URL"), m_s.backend.telemetryUrl().toString());
        environment.insert(QStringLiteral("HOVERKIN_EXTRA_CA_FILE"), certificate);
        // The media plug-in is unloaded with a few allocations of its libraries still held.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           QStringLiteral("detect_leaks=0:abort_on_error=0:detect_stack_use_after_return=0"));
        m_program.setProcessEnvironment(environment);
        m_program.setProcessChannelMode(QProcess::ForwardedChannels);
        m_program.start(QStringLiteral(HOVERKIN_PROGRAM), {QStringLiteral("--data-root=") + data});
        QVERIFY(m_program.waitForStarted());
    }

    void cleanupTestCase()
    {
        for (QProcess *process : {&m_target, &m_program, &m_windowManager}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(30000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
        m_s.finish();
    }

    void perchesFollowsAndComesBack()
    {
        // The signed-in user's pet shows at its corner once its package is in, and its optional
        // clips (the exit, entry, look and reach clips among them) follow by their own download.
        const QSize screen = m_desktop.screenSize();
        const QPoint corner(screen.width() - PetExtent - CornerInset, screen.height() - PetExtent);
        QVERIFY2(waitFor([&] { return petGeometry().topLeft() == corner; }, StartTimeoutMs, 200),
                 qPrintable(QStringLiteral("the pet is not at its corner: ") + describe(petGeometry())));
        const QDir clips(m_s.petDirectory(QStringLiteral("p1")) + QStringLiteral("/mixed"));
        QVERIFY2(waitFor(
                     [&] {
                         for (const QString &file : PerchFiles) {
                             if (!clips.exists(file))
                                 return false;
                         }
                         return true;
                     },
                     StartTimeoutMs, 200),
                 "the perch clips were never committed");
        QCOMPARE(m_program.state(), QProcess::Running);

        // Another program's window comes to the front and stays still: after the schedule's
        // 30 seconds the pet leaves its corner and sits on the window's top edge.
        const quint64 window = foreignwindow::start(m_target, QStringLiteral(X11_WINDOW_HELPER));
        QVERIFY(window != 0);
        QRect frame;
        QVERIFY(waitFor([&] { return (frame = m_desktop.geometryOf(window)).isValid(); }, StepTimeoutMs));
        const auto perchedOn = [&](const QRect &target) {
            const QRect pet = petGeometry();
            return pet.isValid() && pet.top() < target.top() && pet.bottom() > target.top()
                   && pet.left() >= target.left() - PetExtent / 2 && pet.right() <= target.right() + PetExtent / 2;
        };
        QVERIFY2(waitFor([&] { return perchedOn(frame); }, PerchTimeoutMs, 100),
                 qPrintable(QStringLiteral("the pet %1 never perched on %2")
                                .arg(describe(petGeometry()), describe(frame))));
        QVERIFY2(waitFor([&] { return peekPhases().contains(QStringLiteral("start")); }, StepTimeoutMs),
                 qPrintable(peekPhases().join(u',')));

        // The window moves; the pet goes along and sits on its new top edge.
        const QPoint before = petGeometry().topLeft();
        const QPoint offset(300, 120);
        m_target.write(QStringLiteral("move %1 %2\n").arg(frame.x() + offset.x()).arg(frame.y() + offset.y()).toLatin1());
        QVERIFY(waitFor([&] { return m_desktop.geometryOf(window).topLeft() != frame.topLeft(); }, StepTimeoutMs));
        const QRect moved = m_desktop.geometryOf(window);
        QVERIFY2(waitFor([&] { return perchedOn(moved) && petGeometry().x() >= before.x() + offset.x() - 40; },
                         StepTimeoutMs),
                 qPrintable(QStringLiteral("the pet %1 stayed behind the window %2")
                                .arg(describe(petGeometry()), describe(moved))));

        // The window closes; the pet comes back to its corner, and the perch's end is reported.
        m_target.write("quit\n");
        QVERIFY(m_target.waitForFinished(20000));
        QVERIFY2(waitFor([&] { return petGeometry().topLeft() == corner; }, StepTimeoutMs),
                 qPrintable(QStringLiteral("the pet did not come back: ") + describe(petGeometry())));
        QVERIFY2(waitFor([&] { return peekPhases().size() >= 2; }, StepTimeoutMs), qPrintable(peekPhases().join(u',')));
        const QStringList phases = peekPhases();
        QCOMPARE(phases.first(), QStringLiteral("start"));
        QVERIFY2(phases.at(1) == QLatin1String("end:window_closed") || phases.at(1) == QLatin1String("end:tracking_failed"),
                 qPrintable(phases.join(u',')));
        QCOMPARE(m_program.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(ProgramPerchTest)

#include "test_program_perch.moc"
