// Runs against a real keyring daemon on a private session bus (see run-with-keyring.sh).
#include <foundation/CredentialStore.h>
#include <foundation/SessionModel.h>
#include <foundation/SessionStore.h>

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Clears the bus addresses for one scope, so no Secret Service can be reached.
class NoSessionBus
{
public:
    NoSessionBus()
        : m_address(qgetenv("DBUS_SESSION_BUS_ADDRESS")), m_runtime(qgetenv("XDG_RUNTIME_DIR"))
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("XDG_RUNTIME_DIR");
    }
    ~NoSessionBus()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
        qputenv("XDG_RUNTIME_DIR", m_runtime);
    }

private:
    QByteArray m_address;
    QByteArray m_runtime;
};

// Every file below root whose bytes contain needle.
QStringList filesContaining(const QString &root, const QByteArray &needle)
{
    QStringList hits;
    QDirIterator walk(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        QFile file(walk.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            hits.append(file.fileName());
    }
    return hits;
}

} // namespace

class TestSecretServiceStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
                 "run this test through run-with-keyring.sh");
    }

    void values_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("json") << "active-session" << QByteArray("{\"access_token\":\"a\",\"refresh_token\":\"r\"}");
        QTest::newRow("empty value") << "empty" << QByteArray();
        QTest::newRow("binary with nul") << "binary" << QByteArray("a\0b\xff", 4);
        QTest::newRow("key with slash") << "a/b" << QByteArray("slash");
        QTest::newRow("unicode") << QString::fromUtf8("键") << QByteArray("值");
    }
    void values()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, value);
        auto store = CredentialStore::createPlatform();
        QString error = QStringLiteral("stale");
        QVERIFY2(store->write(key, value, &error), qPrintable(error));
        QVERIFY(error.isEmpty());
        error = QStringLiteral("stale");
        QCOMPARE(store->read(key, &error), value);
        QVERIFY(error.isEmpty());

        // A later write replaces the value; a second store object sees the same item.
        QVERIFY(store->write(key, value + "2", &error));
        QCOMPARE(CredentialStore::createPlatform()->read(key, &error), value + "2");

        QVERIFY(store->remove(key, &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(store->read(key, &error), QByteArray());
        QVERIFY(error.isEmpty());
    }

    void missingKeys()
    {
        auto store = CredentialStore::createPlatform();
        QString error = QStringLiteral("stale");
        QCOMPARE(store->read(QStringLiteral("never-written"), &error), QByteArray());
        QVERIFY(error.isEmpty());
        error = QStringLiteral("stale");
        QVERIFY(store->remove(QStringLiteral("never-written"), &error));
        QVERIFY(error.isEmpty());
        QVERIFY(store->write(QStringLiteral("k"), "v", nullptr)); // no error variable
        QCOMPARE(store->read(QStringLiteral("k"), nullptr), QByteArray("v"));
        QVERIFY(store->remove(QStringLiteral("k"), nullptr));
    }

    void keysAreTargetsOfTheirOwn()
    {
        auto store = CredentialStore::createPlatform();
        QVERIFY(store->write(QStringLiteral("a"), "1", nullptr));
        QVERIFY(store->write(QStringLiteral("a/b"), "2", nullptr));
        QCOMPARE(store->read(QStringLiteral("a"), nullptr), QByteArray("1"));
        QVERIFY(store->remove(QStringLiteral("a"), nullptr));
        QCOMPARE(store->read(QStringLiteral("a/b"), nullptr), QByteArray("2"));
        QVERIFY(store->remove(QStringLiteral("a/b"), nullptr));

        // The in-memory store is separate from the desktop's store.
        auto memory = CredentialStore::createVolatile();
        QVERIFY(memory->write(QStringLiteral("a"), "memory", nullptr));
        QCOMPARE(store->read(QStringLiteral("a"), nullptr), QByteArray());
        QCOMPARE(CredentialStore::createVolatile()->read(QStringLiteral("a"), nullptr), QByteArray());
        QCOMPARE(CredentialStore::targetName(QStringLiteral("active-session")),
                 QStringLiteral("com.velorin.quillorin/active-session"));
    }

    // Without a Secret Service there is no fallback: every operation fails with its error, and
    // an error followed by a success leaves the error text empty.
    void noSecretService()
    {
        auto store = CredentialStore::createPlatform();
        QString error;
        {
            NoSessionBus noBus;
            QVERIFY(!store->write(QStringLiteral("k"), "v", &error));
            QCOMPARE(error, QStringLiteral("Secret Service unavailable: no session bus"));
            error.clear();
            QCOMPARE(store->read(QStringLiteral("k"), &error), QByteArray());
            QVERIFY(!error.isEmpty());
            error.clear();
            QVERIFY(!store->remove(QStringLiteral("k"), &error));
            QVERIFY(!error.isEmpty());
        }
        QCOMPARE(store->read(QStringLiteral("k"), &error), QByteArray());
        QVERIFY(error.isEmpty());
    }

    // The session store over the desktop's store: tokens go to the keyring only, never into a
    // file under the data root; without a Secret Service the save fails and writes no file.
    void sessionStoreKeepsTokensOutOfFiles()
    {
        QTemporaryDir dir;
        const QByteArray access = "access-9f3c2b";
        const QByteArray refresh = "refresh-77e1d0";
        SessionModel model;
        QVERIFY(model.restore(QJsonObject{{QStringLiteral("user_id"), QStringLiteral("u")},
                                          {QStringLiteral("access_token"), QString::fromLatin1(access)},
                                          {QStringLiteral("refresh_token"), QString::fromLatin1(refresh)}}));
        {
            NoSessionBus noBus;
            SessionStore store(dir.path(), QString(), nullptr);
            QVERIFY(!store.save(model));
            QCOMPARE(store.lastError(), QStringLiteral("Secret Service unavailable: no session bus"));
            QVERIFY(!QFile::exists(store.canonicalPath()));
        }

        SessionStore store(dir.path(), QString(), nullptr);
        QVERIFY2(store.save(model), qPrintable(store.lastError()));
        QVERIFY(QFile::exists(store.canonicalPath()));
        QVERIFY(filesContaining(dir.path(), access).isEmpty());
        QVERIFY(filesContaining(dir.path(), refresh).isEmpty());

        SessionModel loaded;
        SessionStore other(dir.path(), QString(), nullptr);
        QVERIFY2(other.load(&loaded), qPrintable(other.lastError()));
        QCOMPARE(loaded.accessToken(), QString::fromLatin1(access));
        QCOMPARE(loaded.refreshToken(), QString::fromLatin1(refresh));

        QVERIFY(other.clear());
        QCOMPARE(CredentialStore::createPlatform()->read(SessionStore::credentialKey(), nullptr), QByteArray());
        SessionModel none;
        QVERIFY(!other.load(&none));
    }
};

QTEST_GUILESS_MAIN(TestSecretServiceStore)
#include "tst_secret_service_store.moc"
