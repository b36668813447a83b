// A write that fails part-way (here: a file-size limit, as a full disk or a quota would cut it)
// must never replace a state file with a truncated one: the call reports the failure, the
// previous bytes stay and no temporary file is left behind.

#include <foundation/AppLifecycleState.h>
#include <foundation/AppSettings.h>
#include <foundation/CredentialStore.h>
#include <foundation/DiagnosticEvidence.h>
#include <foundation/SafeFiles.h>
#include <foundation/SessionModel.h>
#include <foundation/SessionStore.h>
#include <foundation/WindowStateStore.h>
#include <foundation/WindowsVideoCompatibilitySettings.h>

#include "FileSizeLimit.h"

#include <QDirIterator>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// Every file below root (hidden ones too) with its bytes, by relative path.
QMap<QString, QByteArray> filesBelow(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        files.insert(QDir(root).relativeFilePath(path), file.open(QIODevice::ReadOnly) ? file.readAll() : "?");
    }
    return files;
}

// Small enough that every file the stores write is cut short.
constexpr rlim_t CutAfterBytes = 12;

QJsonObject session(const QString &userId, const QString &access, const QString &refresh)
{
    return {{QStringLiteral("user_id"), userId},
            {QStringLiteral("access_token"), access},
            {QStringLiteral("refresh_token"), refresh},
            {QStringLiteral("nickname"), QStringLiteral("Mimi")},
            {QStringLiteral("pet_id"), QStringLiteral("pet-1")}};
}

} // namespace

class TestFailedWrites : public QObject
{
    Q_OBJECT

    // Runs save() once freely, then again, with different content, under the size limit.
    void expectFailedSaveKeepsEverything(const QString &root, const std::function<bool(bool second)> &save)
    {
        QVERIFY(save(false));
        const QMap<QString, QByteArray> before = filesBelow(root);
        QVERIFY(!before.isEmpty());
        bool saved = true;
        {
            FileSizeLimit limit(CutAfterBytes);
            QVERIFY(limit.active());
            saved = save(true);
        }
        QVERIFY2(!saved, "a write cut short was reported as success");
        const QMap<QString, QByteArray> after = filesBelow(root);
        QCOMPARE(after.keys(), before.keys()); // no temporary file left, nothing removed
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QCOMPARE(after.value(it.key()), it.value());
        // Without the limit the same save goes through.
        QVERIFY(save(true));
        QVERIFY(filesBelow(root) != before);
    }

private slots:
    void settings()
    {
        QTemporaryDir root;
        AppSettings settings(root.path(), root.path());
        expectFailedSaveKeepsEverything(root.path(), [&](bool second) {
            settings.setPetVisible(!second);
            return settings.save();
        });
    }

    void appState()
    {
        QTemporaryDir root;
        AppLifecycleState state(root.path(), root.path());
        expectFailedSaveKeepsEverything(root.path(), [&](bool second) {
            state.setOnboardingCompleted(second);
            return state.save();
        });
    }

    void windowState()
    {
        QTemporaryDir root;
        WindowStateStore store(root.path());
        expectFailedSaveKeepsEverything(root.path(), [&](bool second) {
            return store.savePanelGeometry(second ? QRect(100, 120, 640, 480) : QRect(10, 20, 300, 200));
        });
    }

    void videoCompatibility()
    {
        QTemporaryDir root;
        WindowsVideoCompatibilitySettings settings(root.path());
        expectFailedSaveKeepsEverything(root.path(),
                                        [&](bool second) { return settings.setSoftwareDecodingEnabled(!second); });
        QVERIFY(!WindowsVideoCompatibilitySettings::readSoftwareDecoding(root.path()));
    }

    void evidence()
    {
        QTemporaryDir root;
        expectFailedSaveKeepsEverything(root.path(), [&](bool second) {
            return DiagnosticEvidence::save(root.path(), QStringLiteral("resources.json"),
                                            {{QStringLiteral("samples"), second ? 2 : 1},
                                             {QStringLiteral("note"), QString(second ? 40 : 4, u'x')}});
        });
    }

    // The session file fails after the credential was written: the previous credential comes back.
    void sessionPutsThePreviousCredentialBack()
    {
        QTemporaryDir root;
        auto credentials = CredentialStore::createVolatile();
        SessionStore store(root.path(), root.path(), credentials.get());
        SessionModel alice;
        QVERIFY(alice.restore(session(QStringLiteral("alice"), QStringLiteral("a-at"), QStringLiteral("a-rt"))));
        SessionModel bob;
        QVERIFY(bob.restore(session(QStringLiteral("bob"), QStringLiteral("b-at"), QStringLiteral("b-rt"))));
        QByteArray credentialAfterFailure;
        QString errorAfterFailure;
        expectFailedSaveKeepsEverything(root.path(), [&](bool second) {
            if (!second)
                return store.save(alice);
            const bool saved = store.save(bob);
            if (!saved) {
                credentialAfterFailure = credentials->read(SessionStore::credentialKey(), nullptr);
                errorAfterFailure = store.lastError();
            }
            return saved;
        });
        QCOMPARE(credentialAfterFailure, QByteArray(R"({"access_token":"a-at","refresh_token":"a-rt"})"));
        QVERIFY(!errorAfterFailure.isEmpty());
    }

    // The shared writers themselves (bytes, and a copy of a file): a write larger than the save
    // file's buffer fails in write(), a small one only in the final flush; all leave the target alone.
    void sharedWriter_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::addColumn<int>("size");
        QTest::newRow("bytes cut in the final flush") << false << 200;
        QTest::newRow("bytes cut in a direct write") << false << 200000;
        QTest::newRow("copy cut in the final flush") << true << 200;
        QTest::newRow("copy cut in a direct write") << true << 200000;
    }
    void sharedWriter()
    {
        QFETCH(bool, copy);
        QFETCH(int, size);
        QTemporaryDir root;
        QTemporaryDir sources;
        const QString source = sources.filePath(QStringLiteral("source"));
        QVERIFY(pawsel::writeFileAtomically(source, QByteArray(size, 'n')));
        const QString path = root.filePath(QStringLiteral("state.json"));
        QVERIFY(pawsel::writeFileAtomically(path, "previous"));
        QString error;
        bool written = true;
        {
            FileSizeLimit limit(CutAfterBytes);
            if (copy) {
                const pawsel::AtomicWriteResult result = pawsel::copyFileAtomically(source, path);
                written = result.ok();
                error = result.errorText;
                QCOMPARE(result.stage, pawsel::AtomicWriteStage::Write);
            } else {
                written = pawsel::writeFileAtomically(path, QByteArray(size, 'n'), &error);
            }
        }
        QVERIFY(!written);
        QVERIFY(!error.isEmpty());
        QCOMPARE(folderEntries(root.path()), QStringList{QStringLiteral("state.json")});
        QCOMPARE(pawsel::readRegularFile(path, 1024), std::optional<QByteArray>("previous"));
        // With room, the copy goes through whole.
        if (copy) {
            QVERIFY(pawsel::copyFileAtomically(source, path).ok());
            QCOMPARE(pawsel::readRegularFile(path, size), std::optional<QByteArray>(QByteArray(size, 'n')));
        }
    }

    void sharedWriterPermissions()
    {
        QTemporaryDir root;
        const QString path = root.filePath(QStringLiteral("private.json"));
        QVERIFY(pawsel::writeFileAtomically(path, "{}", nullptr, QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        // Only regular files are replaced.
        const QString link = root.filePath(QStringLiteral("link.json"));
        QVERIFY(QFile::link(path, link));
        QString error;
        QVERIFY(!pawsel::writeFileAtomically(link, "x", &error));
        QCOMPARE(error, QStringLiteral("Refusing to replace a symbolic link"));
        QCOMPARE(pawsel::readRegularFile(path, 16), std::optional<QByteArray>("{}"));
    }
};

QTEST_GUILESS_MAIN(TestFailedWrites)
#include "tst_failed_writes.moc"
