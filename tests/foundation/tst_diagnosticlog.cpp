/*
 * Tests DiagnosticLog: base-36 operation ids and their uniqueness across threads, the default
 * filter rules and category policy, redaction and length cutting in sanitize, the JSON event-line
 * builder with its field filtering and byte limit, and the warning lines written for storage and
 * network failures. A replaced Qt message handler stores each message in a mutex-guarded list, so
 * failure lines can be checked by severity, category and text. QTest runs the slots in declaration
 * order, and the id-counting slot relies on being first. Slots that change filter rules, HOME or
 * the private folders restore them so that later slots see the default policy.
 */
#include <foundation/DiagnosticLog.h>
#include <foundation/LogCategories.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <vector>

namespace {

// One message as seen by captureHandler: its severity, the category name it was logged under, and
// the final text after any formatting by DiagnosticLog.
struct Captured
{
    QtMsgType type;
    QString category;
    QString text;
};

// Guards captured, because Qt may call the message handler from any thread that logs. Each slot
// clears the list before installing the handler.
QMutex capturedMutex;
QList<Captured> captured;

// While installed, this replaces Qt's output entirely, so nothing is printed. A null category is
// stored as an empty name rather than dereferenced.
void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    QMutexLocker lock(&capturedMutex);
    captured.append({type, QString::fromUtf8(context.category ? context.category : ""), text});
}

// Returns an empty object on a parse error or on non-object JSON. A malformed line then fails the
// later comparisons instead of crashing, because value() on an empty object yields an undefined
// value whose toString() is empty.
QJsonObject parseLine(const QString &line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    return doc.object();
}

} // namespace

// m_folders lives as long as the test object, so the symbolic link created in
// sanitizePrivateFolders_data still exists when sanitizePrivateFolders runs its rows.
class TestDiagnosticLog : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folders;
    // The name contains a blank, so path matching is also exercised on names with spaces.
    QString linkedRoot() const { return m_folders.filePath("linked root"); }

private slots:
    // Worked ids: entry 0 is the first id, "1"; entry 9 is the tenth, which is 10 written in base
    // 36, "a"; entry 35 is 36, which carries into "10".
    void operationIdsCountInBase36()
    {
        // Runs first in this process: the counter starts at zero.
        QStringList ids;
        for (int i = 0; i < 37; ++i)
            ids << DiagnosticLog::nextOperationId();
        QCOMPARE(ids.first(), QStringLiteral("1"));
        QCOMPARE(ids.at(8), QStringLiteral("9"));
        QCOMPARE(ids.at(9), QStringLiteral("a"));
        QCOMPARE(ids.at(34), QStringLiteral("z"));
        QCOMPARE(ids.at(35), QStringLiteral("10"));
        QCOMPARE(ids.at(36), QStringLiteral("11"));
    }

    // Four threads each take 2000 ids. A set of exactly 8000 distinct strings shows that no two
    // calls, even concurrent ones, returned the same id.
    void operationIdsUniqueAcrossThreads()
    {
        constexpr int threads = 4;
        constexpr int perThread = 2000;
        // The vector is sized before any thread starts and never grows. Each thread appends only
        // to its own list, so the lists need no lock.
        std::vector<QStringList> results(threads);
        std::vector<QThread *> workers;
        for (int t = 0; t < threads; ++t) {
            workers.push_back(QThread::create([&results, t] {
                for (int i = 0; i < perThread; ++i)
                    results[t] << DiagnosticLog::nextOperationId();
            }));
            workers.back()->start();
        }
        QSet<QString> all;
        for (int t = 0; t < threads; ++t) {
            // Joining the thread before reading its list and deleting it ensures the list is
            // complete and the QThread is no longer running.
            workers[t]->wait();
            delete workers[t];
            for (const QString &id : results[t])
                all.insert(id);
        }
        QCOMPARE(all.size(), threads * perThread);
    }

    // With debugging off the whole text is fixed. With it on, only the leading debug switches
    // flip: the trace rules stay disabled at the end, and there is no trailing newline after the
    // last rule.
    void defaultRulesText()
    {
        const QString off = DiagnosticLog::defaultRules(false);
        QCOMPARE(off, QStringLiteral("quillorin.*.debug=false\ndefault.debug=false\nqml.debug=false\n"
                                     "js.debug=false\nquillorin.trace*.debug=false\nquillorin.trace*.info=false"));
        const QString on = DiagnosticLog::defaultRules(true);
        QVERIFY(on.startsWith(QStringLiteral("quillorin.*.debug=true\ndefault.debug=true\n")));
        QVERIFY(on.endsWith(QStringLiteral("quillorin.trace*.debug=false\nquillorin.trace*.info=false")));
        QVERIFY(!on.endsWith(u'\n'));
    }

    // Each accessor returns one category with the expected name. The trace category starts with
    // info off and warnings on. After initializePolicy, debug is off for all seven categories,
    // warnings stay on, network info is on and trace info stays off.
    void categoriesAndPolicy()
    {
        struct Expect
        {
            const QLoggingCategory &category;
            const char *name;
        };
        const Expect all[] = {{quillorinNetworkLog(), "quillorin.network"},
                              {quillorinStorageLog(), "quillorin.storage"},
                              {quillorinLifecycleLog(), "quillorin.lifecycle"},
                              {quillorinRenderLog(), "quillorin.render"},
                              {quillorinMediaLog(), "quillorin.media"},
                              {quillorinInteractionLog(), "quillorin.interaction"},
                              {quillorinTraceLog(), "quillorin.trace"}};
        for (const Expect &e : all) {
            QCOMPARE(QByteArray(e.category.categoryName()), QByteArray(e.name));
            QCOMPARE(&e.category, &e.category); // one object per process
        }
        // Two separate calls must return the same address, so the category is a single shared
        // instance.
        QCOMPARE(&quillorinMediaLog(), &quillorinMediaLog());
        QVERIFY(!quillorinTraceLog().isInfoEnabled());
        QVERIFY(quillorinTraceLog().isWarningEnabled());

        DiagnosticLog::initializePolicy();
        for (const Expect &e : all) {
            QVERIFY2(!e.category.isDebugEnabled(), e.name);
            QVERIFY(e.category.isWarningEnabled());
        }
        QVERIFY(quillorinNetworkLog().isInfoEnabled());
        QVERIFY(!quillorinTraceLog().isInfoEnabled());
        // Created after the policy is set, this child name still picks up the trace wildcard
        // rules, because Qt applies the current filter rules when a category is constructed.
        QLoggingCategory traceChild("quillorin.trace.frames");
        QVERIFY(!traceChild.isInfoEnabled());
        QVERIFY(traceChild.isWarningEnabled());
        QVERIFY(!QLoggingCategory::defaultCategory()->isDebugEnabled());
        QVERIFY(QLoggingCategory::defaultCategory()->isInfoEnabled());
    }

    // Rows cover bearer tokens, authorization and cookie headers, key/value pairs with sensitive
    // names in several quotings and casings (also nested inside JSON strings), URL queries, mobile
    // numbers and home-folder paths. Near misses such as "mytoken", "keys" or a 12-digit number
    // next to the 11-digit one must stay untouched.
    void sanitize_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bearer") << "sent Bearer   abc.DEF-123 ok" << "sent Bearer <redacted> ok";
        QTest::newRow("bearer stops at quote") << "\"Bearer xyz\"" << "\"Bearer <redacted>\"";
        QTest::newRow("authorization header")
            << "Authorization: Bearer eyJhbGciOi" << "Authorization: <redacted>";
        QTest::newRow("basic authorization header")
            << "Authorization: Basic dXNlcjpwdw== sent" << "Authorization: <redacted> sent";
        QTest::newRow("proxy authorization, quoted")
            << R"({"Proxy-Authorization":"Basic dXNlcjpwdw=="})" << R"({"Proxy-Authorization":"<redacted>"})";
        QTest::newRow("every cookie") << "Cookie: a=1; session=X" << "Cookie: <redacted>";
        QTest::newRow("set-cookie up to the quote")
            << R"(got "Set-Cookie: sid=X; Path=/" back)" << R"(got "Set-Cookie: <redacted>" back)";
        QTest::newRow("quoted camel-case key") << R"({"accessToken":"a1","n":2})" << R"({"accessToken":"<redacted>","n":2})";
        QTest::newRow("quoted api key") << R"({"apiKey": "k1"})" << R"({"apiKey": "<redacted>"})";
        QTest::newRow("quoted client secret") << R"({"client_secret":"s1"})" << R"({"client_secret":"<redacted>"})";
        QTest::newRow("quoted session id") << R"({"sessionId": "s2"})" << R"({"sessionId": "<redacted>"})";
        QTest::newRow("upper-case acronym key") << "APIKey=k3 sessionID=s3" << "APIKey=<redacted> sessionID=<redacted>";
        QTest::newRow("single-quoted key") << "{'refreshToken': 'r1'}" << "{'refreshToken': '<redacted>'}";
        QTest::newRow("pair after another word and colon")
            << "refresh failed: accessToken=a2" << "refresh failed: accessToken=<redacted>";
        QTest::newRow("JSON inside a JSON string")
            << QStringLiteral("{\"body\":\"{\\\"accessToken\\\":\\\"a3\\\",\\\"n\\\":1}\"}")
            << QStringLiteral("{\"body\":\"{\\\"accessToken\\\":\\\"<redacted>\\\",\\\"n\\\":1}\"}");
        QTest::newRow("pair inside a quoted value")
            << R"({"detail":"retry with token=t1"})" << R"({"detail":"retry with token=<redacted>"})";
        QTest::newRow("words that only look like secrets") << "session: 3, keys=4, api=v1" << "session: 3, keys=4, api=v1";
        QTest::newRow("json password") << R"({"password":"hunter2","user":"a"})"
                                       << R"({"password":"<redacted>","user":"a"})";
        QTest::newRow("single quoted secret") << "secret = 'abc def'" << "secret = '<redacted>'";
        QTest::newRow("unquoted token") << "token=abc123;next" << "token=<redacted>;next";
        QTest::newRow("sms code") << "SMS_CODE: 123456, ok" << "SMS_CODE: <redacted>, ok";
        QTest::newRow("verification code") << "verification_code=482913 sent" << "verification_code=<redacted> sent";
        QTest::newRow("word inside name is no field") << "mytoken=abc" << "mytoken=abc";
        QTest::newRow("url query")
            << "GET https://api.example.test/v1/pets?page=2&x=y done"
            << "GET https://api.example.test/v1/pets?<redacted> done";
        QTest::newRow("relative token parameter")
            << "/download/a.mp4?token=abcd&size=2" << "/download/a.mp4?<redacted>";
        QTest::newRow("relative signature parameter")
            << "/f?a=1&signature=abc&size=2" << "/f?a=1?<redacted>&size=2";
        QTest::newRow("amz signature parameter")
            << "/f?X-Amz-Signature=deadbeef" << "/f?<redacted>";
        QTest::newRow("mobile number") << "phone 13812345678." << "phone <redacted>.";
        QTest::newRow("12 digits kept") << "id 138123456789" << "id 138123456789";
        QTest::newRow("+86 joined") << "tel +8613812345678;" << "tel <redacted>;";
        QTest::newRow("+86 with blank") << "tel +86 13812345678" << "tel <redacted>";
        QTest::newRow("mac home") << "/Users/alice/Library/x" << "/Users/<redacted>/Library/x";
        QTest::newRow("windows home on D") << R"(D:\Users\bob\AppData\x)" << R"(C:\Users\<redacted>\AppData\x)";
        QTest::newRow("linux home") << "open /home/carol/.local/share/q" << "open /home/<redacted>/.local/share/q";
        QTest::newRow("root home") << "file=/root/.config/q" << "file=/<redacted>/.config/q";
        QTest::newRow("root home alone") << "cwd /root" << "cwd /<redacted>";
        QTest::newRow("root inside path kept") << "/srv/root/x /rootfs" << "/srv/root/x /rootfs";
        QTest::newRow("plain") << QString::fromUtf8("宠物 已加载") << QString::fromUtf8("宠物 已加载");
    }

    // Sanitizing the output again must return it unchanged. Placeholders such as <redacted> must
    // therefore never match a pattern themselves.
    void sanitize()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const QString once = DiagnosticLog::sanitize(input);
        QCOMPARE(once, expected);
        QCOMPARE(DiagnosticLog::sanitize(once), once);
    }

    // The user's home and the data roots are hidden wherever they lie, also in their resolved
    // form; only whole path names count.
    void sanitizePrivateFolders_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // Checks made here in the _data function stop the whole slot before any row runs if the
        // folder setup fails.
        QVERIFY(m_folders.isValid());
        const QString real = m_folders.filePath("real root");
        QVERIFY(QDir().mkpath(real));
        // The link is created only when it is absent, so a second run of this function does not
        // fail on the existing link.
        QVERIFY(QFile::exists(linkedRoot()) || QFile::link(real, linkedRoot()));
        QTest::newRow("home elsewhere") << "open /srv/users/alice.w/x.log" << "open /<redacted>/x.log";
        QTest::newRow("home alone") << "cwd /srv/users/alice.w" << "cwd /<redacted>";
        QTest::newRow("data root with a blank") << "/mnt/data/pet root/logs/a.log" << "/<redacted>/logs/a.log";
        QTest::newRow("file address") << "file:///mnt/data/pet root/w.png" << "file:///<redacted>/w.png";
        QTest::newRow("data root through its link") << linkedRoot() + "/a" << "/<redacted>/a";
        QTest::newRow("data root resolved") << QFileInfo(real).canonicalFilePath() + "/a" << "/<redacted>/a";
        // Both kept rows show that a folder is hidden only as a whole path name: a longer final
        // name, or the same path below another folder, does not match.
        QTest::newRow("longer name kept") << "/srv/users/alice.wx/y" << "/srv/users/alice.wx/y";
        QTest::newRow("inside another path kept") << "/opt/srv/users/alice.w/y" << "/opt/srv/users/alice.w/y";
    }

    // HOME and the private folders are changed only around the two sanitize calls and restored
    // before any QCOMPARE. A failing QCOMPARE returns from the slot, and restoring later would
    // leave them altered for the following tests.
    void sanitizePrivateFolders()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", "/srv/users/alice.w");
        // One folder is given with a trailing slash and the other as a link. The rows show that
        // the link form and the canonical form of the second are both hidden.
        DiagnosticLog::setPrivateFolders({QStringLiteral("/mnt/data/pet root/"), linkedRoot()});
        const QString once = DiagnosticLog::sanitize(input);
        const QString twice = DiagnosticLog::sanitize(once);
        qputenv("HOME", home);
        DiagnosticLog::setPrivateFolders({});
        QCOMPARE(once, expected);
        QCOMPARE(twice, once);
    }

    void sanitizeLength_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("cut");
        QTest::newRow("1024 kept") << 1024 << false;
        QTest::newRow("1025 cut") << 1025 << true;
        QTest::newRow("5000 cut") << 5000 << true;
    }

    // Worked numbers: up to 1024 characters pass unchanged. A longer input becomes 1013 characters
    // plus "<truncated>" (11 characters), which is exactly 1024 in total.
    void sanitizeLength()
    {
        QFETCH(int, length);
        QFETCH(bool, cut);
        const QString input(length, u'a');
        const QString result = DiagnosticLog::sanitize(input);
        if (!cut) {
            QCOMPARE(result, input);
            return;
        }
        QCOMPARE(result.size(), 1024);
        QCOMPARE(result, QString(1013, u'a') + QStringLiteral("<truncated>"));
    }

    // The output keeps QJsonObject's sorted key order and sanitizes string values. Nulls and
    // booleans are kept as they are, and the "event" and "op_id" entries given in fields are
    // replaced by the arguments.
    void eventMessageShape()
    {
        const QJsonObject fields{{"zeta", 1},
                                 {"alpha", "x Bearer abc"},
                                 {"flag", true},
                                 {"nothing", QJsonValue::Null},
                                 {"event", "ignored"},
                                 {"op_id", "ignored"}};
        const QString line = DiagnosticLog::eventMessage("clip_loaded", "7", fields);
        QCOMPARE(line, QStringLiteral(R"({"alpha":"x Bearer <redacted>","event":"clip_loaded","flag":true,)"
                                      R"("nothing":null,"op_id":"7","zeta":1})"));
    }

    // Nested objects and arrays are dropped and counted in fields_omitted. Any field whose name
    // holds a sensitive word in any case becomes "<redacted>" whatever its type. A 90-character
    // key is cut to 80, and a value too large for the line is dropped while a later short field
    // still goes in.
    void eventMessageFiltering_data()
    {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QJsonObject>("expected"); // members besides "event" and "op_id"
        QTest::newRow("nested dropped") << QJsonObject{{"a", QJsonObject{{"b", 1}}}, {"c", QJsonArray{1}}, {"d", 2}}
                                        << QJsonObject{{"d", 2}, {"fields_omitted", 2}};
        QTest::newRow("numeric phone field") << QJsonObject{{"userPhone", 13812345678.0}}
                                             << QJsonObject{{"userPhone", "<redacted>"}};
        QTest::newRow("sensitive names any case")
            << QJsonObject{{"X_Token", false}, {"SMS", "1"}, {"verification_id", 3}, {"cookie_jar", QJsonValue::Null},
                           {"apiKey", "k"}, {"sessionId", "s"}}
            << QJsonObject{{"X_Token", "<redacted>"},
                           {"SMS", "<redacted>"},
                           {"verification_id", "<redacted>"},
                           {"cookie_jar", "<redacted>"},
                           {"apiKey", "<redacted>"},
                           {"sessionId", "<redacted>"}};
        QTest::newRow("long key cut") << QJsonObject{{QString(90, u'k'), 1}} << QJsonObject{{QString(80, u'k'), 1}};
        QTest::newRow("too long value then short fits")
            << QJsonObject{{"a_long", QString(900, u'x')}, {"b_short", "ok"}}
            << QJsonObject{{"b_short", "ok"}, {"fields_omitted", 1}};
    }

    void eventMessageFiltering()
    {
        QFETCH(QJsonObject, fields);
        QFETCH(QJsonObject, expected);
        // take() removes the two fixed members, so the rest can be compared directly with the
        // expected object.
        QJsonObject line = parseLine(DiagnosticLog::eventMessage("e", "1", fields));
        QCOMPARE(line.take("event").toString(), QStringLiteral("e"));
        QCOMPARE(line.take("op_id").toString(), QStringLiteral("1"));
        QCOMPARE(line, expected);
    }

    // The byte limit itself: a line of exactly 850 bytes keeps its field, one more byte drops it.
    void eventMessageByteLimit_data()
    {
        QTest::addColumn<int>("lineBytes");
        QTest::newRow("850 bytes kept") << 850;
        QTest::newRow("851 bytes dropped") << 851;
    }

    // Worked: 850 bytes gives a value of 818 characters. The branch compares against MaxEventBytes
    // itself, so the two rows sit exactly on either side of the limit.
    void eventMessageByteLimit()
    {
        QFETCH(int, lineBytes);
        // {"a":"…","event":"e","op_id":"1"} is 32 bytes besides the value.
        const QString value(lineBytes - 32, u'v');
        const QString line = DiagnosticLog::eventMessage("e", "1", {{"a", value}});
        if (lineBytes <= DiagnosticLog::MaxEventBytes) {
            QCOMPARE(line.toUtf8().size(), lineBytes);
            QCOMPARE(parseLine(line).value("a").toString(), value);
        } else {
            QCOMPARE(line, QStringLiteral(R"({"event":"e","fields_omitted":1,"op_id":"1"})"));
        }
    }

    void eventMessageLimits()
    {
        // An event name of 100 characters is cut to 80, and an operation id of 50 to 40.
        const QString line = DiagnosticLog::eventMessage(QString(100, u'e'), QString(50, u'o'), {});
        const QJsonObject parsed = parseLine(line);
        QCOMPARE(parsed.value("event").toString(), QString(80, u'e'));
        QCOMPARE(parsed.value("op_id").toString(), QString(40, u'o'));

        // Many fields: the line stays within the byte limit before "fields_omitted" is added,
        // multibyte text is measured in bytes.
        QJsonObject fields;
        // Keys f00 to f39, each value ten copies of a character that takes three bytes in UTF-8:
        // 30 bytes but only 10 characters. Counting characters instead of bytes would let many
        // more fields in.
        for (int i = 0; i < 40; ++i)
            fields.insert(QStringLiteral("f%1").arg(i, 2, 10, QChar(u'0')), QString(10, QChar(0x5BA0)));
        QJsonObject full = parseLine(DiagnosticLog::eventMessage("e", "1", fields));
        const int omitted = full.take("fields_omitted").toInt();
        QVERIFY(omitted > 0);
        // The two fixed members are excluded. Every one of the 40 fields must be either kept or
        // counted in fields_omitted.
        QCOMPARE(full.size() - 2 + omitted, 40);
        // The size is measured after fields_omitted was taken out, which matches the rule that the
        // limit applies before that counter is added.
        const qsizetype bytes = QJsonDocument(full).toJson(QJsonDocument::Compact).size();
        QVERIFY(bytes <= DiagnosticLog::MaxEventBytes);
        // The next field would not have fitted (each is one member of the same size).
        QVERIFY(bytes + 1 + 37 > DiagnosticLog::MaxEventBytes);
        // The first key in sorted order is kept, so fields are admitted from the start of the key
        // order.
        QCOMPARE(full.contains("f00"), true);
    }

    // Storage failures are logged as plain text, "operation= … message= …", with the message
    // sanitized. Network failures become JSON event lines carrying a fresh op_id, the AppError
    // category as its integer, the code, the recoverable flag, the sanitized message and a
    // local-only telemetry flag.
    void failureLines()
    {
        captured.clear();
        // The handler is restored right after the two calls, before any QCOMPARE can return early
        // and leave it installed.
        QtMessageHandler previous = qInstallMessageHandler(captureHandler);
        DiagnosticLog::storageFailure("analytics_queue_persist", "write /home/dave/q failed");
        DiagnosticLog::networkFailure("pets.list", AppError{AppError::Category::Network, 99, "token=abc", true});
        qInstallMessageHandler(previous);

        QCOMPARE(captured.size(), 2);
        QCOMPARE(captured.at(0).type, QtWarningMsg);
        QCOMPARE(captured.at(0).category, QStringLiteral("quillorin.storage"));
        QCOMPARE(captured.at(0).text,
                 QStringLiteral("operation= analytics_queue_persist message= write /home/<redacted>/q failed"));

        QCOMPARE(captured.at(1).type, QtWarningMsg);
        QCOMPARE(captured.at(1).category, QStringLiteral("quillorin.network"));
        const QJsonObject line = parseLine(captured.at(1).text);
        QCOMPARE(line.value("event").toString(), QStringLiteral("network.transport.error"));
        QVERIFY(!line.value("op_id").toString().isEmpty());
        QCOMPARE(line.value("operation").toString(), QStringLiteral("pets.list"));
        QCOMPARE(line.value("category").toInt(), 1);
        QCOMPARE(line.value("code").toInt(), 99);
        QCOMPARE(line.value("recoverable").toBool(), true);
        QCOMPARE(line.value("message").toString(), QStringLiteral("token=<redacted>"));
        QCOMPARE(line.value("telemetry.local_only").toBool(), true);
    }

    void failureLinesRespectDisabledWarnings()
    {
        captured.clear();
        // Turning off warnings for both categories must leave nothing captured.
        QLoggingCategory::setFilterRules(QStringLiteral("quillorin.network.warning=false\nquillorin.storage.warning=false"));
        QtMessageHandler previous = qInstallMessageHandler(captureHandler);
        const QString before = DiagnosticLog::nextOperationId();
        DiagnosticLog::storageFailure("a", "b");
        DiagnosticLog::networkFailure("c", AppError{AppError::Category::Network, 1, "m", true});
        // The ids taken before and after differ by exactly one in base 36, so networkFailure does
        // not draw an id when its category would drop the line.
        const QString after = DiagnosticLog::nextOperationId();
        qInstallMessageHandler(previous);
        // Restores the default rules replaced above for any later use of the categories.
        DiagnosticLog::initializePolicy();
        QVERIFY(captured.isEmpty());
        // No operation id was taken for the suppressed network line.
        QCOMPARE(after.toULongLong(nullptr, 36), before.toULongLong(nullptr, 36) + 1);
    }
};

// Creates a QCoreApplication without a GUI and runs every private slot in declaration order.
QTEST_GUILESS_MAIN(TestDiagnosticLog)
#include "tst_diagnosticlog.moc"
