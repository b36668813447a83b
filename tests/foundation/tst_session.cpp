/*
 * Checks the session model and the session store against in-memory or scripted credential stores.
 * The model is filled from JSON by restore, changed by updateTokens, setCurrentPetId and clear,
 * and read back through snapshot; SignalOrder records which signals each step emits. The store
 * splits a model into a session file under the data root that holds no tokens and a credential
 * item that holds only the tokens, and load joins them again. Loads are also driven from older
 * session files, from the legacy accounts file and from damaged files. Saves are checked for
 * failed credential or file writes, where the previous credential has to be put back.
 */
#include <foundation/CredentialStore.h>
#include <foundation/SessionModel.h>
#include <foundation/SessionStore.h>

#include "StateFileFixtures.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using fixtures::BadInput;

namespace {

// Names of the model's signals in the order they were emitted.
class SignalOrder : public QObject
{
public:
    // Each connection appends a name when its signal fires, so the list keeps the emission order.
    // take returns the list and empties it, so each check sees only the signals since the previous
    // take.
    explicit SignalOrder(SessionModel *model)
    {
        connect(model, &SessionModel::accountChanged, this, [this] { names.append(QStringLiteral("account")); });
        connect(model, &SessionModel::sessionChanged, this, [this] { names.append(QStringLiteral("session")); });
    }
    QStringList take() { return std::exchange(names, {}); }
    QStringList names;
};

// A credential store whose operations can be made to fail, over an in-memory store.
class ScriptedCredentialStore final : public CredentialStore
{
public:
    // Each flag, while set, makes its operation return failure with a fixed text and leaves the
    // inner store untouched; while clear, the call is passed to the in-memory store unchanged.
    bool failWrite = false;
    bool failRead = false;
    bool failRemove = false;
    std::unique_ptr<CredentialStore> inner = CredentialStore::createVolatile();

    bool write(const QString &key, const QByteArray &value, QString *error) override
    {
        if (failWrite) {
            *error = QStringLiteral("store refused write");
            return false;
        }
        return inner->write(key, value, error);
    }
    QByteArray read(const QString &key, QString *error) override
    {
        if (failRead) {
            *error = QStringLiteral("store refused read");
            return {};
        }
        return inner->read(key, error);
    }
    bool remove(const QString &key, QString *error) override
    {
        if (failRemove) {
            *error = QStringLiteral("store refused remove");
            return false;
        }
        return inner->remove(key, error);
    }
    // Reads the session credential straight from the inner store, past failRead, so a test can see
    // what a save really left behind.
    QByteArray value() { return inner->read(SessionStore::credentialKey(), nullptr); }
};

// A complete session in which every field is set. The expiries 1700000000 and 1800000000 come back
// in the saved file and stay in the model after token updates that give no expiry.
QJsonObject session(const QString &userId, const QString &access, const QString &refresh)
{
    return {{QStringLiteral("user_id"), userId},
            {QStringLiteral("access_token"), access},
            {QStringLiteral("refresh_token"), refresh},
            {QStringLiteral("phone"), QStringLiteral("13800000000")},
            {QStringLiteral("nickname"), QStringLiteral("Mimi")},
            {QStringLiteral("is_new_user"), true},
            {QStringLiteral("pet_id"), QStringLiteral("pet-1")},
            {QStringLiteral("build_id"), QStringLiteral("b7")},
            {QStringLiteral("access_token_expires_at"), 1700000000},
            {QStringLiteral("refresh_token_expires_at"), 1800000000}};
}

// Collects every log message while it exists.
class LogCapture
{
public:
    // Installs the capturing handler and keeps the previous one, which the destructor puts back.
    // The messages live in a static list, and nothing is passed on to the previous handler while a
    // capture is installed.
    LogCapture() { s_previous = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture() { qInstallMessageHandler(s_previous); }
    QStringList take() { return std::exchange(s_messages, {}); }

private:
    // Stores the category, a space and the text, and drops the message type; the log checks in the
    // save-failure test match against this format.
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        s_messages.append(QString::fromLatin1(context.category) + QLatin1Char(' ') + message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QStringList s_messages;
};

} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private:
    // One temporary folder serves the whole test class; init wipes its data and legacy roots
    // before every test function so no file carries over.
    QTemporaryDir m_dir;
    QString dataRoot() const { return m_dir.filePath(QStringLiteral("data")); }
    QString legacyRoot() const { return m_dir.filePath(QStringLiteral("legacy")); }
    QString sessionPath() const { return dataRoot() + QStringLiteral("/qt_client/session.json"); }
    QString legacyPath() const { return legacyRoot() + QStringLiteral("/local_accounts.json"); }

private slots:
    void init()
    {
        QDir(dataRoot()).removeRecursively();
        QDir(legacyRoot()).removeRecursively();
    }

    // The in-memory store follows the same rules as the desktop one. A missing key reads empty and
    // clears the error, removing a key never written succeeds, and a second write replaces the
    // first. Each instance starts empty, so a new store does not see "a/b".
    void volatileCredentialStore()
    {
        auto store = CredentialStore::createVolatile();
        QString error = QStringLiteral("stale");
        QCOMPARE(store->read(QStringLiteral("k"), &error), QByteArray());
        QVERIFY(error.isEmpty());
        error = QStringLiteral("stale");
        QVERIFY(store->remove(QStringLiteral("never"), &error));
        QVERIFY(error.isEmpty());
        error = QStringLiteral("stale");
        QVERIFY(store->write(QStringLiteral("a/b"), "1", &error));
        QVERIFY(error.isEmpty());
        QVERIFY(store->write(QStringLiteral("a/b"), "2", nullptr));
        QCOMPARE(store->read(QStringLiteral("a/b"), nullptr), QByteArray("2"));
        QCOMPARE(CredentialStore::createVolatile()->read(QStringLiteral("a/b"), nullptr), QByteArray());
        QVERIFY(store->remove(QStringLiteral("a/b"), nullptr));
        QCOMPARE(store->read(QStringLiteral("a/b"), nullptr), QByteArray());
    }

    // The model.

    void freshModel()
    {
        // clear on a model that was never filled emits nothing. The snapshot still carries all ten
        // keys with empty strings, zeros and false, and the compact text lists them in sorted key
        // order, the order QJsonObject keeps.
        SessionModel model;
        SignalOrder order(&model);
        QVERIFY(!model.signedIn());
        model.clear();
        QVERIFY(order.take().isEmpty());
        QCOMPARE(QJsonDocument(model.snapshot()).toJson(QJsonDocument::Compact),
                 QByteArray("{\"access_token\":\"\",\"access_token_expires_at\":0,\"build_id\":\"\","
                            "\"is_new_user\":false,\"nickname\":\"\",\"pet_id\":\"\",\"phone\":\"\","
                            "\"refresh_token\":\"\",\"refresh_token_expires_at\":0,\"user_id\":\"\"}"));
    }

    // Each row lacks a usable user id string or access token string; a user id made only of spaces
    // counts as missing.
    void restoreRejectsMissingLoginFields_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("user id is a number") << QByteArray("{\"user_id\":42,\"access_token\":\"a\"}");
        QTest::newRow("blank user id") << QByteArray("{\"user_id\":\"  \",\"access_token\":\"a\"}");
        QTest::newRow("no access token") << QByteArray("{\"user_id\":\"u\"}");
        QTest::newRow("access token not a string") << QByteArray("{\"user_id\":\"u\",\"access_token\":true}");
    }
    // The model already holds "keep". A rejected restore must emit no signal and leave every old
    // value in place, so restore either takes the whole object or nothing.
    void restoreRejectsMissingLoginFields()
    {
        QFETCH(QByteArray, json);
        SessionModel model;
        QVERIFY(model.restore(session(QStringLiteral("keep"), QStringLiteral("a"), QStringLiteral("r"))));
        SignalOrder order(&model);
        QVERIFY(!model.restore(QJsonDocument::fromJson(json).object()));
        QVERIFY(order.take().isEmpty());
        QCOMPARE(model.userId(), QStringLiteral("keep"));
        QCOMPARE(model.accessToken(), QStringLiteral("a"));
    }

    // Restore replaces every field, and fields missing from the object fall back to their defaults
    // instead of keeping the old values. The user id is trimmed, so " u2 " becomes "u2". A new
    // user emits accountChanged before sessionChanged, while restoring identical content still
    // emits sessionChanged alone.
    void restoreFillsEveryField()
    {
        SessionModel model;
        QVERIFY(model.restore(session(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("r"))));
        SignalOrder order(&model);
        QVERIFY(model.restore(QJsonObject{{QStringLiteral("user_id"), QStringLiteral(" u2 ")},
                                          {QStringLiteral("access_token"), QStringLiteral("tok")}}));
        QCOMPARE(order.take(), (QStringList{"account", "session"}));
        QCOMPARE(model.userId(), QStringLiteral("u2"));
        QVERIFY(model.refreshToken().isEmpty());
        QVERIFY(model.phone().isEmpty());
        QVERIFY(model.currentPetId().isEmpty());
        QVERIFY(!model.isNewUser());
        QCOMPARE(model.accessTokenExpiresAt(), 0);

        // The same object again: only sessionChanged.
        QVERIFY(model.restore(QJsonObject{{QStringLiteral("user_id"), QStringLiteral("u2")},
                                          {QStringLiteral("access_token"), QStringLiteral("tok")}}));
        QCOMPARE(order.take(), (QStringList{"session"}));
    }

    // A number or a string of digits is taken as it stands. Anything else gives 0: text, an
    // object, or a double outside the qint64 range (1e300 lies above its maximum of about 9.22e18,
    // and -1e19 lies below its minimum).
    void expiryConversion_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("integer") << QJsonValue(qint64(1712345678901)) << qint64(1712345678901);
        QTest::newRow("digits") << QJsonValue(QStringLiteral("1712345678901")) << qint64(1712345678901);
        QTest::newRow("not digits") << QJsonValue(QStringLiteral("soon")) << qint64(0);
        QTest::newRow("beyond 64 bits") << QJsonValue(1e300) << qint64(0);
        QTest::newRow("negative beyond 64 bits") << QJsonValue(-1e19) << qint64(0);
        QTest::newRow("object") << QJsonValue(QJsonObject()) << qint64(0);
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << qint64(0);
    }
    void expiryConversion()
    {
        QFETCH(QJsonValue, value);
        QFETCH(qint64, expected);
        QJsonObject object{{QStringLiteral("user_id"), QStringLiteral("u")},
                           {QStringLiteral("access_token"), QStringLiteral("a")}};
        // The "missing" row leaves the key out altogether, so the absent field is tested apart
        // from a present but bad one.
        if (!value.isUndefined())
            object.insert(QStringLiteral("access_token_expires_at"), value);
        SessionModel model;
        QVERIFY(model.restore(object));
        QCOMPARE(model.accessTokenExpiresAt(), expected);
    }

    // The snapshot gives back exactly the object that was restored, and restoring that snapshot
    // into a second model yields the same snapshot again.
    void snapshotRoundTrip()
    {
        SessionModel model;
        const QJsonObject original = session(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("r"));
        QVERIFY(model.restore(original));
        QCOMPARE(model.snapshot(), original);
        SessionModel copy;
        QVERIFY(copy.restore(model.snapshot()));
        QCOMPARE(copy.snapshot(), original);
    }

    // The tokens are trimmed before the comparison, so " a " with "r" equals what is held and
    // emits nothing. New tokens emit only sessionChanged and keep the expiries when none are given
    // (still 1700000000). An empty access token signs out and emits accountChanged then
    // sessionChanged, and new tokens afterwards sign in with the same pair.
    void tokenAndPetUpdates()
    {
        SessionModel model;
        QVERIFY(model.restore(session(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("r"))));
        SignalOrder order(&model);

        model.updateTokens(QStringLiteral(" a "), QStringLiteral("r"));
        QVERIFY(order.take().isEmpty());
        model.updateTokens(QStringLiteral("a2"), QStringLiteral("r2"));
        QCOMPARE(order.take(), (QStringList{"session"}));
        QCOMPARE(model.accessTokenExpiresAt(), 1700000000);
        model.updateTokens(QStringLiteral("a2"), QStringLiteral("r2"), 5, 6);
        QCOMPARE(order.take(), (QStringList{"session"}));
        QCOMPARE(model.refreshTokenExpiresAt(), 6);
        model.updateTokens(QString(), QStringLiteral("r2"), 5, 6);
        QCOMPARE(order.take(), (QStringList{"account", "session"}));
        QVERIFY(!model.signedIn());
        model.updateTokens(QStringLiteral("a3"), QStringLiteral("r3"));
        QCOMPARE(order.take(), (QStringList{"account", "session"}));
        QVERIFY(model.signedIn());

        // The pet id is trimmed as well, so "  pet-2 " and "pet-2" are one value and the second
        // call emits nothing. A second clear also emits nothing.
        model.setCurrentPetId(QStringLiteral("  pet-2 "));
        QCOMPARE(order.take(), (QStringList{"session"}));
        QCOMPARE(model.currentPetId(), QStringLiteral("pet-2"));
        model.setCurrentPetId(QStringLiteral("pet-2"));
        QVERIFY(order.take().isEmpty());

        model.clear();
        QCOMPARE(order.take(), (QStringList{"account", "session"}));
        model.clear();
        QVERIFY(order.take().isEmpty());
    }

    // The store.

    void saveWritesFileWithoutTokens()
    {
        // The session file gets every field except the two tokens, plus credential_id naming the
        // credential key "active-session", with its keys sorted. The credential holds only the
        // tokens as JSON, and a load joins the two halves back into the same snapshot with no
        // error left.
        auto credentials = CredentialStore::createVolatile();
        SessionStore store(dataRoot(), legacyRoot(), credentials.get());
        SessionModel model;
        QVERIFY(model.restore(session(QStringLiteral("u"), QStringLiteral("secret-access"), QStringLiteral("secret-refresh"))));
        QVERIFY2(store.save(model), qPrintable(store.lastError()));
        QCOMPARE(fixtures::readFile(sessionPath()),
                 QByteArray("{\"access_token_expires_at\":1700000000,\"build_id\":\"b7\","
                            "\"credential_id\":\"active-session\",\"is_new_user\":true,\"nickname\":\"Mimi\","
                            "\"pet_id\":\"pet-1\",\"phone\":\"13800000000\",\"refresh_token_expires_at\":1800000000,"
                            "\"user_id\":\"u\"}"));
        QCOMPARE(credentials->read(QStringLiteral("active-session"), nullptr),
                 QByteArray("{\"access_token\":\"secret-access\",\"refresh_token\":\"secret-refresh\"}"));

        SessionModel loaded;
        QVERIFY2(store.load(&loaded), qPrintable(store.lastError()));
        QCOMPARE(loaded.snapshot(), model.snapshot());
        QVERIFY(store.lastError().isEmpty());
    }

    void loadOutcomes_data()
    {
        // An empty file column means no session file is written. "-" means no credential is
        // stored, which differs from the "credential empty" row where an empty value is written.
        QTest::addColumn<QByteArray>("file");       // empty: no session file
        QTest::addColumn<QByteArray>("credential"); // "-": none stored
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("refresh");
        const QByteArray file = "{\"user_id\":\"u\",\"credential_id\":\"active-session\"}";
        // Nothing stored is a plain signed-out state, so the load fails with no error. A file
        // whose credential is missing, empty or not a JSON object shares one message, and a
        // credential without a refresh token still loads.
        QTest::newRow("nothing stored") << QByteArray() << QByteArray("-") << false << QString() << QString();
        QTest::newRow("credential missing")
            << file << QByteArray("-") << false << QStringLiteral("安全会话凭据不存在或格式无效") << QString();
        QTest::newRow("credential empty")
            << file << QByteArray("") << false << QStringLiteral("安全会话凭据不存在或格式无效") << QString();
        QTest::newRow("credential not json")
            << file << QByteArray("a.b.c") << false << QStringLiteral("安全会话凭据不存在或格式无效") << QString();
        QTest::newRow("credential array")
            << file << QByteArray("[\"a\"]") << false << QStringLiteral("安全会话凭据不存在或格式无效") << QString();
        QTest::newRow("credential without refresh token")
            << file << QByteArray("{\"access_token\":\"a\"}") << true << QString() << QString();
        QTest::newRow("credential access token not a string")
            << file << QByteArray("{\"access_token\":5}") << false << QStringLiteral("会话文件缺少必要登录字段")
            << QString();
        QTest::newRow("file without user id")
            << QByteArray("{\"phone\":\"1\"}") << QByteArray("{\"access_token\":\"a\",\"refresh_token\":\"r\"}")
            << false << QStringLiteral("会话文件缺少必要登录字段") << QString();
        QTest::newRow("credential wins over nothing")
            << file << QByteArray("{\"access_token\":\"a\",\"refresh_token\":\"r\"}") << true << QString() << "r";
    }
    void loadOutcomes()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, credential);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QFETCH(QString, refresh);
        if (!file.isEmpty())
            fixtures::writeFile(sessionPath(), file);
        auto credentials = CredentialStore::createVolatile();
        // The credential goes under the key the store itself uses, so the file's credential_id and
        // the stored item line up.
        if (credential != "-")
            credentials->write(SessionStore::credentialKey(), credential, nullptr);
        SessionStore store(dataRoot(), legacyRoot(), credentials.get());
        SessionModel model;
        QCOMPARE(store.load(&model), ok);
        QCOMPARE(store.lastError(), error);
        QCOMPARE(model.signedIn(), ok);
        QCOMPARE(model.refreshToken(), refresh);
        if (!file.isEmpty())
            QCOMPARE(fixtures::readFile(sessionPath()), file); // this path never writes
    }

    void loadWithoutModel()
    {
        // A null model fails at once with its own message instead of loading anything.
        SessionStore store(dataRoot(), legacyRoot(), CredentialStore::createVolatile().get());
        QVERIFY(!store.load(nullptr));
        QCOMPARE(store.lastError(), QStringLiteral("会话模型不存在"));
    }

    void fileWithTokensMovesThemToTheCredential()
    {
        // The file is in the older form with the tokens inside it. Loading takes the tokens into
        // the model, writes them to the credential and rewrites the file without them but with
        // credential_id.
        fixtures::writeFile(sessionPath(), QJsonDocument(session(QStringLiteral("u"), QStringLiteral("old-access"),
                                                                 QStringLiteral("old-refresh")))
                                               .toJson());
        auto credentials = CredentialStore::createVolatile();
        SessionStore store(dataRoot(), legacyRoot(), credentials.get());
        SessionModel model;
        QVERIFY2(store.load(&model), qPrintable(store.lastError()));
        QCOMPARE(model.accessToken(), QStringLiteral("old-access"));
        const QByteArray written = fixtures::readFile(sessionPath());
        QVERIFY(!written.contains("old-access"));
        QVERIFY(!written.contains("old-refresh"));
        QVERIFY(written.contains("\"credential_id\":\"active-session\""));
        QCOMPARE(credentials->read(SessionStore::credentialKey(), nullptr),
                 QByteArray("{\"access_token\":\"old-access\",\"refresh_token\":\"old-refresh\"}"));
    }

    void legacyImport_data()
    {
        QTest::addColumn<QByteArray>("legacy");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("userId");
        // The list opens with "u1 " holding the token "blank", followed by the real "u1". The
        // expected refresh token, phone and pet in the first row all come from the second entry.
        // An empty active id, an unlisted id or an accounts value that is not an array fails with
        // no error, while an active account without a token gets the legacy field message.
        const QByteArray accounts =
            ",\"accounts\":[{\"userId\":\"u1 \",\"accessToken\":\"blank\"},"
            "{\"userId\":\"u1\",\"accessToken\":\"at\",\"refreshToken\":\"rt\",\"phone\":\"p\",\"activePetId\":\"pet\"},"
            "{\"userId\":\"u2\"}]}";
        QTest::newRow("trailing blank in the active id") << QByteArray("{\"activeUserId\":\"u1 \"" + accounts) << true
                                                         << QString() << "u1";
        QTest::newRow("no active user") << QByteArray("{\"activeUserId\":\"\"" + accounts) << false << QString()
                                        << QString();
        QTest::newRow("active user not listed") << QByteArray("{\"activeUserId\":\"u3\"" + accounts) << false
                                                << QString() << QString();
        QTest::newRow("active account lacks a token")
            << QByteArray("{\"activeUserId\":\"u2\"" + accounts) << false << QStringLiteral("旧账号缺少必要登录字段")
            << QString();
        QTest::newRow("accounts not an array")
            << QByteArray("{\"activeUserId\":\"u1\",\"accounts\":{}}") << false << QString() << QString();
    }
    // The legacy file must stay byte for byte as it was, and the session file is written only when
    // the import succeeds.
    void legacyImport()
    {
        QFETCH(QByteArray, legacy);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QFETCH(QString, userId);
        fixtures::writeFile(legacyPath(), legacy);
        auto credentials = CredentialStore::createVolatile();
        SessionStore store(dataRoot(), legacyRoot(), credentials.get());
        SessionModel model;
        QCOMPARE(store.load(&model), ok);
        QCOMPARE(store.lastError(), error);
        QCOMPARE(model.userId(), userId);
        QCOMPARE(fixtures::readFile(legacyPath()), legacy);
        QCOMPARE(QFile::exists(sessionPath()), ok);
        if (!ok)
            return;
        QCOMPARE(model.refreshToken(), QStringLiteral("rt"));
        QCOMPARE(model.phone(), QStringLiteral("p"));
        QCOMPARE(model.currentPetId(), QStringLiteral("pet"));
        QVERIFY(!fixtures::readFile(sessionPath()).contains("\"at\""));
        QCOMPARE(credentials->read(SessionStore::credentialKey(), nullptr),
                 QByteArray("{\"access_token\":\"at\",\"refresh_token\":\"rt\"}"));
        // From now on the session file is what loads.
        SessionModel again;
        QVERIFY(store.load(&again));
        QCOMPARE(again.snapshot(), model.snapshot());
    }

    void legacyDirectoryDefaultsToDataRoot()
    {
        // With an empty legacy root the legacy accounts file is looked for directly under the data
        // root.
        SessionStore store(dataRoot(), QString(), CredentialStore::createVolatile().get());
        QCOMPARE(store.legacyPath(), dataRoot() + QStringLiteral("/local_accounts.json"));
        QCOMPARE(store.canonicalPath(), sessionPath());
    }

    void clearRemovesBoth()
    {
        ScriptedCredentialStore credentials;
        SessionStore store(dataRoot(), legacyRoot(), &credentials);
        // Clearing when nothing is stored counts as success.
        QVERIFY(store.clear()); // nothing stored
        SessionModel model;
        QVERIFY(model.restore(session(QStringLiteral("u"), QStringLiteral("a"), QStringLiteral("r"))));
        QVERIFY(store.save(model));

        // When the credential cannot be removed, clear fails with the store's text and the session
        // file stays where it is.
        credentials.failRemove = true;
        QVERIFY(!store.clear());
        QCOMPARE(store.lastError(), QStringLiteral("store refused remove"));
        QVERIFY(QFile::exists(sessionPath()));

        credentials.failRemove = false;
        // The successful clear empties the error left by the failed one, which emits
        // lastErrorChanged exactly once, and it removes both the file and the credential.
        QSignalSpy errorChanged(&store, &SessionStore::lastErrorChanged);
        QVERIFY(store.clear());
        QCOMPARE(errorChanged.size(), 1);
        QVERIFY(store.lastError().isEmpty());
        QVERIFY(!QFile::exists(sessionPath()));
        QVERIFY(credentials.value().isEmpty());
    }

    void failedCredentialWriteKeepsTheOldFile()
    {
        ScriptedCredentialStore credentials;
        SessionStore store(dataRoot(), legacyRoot(), &credentials);
        SessionModel alice;
        QVERIFY(alice.restore(session(QStringLiteral("alice"), QStringLiteral("a-at"), QStringLiteral("a-rt"))));
        QVERIFY(store.save(alice));
        const QByteArray file = fixtures::readFile(sessionPath());

        // With the credential write refused the save fails, and alice's session file keeps its
        // bytes, so the file is never rewritten for a user whose tokens were not stored.
        credentials.failWrite = true;
        SessionModel bob;
        QVERIFY(bob.restore(session(QStringLiteral("bob"), QStringLiteral("b-at"), QStringLiteral("b-rt"))));
        QVERIFY(!store.save(bob));
        QCOMPARE(store.lastError(), QStringLiteral("store refused write"));
        QCOMPARE(fixtures::readFile(sessionPath()), file);
    }

    // When the session file cannot be written after the credential was, the credential goes
    // back to what it was: stored tokens always belong to the user the file names.
    void failedFileWriteRestoresThePreviousCredential_data()
    {
        // The three rows give the outcome when the file write fails after bob's credential was
        // written. Alice's saved tokens come back; with nothing saved before, the credential ends
        // empty; and when the old credential cannot be read during the save, it also ends empty
        // instead of holding bob's tokens.
        QTest::addColumn<bool>("previousSaved");
        QTest::addColumn<bool>("previousUnreadable");
        QTest::addColumn<QByteArray>("expectedCredential");
        QTest::newRow("previous user's tokens come back")
            << true << false << QByteArray("{\"access_token\":\"a-at\",\"refresh_token\":\"a-rt\"}");
        QTest::newRow("no previous credential") << false << false << QByteArray();
        QTest::newRow("previous credential unreadable") << true << true << QByteArray();
    }
    void failedFileWriteRestoresThePreviousCredential()
    {
        QFETCH(bool, previousSaved);
        QFETCH(bool, previousUnreadable);
        QFETCH(QByteArray, expectedCredential);
        ScriptedCredentialStore credentials;
        SessionStore store(dataRoot(), legacyRoot(), &credentials);
        SessionModel alice;
        QVERIFY(alice.restore(session(QStringLiteral("alice"), QStringLiteral("a-at"), QStringLiteral("a-rt"))));
        if (previousSaved)
            QVERIFY(store.save(alice));
        // The session file's folder is replaced by a file, so the session file cannot be written.
        QVERIFY(QFile::rename(dataRoot() + QStringLiteral("/qt_client"), dataRoot() + QStringLiteral("/moved"))
                || !previousSaved);
        // When nothing was saved before there is no folder to rename, so the rename may fail in
        // that row. Either way a plain file now stands where the session folder has to be created.
        fixtures::writeFile(dataRoot() + QStringLiteral("/qt_client"), "blocker");
        // failRead is on only for the save itself, so the store cannot read the previous
        // credential it would need to put back.
        credentials.failRead = previousUnreadable;

        SessionModel bob;
        QVERIFY(bob.restore(session(QStringLiteral("bob"), QStringLiteral("b-at"), QStringLiteral("b-rt"))));
        LogCapture log;
        QVERIFY(!store.save(bob));
        QCOMPARE(store.lastError(), QStringLiteral("无法创建会话存储目录"));
        credentials.failRead = false;
        QCOMPARE(credentials.value(), expectedCredential);

        // The failure and the put-back are logged, without any token.
        const QString lines = log.take().join(QLatin1Char('\n'));
        QVERIFY2(lines.contains(QStringLiteral("quillorin.storage operation= session_save message= 无法创建会话存储目录")),
                 qPrintable(lines));
        QVERIFY2(lines.contains(QStringLiteral("\"event\":\"session.credential_restored\"")), qPrintable(lines));
        // Every row expects restored to be true, including the row where the put-back leaves the
        // credential empty.
        QVERIFY(lines.contains(QStringLiteral("\"restored\":true")));
        // None of the four token strings may appear in any captured message, whether from the
        // failed save or from the put-back.
        for (const char *token : {"a-at", "a-rt", "b-at", "b-rt"})
            QVERIFY2(!lines.contains(QLatin1String(token)), token);

        // The same with a folder in place of the session file: the atomic write fails.
        QFile::remove(dataRoot() + QStringLiteral("/qt_client"));
        if (previousSaved)
            QVERIFY(QFile::rename(dataRoot() + QStringLiteral("/moved"), dataRoot() + QStringLiteral("/qt_client")));
        QFile::remove(sessionPath());
        // A folder now stands at the session file path itself, so the folder creation succeeds and
        // the atomic write fails with the text for EISDIR.
        QVERIFY(QDir().mkpath(sessionPath()));
        // Puts back alice's tokens for the row that expects them, so the second save starts from
        // the same credential as the first.
        if (previousSaved && !previousUnreadable)
            QVERIFY(credentials.inner->write(SessionStore::credentialKey(), expectedCredential, nullptr));
        credentials.failRead = previousUnreadable;
        QVERIFY(!store.save(bob));
        QCOMPARE(store.lastError(), qt_error_string(EISDIR));
        credentials.failRead = false;
        QCOMPARE(credentials.value(), expectedCredential);
    }

    // Damaged or unexpected files: the load fails with the reader's text and leaves the file
    // and the model alone.
    void badSessionFiles_data()
    {
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<int>("kind");
        // Every bad input kind becomes two rows, one planted at the session file and one at the
        // legacy accounts file.
        for (BadInput kind : fixtures::allBadInputs()) {
            QTest::addRow("session, %s", fixtures::badInputName(kind)) << false << int(kind);
            QTest::addRow("legacy accounts, %s", fixtures::badInputName(kind)) << true << int(kind);
        }
    }
    void badSessionFiles()
    {
        QFETCH(bool, legacy);
        QFETCH(int, kind);
        const auto bad = BadInput(kind);
        const QString path = legacy ? legacyPath() : sessionPath();
        const QByteArray valid = legacy ? QByteArray("{\"activeUserId\":\"u\",\"accounts\":[{\"userId\":\"u\","
                                                     "\"accessToken\":\"a\"}]}")
                                        : QByteArray("{\"user_id\":\"u\",\"access_token\":\"a\"}");
        // The 1024 * 1024 cap is given both to the planting and to readerReason, so the expected
        // text matches what the reader reports for that size.
        fixtures::plant(path, bad, valid, 1024 * 1024);
        const QByteArray before = fixtures::fingerprint(path);
        auto credentials = CredentialStore::createVolatile();
        SessionStore store(dataRoot(), legacyRoot(), credentials.get());
        SessionModel model;
        QVERIFY(!store.load(&model));
        const QString reason = fixtures::readerReason(bad, valid, 1024 * 1024);
        const QString format = legacy ? QStringLiteral("旧账号文件格式无效：%1") : QStringLiteral("会话文件格式无效：%1");
        const bool link = bad == BadInput::SymlinkToValid || bad == BadInput::DanglingSymlink;
        // A link at the session file is told in the program's language, with the file it refused.
        const QString expected = fixtures::isFormatFailure(bad) ? format.arg(reason)
                                 : link && !legacy             ? QStringLiteral("会话文件是链接，已拒绝读取：") + path
                                                               : reason;
        QCOMPARE(store.lastError(), expected);
        QVERIFY(!model.signedIn());
        QCOMPARE(fixtures::fingerprint(path), before);
        // A failed load must write no credential.
        QVERIFY(credentials->read(SessionStore::credentialKey(), nullptr).isEmpty());
        if (legacy)
            return;

        // The next sign-in replaces a damaged file but never a link, folder or FIFO; of a link the
        // user hears that the sign-in cannot be kept, which file and what to do.
        SessionModel signedIn;
        QVERIFY(signedIn.restore(session(QStringLiteral("u"), QStringLiteral("at"), QStringLiteral("rt"))));
        // Only format failures let the save go through, replacing the damaged file. A link, a
        // folder or a FIFO makes the save fail and keeps both the entry and the empty credential
        // as they were.
        const bool saved = store.save(signedIn);
        QCOMPARE(saved, fixtures::isFormatFailure(bad));
        if (link)
            QCOMPARE(store.lastError(), QStringLiteral("会话文件是链接，登录状态无法保留，请删除该链接后重新登录：") + path);
        if (!saved) {
            QCOMPARE(fixtures::fingerprint(path), before);
            QVERIFY(credentials->read(SessionStore::credentialKey(), nullptr).isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
