// The one reader and writer of data-root files, and the INI settings built on them, against the
// damaged entries a data root can hold: nothing blocks, nothing grows past its cap, nothing is
// written through a link, and a refused entry stays as it was.

#include "DamagedFiles.h"

#include <foundation/SafeFiles.h>
#include <foundation/SafeIniSettings.h>

#include <QDate>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using damaged::Kind;
using pawsel::FileReadStatus;

class SafeFilesTest : public QObject
{
    Q_OBJECT

private:
    QString m_root;
    QString m_outside;
    std::unique_ptr<QTemporaryDir> m_rootDir;
    std::unique_ptr<QTemporaryDir> m_outsideDir;

    static QByteArray validJson() { return QByteArrayLiteral("{\"device_id\":\"0123456789abcdef\"}"); }

private slots:
    void init()
    {
        m_rootDir = std::make_unique<QTemporaryDir>();
        m_outsideDir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_rootDir->isValid() && m_outsideDir->isValid());
        m_root = m_rootDir->path();
        m_outside = m_outsideDir->filePath(QStringLiteral("precious.txt"));
    }

    void readersRefuseWithoutBlocking_data() { damaged::addRows(); }
    void readersRefuseWithoutBlocking()
    {
        QFETCH(int, kind);
        const QString path = m_root + QStringLiteral("/qt_client/device.json");
        QVERIFY(damaged::plant(path, Kind(kind), validJson(), m_outside));
        const QByteArray before = damaged::fingerprint(path);
        QElapsedTimer timer;
        timer.start();

        const pawsel::FileReadResult whole = pawsel::readFileCapped(path, 65536);
        const pawsel::FileReadResult head = pawsel::readFileHead(path, 1024);
        QFile opened;
        const pawsel::FileReadResult open = pawsel::openRegularFile(opened, path);

        switch (Kind(kind)) {
        case Kind::OutsideLink:
            QCOMPARE(whole.status, FileReadStatus::SymbolicLink);
            QCOMPARE(head.status, FileReadStatus::SymbolicLink);
            QCOMPARE(open.status, FileReadStatus::SymbolicLink);
            QVERIFY(whole.damaged());
            break;
        case Kind::Fifo:
        case Kind::Folder:
            QCOMPARE(whole.status, FileReadStatus::NotRegular);
            QCOMPARE(head.status, FileReadStatus::NotRegular);
            QCOMPARE(open.status, FileReadStatus::NotRegular);
            QVERIFY(!opened.isOpen());
            break;
        case Kind::HugeSparse:
            QCOMPARE(whole.status, FileReadStatus::TooLarge);
            QCOMPARE(whole.error, QStringLiteral("File is larger than 65536 bytes"));
            QVERIFY(whole.bytes.isEmpty());
            QCOMPARE(head.status, FileReadStatus::Ok);
            QCOMPARE(head.bytes.size(), 1024);
            QCOMPARE(open.status, FileReadStatus::Ok);
            QCOMPARE(opened.size(), damaged::HugeBytes);
            break;
        case Kind::Empty:
            QCOMPARE(whole.status, FileReadStatus::Ok);
            QVERIFY(whole.bytes.isEmpty());
            QCOMPARE(head.status, FileReadStatus::Ok);
            break;
        case Kind::Truncated:
            QCOMPARE(whole.status, FileReadStatus::Ok);
            QCOMPARE(whole.bytes, validJson().left(validJson().size() / 2));
            QCOMPARE(head.bytes, whole.bytes);
            break;
        case Kind::OutsideFolderLink: // the writers' kinds: no rows here
        case Kind::OutsideHardLink:
            break;
        }
        QVERIFY2(timer.elapsed() < 2000, "a read blocked");
        QVERIFY(!pawsel::describeReadFailure(whole).isEmpty());
        QCOMPARE(damaged::fingerprint(path), before);
        if (Kind(kind) == Kind::OutsideLink)
            QCOMPARE(damaged::readBytes(m_outside), damaged::outsideBytes());
    }

    // A file that holds less than the cap costs what it holds, not the cap.
    void readBufferFitsTheFile()
    {
        const QString path = m_root + QStringLiteral("/small.json");
        QVERIFY(damaged::writeBytes(path, validJson()));
        const pawsel::FileReadResult file = pawsel::readFileCapped(path, 64 * 1024 * 1024);
        QCOMPARE(file.bytes, validJson());
        QVERIFY(file.bytes.capacity() <= validJson().size() + 1);
        // A file of exactly the cap is whole; one byte more is refused.
        QCOMPARE(pawsel::readFileCapped(path, validJson().size()).status, FileReadStatus::Ok);
        QCOMPARE(pawsel::readFileCapped(path, validJson().size() - 1).status, FileReadStatus::TooLarge);
        QCOMPARE(pawsel::readFileCapped(m_root + QStringLiteral("/none"), 10).status, FileReadStatus::Missing);
    }

    // Writing replaces a regular file by rename and refuses every other entry, leaving it and
    // whatever a link names untouched; a copy never reads from a FIFO or through a link.
    void writersNeverWriteThrough_data() { damaged::addWriterRows(); }
    void writersNeverWriteThrough()
    {
        QFETCH(int, kind);
        const damaged::SettledDataRoot settled(m_root);
        const QString path = m_root + QStringLiteral("/qt_client/analytics-events.json");
        QVERIFY(damaged::plant(path, Kind(kind), validJson(), m_outside));
        const QByteArray before = damaged::fingerprint(path);
        const QByteArray outsideBefore = damaged::outsideState(m_outside);
        const bool replaceable = !damaged::refusedAsEntry(Kind(kind)) || Kind(kind) == Kind::HugeSparse;

        QCOMPARE(pawsel::writeFileAtomically(path, "[]"), replaceable);
        if (replaceable)
            QCOMPARE(damaged::fingerprint(path), QByteArray("file:[]"));
        else
            QCOMPARE(damaged::fingerprint(path), before);

        const QString source = m_root + QStringLiteral("/source.json");
        QVERIFY(damaged::writeBytes(source, validJson()));
        QCOMPARE(pawsel::copyFileAtomically(source, path).ok(), replaceable);
        if (!replaceable)
            QCOMPARE(damaged::fingerprint(path), before);
        QSaveFile streamed(path);
        QCOMPARE(pawsel::openSaveFile(streamed).ok(), replaceable);
        if (streamed.isOpen())
            streamed.cancelWriting();

        // A link, FIFO or folder as the source of a copy (a huge file would be copied whole: a
        // copy streams and has no cap).
        if (damaged::refusedAsEntry(Kind(kind)) && Kind(kind) != Kind::HugeSparse && Kind(kind) != Kind::OutsideFolderLink) {
            const QString damagedSource = m_root + QStringLiteral("/qt_client/source");
            QVERIFY(damaged::plant(damagedSource, Kind(kind), validJson(), m_outside));
            const QString copy = m_root + QStringLiteral("/copy.json");
            QCOMPARE(pawsel::copyFileAtomically(damagedSource, copy).stage, pawsel::AtomicWriteStage::Read);
            QCOMPARE(damaged::fingerprint(copy), QByteArray("absent"));
        }

        QCOMPARE(damaged::outsideState(m_outside), outsideBefore);
    }

    // An INI file of the data root: a damaged one is refused and never written; an empty or
    // truncated one is simply taken as it reads and replaced by the next save.
    void iniSettingsRefuseDamagedFiles_data() { damaged::addWriterRows(QStringLiteral("state.ini")); }
    void iniSettingsRefuseDamagedFiles()
    {
        QFETCH(int, kind);
        const damaged::SettledDataRoot settled(m_root);
        const QString path = m_root + QStringLiteral("/updates/state.ini");
        const QByteArray valid = "[General]\nbuild=12\nurl=https://example.invalid/p\n";
        QVERIFY(damaged::plant(path, Kind(kind), valid, m_outside));
        const QByteArray before = damaged::fingerprint(path);
        const QByteArray outsideBefore = damaged::outsideState(m_outside);
        QElapsedTimer timer;
        timer.start();
        {
            pawsel::SafeIniSettings settings(path);
            // A truncated file reads as far as it goes.
            const QString url = settings.value(QStringLiteral("url")).toString();
            QVERIFY(Kind(kind) == Kind::Truncated ? QStringLiteral("https://example.invalid/p").startsWith(url)
                                                  : url.isEmpty());
            settings.setValue(QStringLiteral("build"), 7);
            settings.sync();
            if (damaged::refusedAsEntry(Kind(kind))) {
                QCOMPARE(settings.status(), QSettings::AccessError);
                QCOMPARE(damaged::fingerprint(path), before);
            } else {
                QCOMPARE(settings.status(), QSettings::NoError);
            }
        }
        QVERIFY2(timer.elapsed() < 2000, "the settings blocked");
        if (damaged::refusedAsEntry(Kind(kind))) {
            QCOMPARE(damaged::fingerprint(path), before);
        } else {
            QSettings written(path, QSettings::IniFormat);
            QCOMPARE(written.value(QStringLiteral("build")).toInt(), 7);
        }
        QCOMPARE(damaged::outsideState(m_outside), outsideBefore);
    }

    // Creating folders below the data root: a link or a file on the way is refused, logged with
    // the path and the reason, and nothing is made beyond it; the data root itself may lie under
    // a linked parent (or be a link), which changes nothing below it.
    void foldersAreMadeOnlyBelowRealFolders()
    {
        const QString realRoot = m_root + QStringLiteral("/real-root");
        const QString linkedRoot = m_root + QStringLiteral("/linked-root");
        QVERIFY(QDir().mkpath(realRoot) && QFile::link(realRoot, linkedRoot));
        const damaged::SettledDataRoot settled(linkedRoot);

        const QString deep = linkedRoot + QStringLiteral("/qt_client/users/guest");
        QVERIFY(pawsel::makeDataFolder(deep));
        QCOMPARE(damaged::fingerprint(realRoot + QStringLiteral("/qt_client/users/guest")), QByteArray("dir"));
        QVERIFY(pawsel::writeFileAtomically(deep + QStringLiteral("/settings.json"), validJson()));

        const QString outside = damaged::outsideFolder(m_outside);
        QVERIFY(QDir().mkpath(outside) && QFile::link(outside, linkedRoot + QStringLiteral("/updates")));
        QVERIFY(damaged::writeBytes(linkedRoot + QStringLiteral("/cache"), validJson()));
        const QByteArray outsideBefore = damaged::outsideState(m_outside);

        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("event=data_path_refused file=.*/updates/12/notes "
                                                               "reason=Refusing to follow a symbolic link.*/updates$")));
        QString error;
        QVERIFY(!pawsel::makeDataFolder(linkedRoot + QStringLiteral("/updates/12/notes"), &error));
        QVERIFY2(error.contains(QStringLiteral("/updates")), qPrintable(error));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("reason=Not a folder: .*/cache$")));
        QVERIFY(!pawsel::makeDataFolder(linkedRoot + QStringLiteral("/cache/bounds")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("event=data_path_refused")));
        QVERIFY(!pawsel::makeDataFolder(linkedRoot + QStringLiteral("/updates")));
        QCOMPARE(damaged::outsideState(m_outside), outsideBefore);
        QCOMPARE(damaged::readBytes(linkedRoot + QStringLiteral("/cache")), validJson());

        // Outside the data root nothing changes.
        QVERIFY(pawsel::makeDataFolder(m_root + QStringLiteral("/elsewhere/a")));
    }

    // Two data roots (the data root and the legacy root of a default start): each holds its own
    // paths to the rule, folders are made and trees removed below real folders only, and a tree
    // that is itself a link loses the link, never what it names.
    void everyDataRootIsRuled()
    {
        const QString first = m_root + QStringLiteral("/data");
        const QString second = m_root + QStringLiteral("/home/AppData/quillorin");
        const QString outside = damaged::outsideFolder(m_outside);
        QVERIFY(damaged::writeBytes(outside + QStringLiteral("/p1/keep/kept.json"), validJson()));
        QVERIFY(QDir().mkpath(first) && QDir().mkpath(second));
        QVERIFY(QFile::link(outside, second + QStringLiteral("/qv_pet")));
        QVERIFY(QFile::link(outside, first + QStringLiteral("/updates")));
        pawsel::confineWritesToDataRoots({first, second});
        const auto unsettle = qScopeGuard([] { pawsel::confineWritesToDataRoot({}); });
        QCOMPARE(pawsel::confinedDataRoots(), (QStringList{first, second}));
        const QByteArray outsideBefore = damaged::outsideState(m_outside);

        for (const QString &linked : {second + QStringLiteral("/qv_pet"), first + QStringLiteral("/updates")}) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("event=data_path_refused")));
            QVERIFY(!pawsel::makeDataFolder(linked + QStringLiteral("/p1/new")));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("event=data_path_refused")));
            QVERIFY(!pawsel::removeDataTree(linked + QStringLiteral("/p1/keep")));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("event=data_path_refused")));
            QVERIFY(!pawsel::writeFileAtomically(linked + QStringLiteral("/p1/keep/kept.json"), "{}"));
        }
        QCOMPARE(damaged::outsideState(m_outside), outsideBefore);

        QVERIFY(pawsel::makeDataFolder(second + QStringLiteral("/users/guest")));
        QVERIFY(pawsel::removeDataTree(second + QStringLiteral("/users")));
        QVERIFY(!QFileInfo::exists(second + QStringLiteral("/users")));
        QVERIFY(pawsel::removeDataTree(second + QStringLiteral("/qv_pet")));
        QCOMPARE(damaged::fingerprint(second + QStringLiteral("/qv_pet")), QByteArray("absent"));
        QCOMPARE(damaged::outsideState(m_outside), outsideBefore);
    }

    // A scratch folder planted as a link loses the link (never what it names) and becomes a real
    // folder; the folders above it are held to the rule as any other.
    void scratchFolderReplacesAPlantedLink()
    {
        const damaged::SettledDataRoot settled(m_root);
        const QString outside = damaged::outsideFolder(m_outside);
        QVERIFY(damaged::writeBytes(outside + QStringLiteral("/kept.json"), validJson()));
        const QString scratch = m_root + QStringLiteral("/pets/p1/.resource-sync.backup");
        QVERIFY(QDir().mkpath(m_root + QStringLiteral("/pets/p1")) && QFile::link(outside, scratch));
        const QByteArray outsideBefore = damaged::outsideState(m_outside);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("event=scratch_link_removed")));
        QVERIFY(pawsel::makeScratchFolder(scratch));
        QCOMPARE(damaged::fingerprint(scratch), QByteArray("dir"));
        QVERIFY(QDir(scratch).isEmpty());
        QVERIFY(pawsel::makeScratchFolder(scratch));
        QCOMPARE(damaged::outsideState(m_outside), outsideBefore);

        QVERIFY(QDir(m_root + QStringLiteral("/pets")).removeRecursively());
        QVERIFY(QFile::link(outside, m_root + QStringLiteral("/pets")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("event=data_path_refused")));
        QVERIFY(!pawsel::makeScratchFolder(scratch));
        QCOMPARE(damaged::outsideState(m_outside), outsideBefore);
    }

    // Existing users' files: what is read is what QSettings reads, and what is saved is
    // byte for byte what QSettings saves.
    void iniSettingsKeepTheFormat()
    {
        const QString plain = m_root + QStringLiteral("/plain/state.ini");
        const QString safe = m_root + QStringLiteral("/safe/state.ini");
        const auto fill = [](auto &settings) {
            settings.setValue(QStringLiteral("automatic"), true);
            settings.setValue(QStringLiteral("dismissedDate"), QDate(2024, 2, 29));
            settings.setValue(QStringLiteral("build"), 42);
            settings.setValue(QStringLiteral("url"), QStringLiteral("https://example.invalid/a b;c=d"));
            settings.beginGroup(QStringLiteral("0a1b"));
            settings.setValue(QStringLiteral("shown"), QDate(2024, 3, 1));
            settings.endGroup();
        };
        {
            QSettings reference(plain, QSettings::IniFormat);
            fill(reference);
            reference.sync();
            QCOMPARE(reference.status(), QSettings::NoError);
        }
        {
            pawsel::SafeIniSettings settings(safe);
            fill(settings);
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
        }
        QCOMPARE(damaged::readBytes(safe), damaged::readBytes(plain));

        pawsel::SafeIniSettings reread(plain);
        QCOMPARE(reread.value(QStringLiteral("dismissedDate")).toDate(), QDate(2024, 2, 29));
        QCOMPARE(reread.value(QStringLiteral("0a1b/shown")).toDate(), QDate(2024, 3, 1));
        QCOMPARE(reread.value(QStringLiteral("url")).toString(), QStringLiteral("https://example.invalid/a b;c=d"));
    }

    // Two owners of one file in this process see each other's saves, and a change made to the
    // file from outside is merged at the next sync, as with two QSettings on one file.
    void iniSettingsShareAndMerge()
    {
        const QString path = m_root + QStringLiteral("/updates/state.ini");
        pawsel::SafeIniSettings first(path);
        pawsel::SafeIniSettings second(path);
        first.setValue(QStringLiteral("build"), 5);
        first.sync();
        second.sync();
        QCOMPARE(second.value(QStringLiteral("build")).toInt(), 5);

        {
            QSettings outside(path, QSettings::IniFormat);
            outside.setValue(QStringLiteral("lastNotesBuild"), 9);
        }
        second.setValue(QStringLiteral("installing"), true);
        second.sync();
        QCOMPARE(second.value(QStringLiteral("lastNotesBuild")).toInt(), 9);
        QSettings check(path, QSettings::IniFormat);
        QCOMPARE(check.value(QStringLiteral("build")).toInt(), 5);
        QCOMPARE(check.value(QStringLiteral("lastNotesBuild")).toInt(), 9);
        QCOMPARE(check.value(QStringLiteral("installing")).toBool(), true);

        // Nothing to save creates no file.
        const QString untouched = m_root + QStringLiteral("/toy-invitations.ini");
        {
            pawsel::SafeIniSettings settings(untouched);
            settings.sync();
        }
        QCOMPARE(damaged::fingerprint(untouched), QByteArray("absent"));
    }
};

QTEST_GUILESS_MAIN(SafeFilesTest)
#include "tst_safe_files.moc"
