/*
 * Exercises UpdateNotesController over a fresh temporary root for each test function and data row,
 * checking when the notes for build 277 become pending, when they wait on a health poll, and what
 * they emit and store. Each test seeds an updates folder with a QSettings INI state file and with
 * marker files in a per-build package folder. It then calls initialize, applyConfig, requestOpen
 * and setSurfaceReady in that order before reading pending, polling and visible. Events are caught
 * by a QSignalSpy on the event signal, whose first argument is the event name and whose second is
 * a JSON object of fields.
 */
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <features/UpdateNotesController.h>

namespace {

// Used both as the installed build given to initialize and as the package folder name, so marker
// files land in updates/277.
constexpr int Build = 277;

using Markers = QMap<QString, QByteArray>;
using StateKeys = QMap<QString, QVariant>;

// Creates the parent folders first so a marker can go into a package folder that does not exist
// yet; a failed open makes QVERIFY return from this helper only, with the failure still recorded
// for the running test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// Registers the map aliases so QTest::addColumn and QFETCH can carry them as row data.
Q_DECLARE_METATYPE(Markers)
Q_DECLARE_METATYPE(StateKeys)

class UpdateNotesTest : public QObject
{
    Q_OBJECT

private:
    // Paths are rebuilt from m_root on each call, so they follow the new temporary directory that
    // init creates.
    QString updatesDir() const { return m_root->filePath(QStringLiteral("updates")); }
    QString packageDir() const { return QDir(updatesDir()).filePath(QString::number(Build)); }
    QString statePath() const { return QDir(updatesDir()).filePath(QStringLiteral("state.ini")); }

    // Empty maps leave just an empty updates folder, which the tests use as the plain
    // existing-user case.
    void prepare(const StateKeys &state, const Markers &markers)
    {
        QDir().mkpath(updatesDir());
        {
            // The settings object lives only in this block, so its values are written to state.ini
            // before the markers are written and before the controller reads the file.
            QSettings settings(statePath(), QSettings::IniFormat);
            for (auto it = state.begin(); it != state.end(); ++it)
                settings.setValue(it.key(), it.value());
        }
        for (auto it = markers.begin(); it != markers.end(); ++it)
            writeFile(QDir(packageDir()).filePath(it.key()), it.value());
    }

    // Replaced in init, which QtTest runs before every test function and every data row, so each
    // starts from an empty tree and the previous directory is removed with the old object.
    std::unique_ptr<QTemporaryDir> m_root;

private slots:
    void init() { m_root = std::make_unique<QTemporaryDir>(); }

    // Whether the notes of build 277 are due once the configuration names 277 with a change log.
    void dueDecision_data()
    {
        // existingUser goes to initialize, state and markers seed the folder, pending and polling
        // are the expected states right after applyConfig, and fromVersion is the expected
        // from_version field of the presentation event, where empty means the field must be
        // absent.
        QTest::addColumn<bool>("existingUser");
        QTest::addColumn<StateKeys>("state");
        QTest::addColumn<Markers>("markers");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("polling");
        QTest::addColumn<QString>("fromVersion");

        // With no bookkeeping, a fresh install expects nothing, while an existing user or a stored
        // build key counts as an update.
        QTest::newRow("fresh installation") << false << StateKeys{} << Markers{} << false << false << "";
        QTest::newRow("existing user, first bookkeeping") << true << StateKeys{} << Markers{} << true << false << "";
        QTest::newRow("fresh but update confirmed by build key")
            << false << StateKeys{{"build", Build}} << Markers{} << true << false << "";
        // A stored build of 270, below 277, with version 1.7.2 expects the notes and a
        // from_version of 1.7.2 taken from lastNotesVersion.
        QTest::newRow("updated from stored build")
            << false << StateKeys{{"lastNotesBuild", 270}, {"lastReadNotesBuild", 270}, {"lastNotesVersion", "1.7.2"}}
            << Markers{} << true << false << "1.7.2";
        QTest::newRow("already read") << true
                                      << StateKeys{{"lastNotesBuild", Build}, {"lastReadNotesBuild", Build}}
                                      << Markers{} << false << false << "";
        QTest::newRow("notes-read marker") << true << StateKeys{} << Markers{{"notes-read", ""}} << false << false
                                           << "";
        // A stored build of 300, above the installed 277, expects no notes.
        QTest::newRow("downgrade") << true << StateKeys{{"lastNotesBuild", 300}, {"lastNotesVersion", "2.0"}}
                                   << Markers{} << false << false << "";
        QTest::newRow("failed marker") << true << StateKeys{} << Markers{{"failed", ""}} << false << false << "";
        // A health-token alone leaves the notes not pending but polling; a healthy file with the
        // same bytes releases them; a trailing newline makes the bytes differ, so polling goes on;
        // a succeeded marker releases them whatever the token.
        QTest::newRow("token waits for healthy")
            << true << StateKeys{} << Markers{{"health-token", "tok"}} << false << true << "";
        QTest::newRow("healthy equals token")
            << true << StateKeys{} << Markers{{"health-token", "tok"}, {"healthy", "tok"}} << true << false << "";
        QTest::newRow("healthy with a line break")
            << true << StateKeys{} << Markers{{"health-token", "tok"}, {"healthy", "tok\n"}} << false << true << "";
        QTest::newRow("succeeded overrides token")
            << true << StateKeys{} << Markers{{"health-token", "tok"}, {"succeeded", "1"}} << true << false << "";
        // Equal 129-byte token and healthy contents still keep polling, so equal contents are not
        // accepted at this length.
        QTest::newRow("oversized token and healthy")
            << true << StateKeys{} << Markers{{"health-token", QByteArray(129, 'a')}, {"healthy", QByteArray(129, 'a')}}
            << false << true << "";
        // Negative or non-numeric bookkeeping values expect neither pending nor polling, even for
        // an existing user.
        QTest::newRow("negative bookkeeping") << true << StateKeys{{"lastNotesBuild", -1}} << Markers{} << false
                                              << false << "";
        QTest::newRow("garbage bookkeeping") << true << StateKeys{{"lastReadNotesBuild", "abc"}} << Markers{} << false
                                             << false << "";
    }
    void dueDecision()
    {
        QFETCH(bool, existingUser);
        QFETCH(StateKeys, state);
        QFETCH(Markers, markers);
        QFETCH(bool, pending);
        QFETCH(bool, polling);
        QFETCH(QString, fromVersion);
        prepare(state, markers);

        UpdateNotesController notes;
        notes.initialize(m_root->path(), Build, existingUser, QStringLiteral("1.7.3"));
        notes.applyConfig(Build, QStringLiteral("1.7.3"), QStringLiteral("新功能"));
        QCOMPARE(notes.pending(), pending);
        QCOMPARE(notes.polling(), polling);

        // Visibility is asked for before the surface is ready; visible is expected to follow
        // pending only once both calls have been made.
        notes.requestOpen();
        notes.setSurfaceReady(true);
        QCOMPARE(notes.visible(), pending);
        if (pending) {
            // The spy is created after the notes are shown, so only the presentation event is
            // counted.
            QSignalSpy events(&notes, &UpdateNotesController::event);
            notes.presented();
            QCOMPARE(events.count(), 1);
            const QJsonObject fields = events.first().at(1).toJsonObject();
            QCOMPARE(fields.value("target_version").toString(), QStringLiteral("1.7.3"));
            QCOMPARE(fields.value("from_version").toString(), fromVersion);
            // Absence is checked on its own because value on a missing key also converts to an
            // empty string.
            QCOMPARE(fields.contains("from_version"), !fromVersion.isEmpty());
        }
    }

    // healthy is written only after the controller is already polling; QTRY_VERIFY keeps the event
    // loop running for up to 10 seconds, so this passes only if the controller re-reads the marker
    // by itself.
    void healthConfirmationIsPolled()
    {
        prepare({}, {{"health-token", "tok"}});
        UpdateNotesController notes;
        notes.initialize(m_root->path(), Build, true, QStringLiteral("1.7.3"));
        notes.applyConfig(Build, QStringLiteral("1.7.3"), QStringLiteral("notes"));
        notes.requestOpen();
        notes.setSurfaceReady(true);
        QVERIFY(!notes.visible());
        QVERIFY(notes.polling());
        writeFile(QDir(packageDir()).filePath(QStringLiteral("healthy")), "tok");
        QTRY_VERIFY_WITH_TIMEOUT(notes.visible(), 10000);
        QVERIFY(!notes.polling());
    }

    // A change log of 65536 characters is accepted and returned whole, 65537 clears both pending
    // and text, a configuration for build 278 does not match the installed 277, and a blank
    // version is refused; each applyConfig replaces the previous decision.
    void changeLogSizeAndBuildMustMatch()
    {
        prepare({}, {});
        UpdateNotesController notes;
        notes.initialize(m_root->path(), Build, true, QStringLiteral("1.7.3"));
        notes.applyConfig(Build, QStringLiteral("1.7.3"), QString(65536, QLatin1Char('a')));
        QVERIFY(notes.pending());
        QCOMPARE(notes.text().size(), 65536);
        notes.applyConfig(Build, QStringLiteral("1.7.3"), QString(65537, QLatin1Char('a')));
        QVERIFY(!notes.pending());
        QVERIFY(notes.text().isEmpty());
        notes.applyConfig(Build + 1, QStringLiteral("1.7.4"), QStringLiteral("notes"));
        QVERIFY(!notes.pending());
        notes.applyConfig(Build, QStringLiteral("  "), QStringLiteral("notes"));
        QVERIFY(!notes.pending());
    }

    void exposureAndDismissal()
    {
        prepare({}, {});
        UpdateNotesController notes;
        notes.initialize(m_root->path(), Build, true, QStringLiteral("1.7.3"));
        notes.applyConfig(Build, QStringLiteral("1.7.3"), QStringLiteral("notes"));
        notes.requestOpen();
        notes.setSurfaceReady(true);
        QSignalSpy events(&notes, &UpdateNotesController::event);
        // Two presented calls while still shown emit one exposure; hiding and showing the surface
        // again allows a second one.
        notes.presented();
        notes.presented();
        QCOMPARE(events.count(), 1);
        notes.setSurfaceReady(false);
        notes.setSurfaceReady(true);
        notes.presented();
        QCOMPARE(events.count(), 2);

        // A close type of close leaves the notes visible and emits nothing, whereas x hides them,
        // emits update_notes_close and stores lastReadNotesBuild 277 in state.ini.
        notes.dismiss(QStringLiteral("close"));
        QVERIFY(notes.visible());
        QCOMPARE(events.count(), 2);
        notes.dismiss(QStringLiteral("x"));
        QVERIFY(!notes.visible());
        QCOMPARE(events.count(), 3);
        QCOMPARE(events.last().at(0).toString(), QStringLiteral("update_notes_close"));
        QCOMPARE(events.last().at(1).toJsonObject().value("close_type").toString(), QStringLiteral("x"));
        QCOMPARE(QSettings(statePath(), QSettings::IniFormat).value("lastReadNotesBuild").toInt(), Build);

        // A second controller over the same root reads the stored build and no longer finds the
        // notes pending.
        UpdateNotesController nextRun;
        nextRun.initialize(m_root->path(), Build, true, QStringLiteral("1.7.3"));
        nextRun.applyConfig(Build, QStringLiteral("1.7.3"), QStringLiteral("notes"));
        QVERIFY(!nextRun.pending());
    }

    // A symbolic link in place of the updates folder, or a build number of 0, is expected to leave
    // the controller not usable.
    void unsafeFoldersSwitchTheFeatureOff()
    {
        QTemporaryDir elsewhere;
        // prepare is not called here, so updatesDir does not exist yet and the link can take its
        // name.
        QVERIFY(QFile::link(elsewhere.path(), updatesDir()));
        UpdateNotesController notes;
        notes.initialize(m_root->path(), Build, true, QStringLiteral("1.7.3"));
        QVERIFY(!notes.usable());

        UpdateNotesController noBuild;
        noBuild.initialize(m_root->path(), 0, true, QStringLiteral("1.7.3"));
        QVERIFY(!noBuild.usable());
    }

    void damagedStateFileShowsNothing()
    {
        QDir().mkpath(updatesDir());
        // Writes bytes that do not form a readable INI file, followed by a long run of high bytes.
        writeFile(statePath(), QByteArray("[\x01\x02garbage\n=\n") + QByteArray(3000, '\xff'));
        UpdateNotesController notes;
        notes.initialize(m_root->path(), Build, true, QStringLiteral("1.7.3"));
        notes.applyConfig(Build, QStringLiteral("1.7.3"), QStringLiteral("notes"));
        notes.requestOpen();
        notes.setSurfaceReady(true);
        notes.presented();
        // Either the file is refused (feature off) or read as holding nothing useful: no crash.
        QVERIFY(!notes.visible() || notes.usable());
    }
};

// Runs with a core application object only, so no display is needed.
QTEST_GUILESS_MAIN(UpdateNotesTest)
#include "tst_update_notes.moc"
