// Body scrubbing, outside address reduction and backend route templates.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <telemetry/TelemetryPrivacy.h>

namespace {

// Parses JSON text into an object. Invalid text or a top-level array gives an empty QJsonObject,
// so a later lookup yields an undefined value rather than failing.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Wraps innermost in the given number of {"a":...} levels. For example, nested(2) gives
// {"a":{"a":"v"}}. The default innermost is a quoted JSON string, so the result is always valid
// JSON.
QByteArray nested(int objects, const QByteArray &innermost = "\"v\"")
{
    QByteArray json = innermost;
    for (int i = 0; i < objects; ++i)
        json = "{\"a\":" + json + "}";
    return json;
}

} // namespace

// Checks body capture, free-text scrubbing, the depth bound, reduction of outside addresses and
// API route templating.
class TelemetryPrivacyTest : public QObject
{
    Q_OBJECT

private slots:
    void captureScrubsBodies_data();
    void captureScrubsBodies();
    void textsLoseTheirSecrets_data();
    void textsLoseTheirSecrets();
    void nestingIsBoundedAtDepthThirteen();
    void externalAddressesAreReduced_data();
    void externalAddressesAreReduced();
    void routesBecomeTemplates_data();
    void routesBecomeTemplates();
};

// Each row gives raw body bytes and a kind. The expected object holds either "<kind>.body" with
// the scrubbed compact JSON, or "<kind>.body_omitted" with a reason. Expected texts list keys
// alphabetically, matching how QJsonObject orders its keys.
void TelemetryPrivacyTest::captureScrubsBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QJsonObject>("expected");

    // A response keeps the top-level code but redacts the nested one, and the masked phone
    // survives with its blanks trimmed. The same envelope sent as a request loses every code and
    // the phone.
    const QByteArray envelope = R"({"code":0,"message":"ok","data":{"code":5,"phone":" 138****5678 "}})";
    QTest::newRow("response keeps top code and masked phone")
        << envelope << "response"
        << QJsonObject{{"response.body", R"({"code":0,"data":{"code":"<redacted>","phone":"138****5678"},"message":"ok"})"}};
    QTest::newRow("request redacts every code and phone")
        << envelope << "request"
        << QJsonObject{{"request.body", R"({"code":"<redacted>","data":{"code":"<redacted>","phone":"<redacted>"},"message":"ok"})"}};
    // Sign-in fields are redacted whatever their value looks like, including the +86 form.
    QTest::newRow("sign-in request") << QByteArray(R"({"phone":"13812345678","sms_code":"123456","mobile":"+8613812345678"})")
                                     << "request"
                                     << QJsonObject{{"request.body", R"({"mobile":"<redacted>","phone":"<redacted>","sms_code":"<redacted>"})"}};
    QTest::newRow("token refresh request") << QByteArray(R"({"refresh_token":"eyJ.abc.def","device":"d1"})") << "request"
                                           << QJsonObject{{"request.body", R"({"device":"d1","refresh_token":"<redacted>"})"}};
    // Both tokens go while expires_in stays a number.
    QTest::newRow("token refresh response")
        << QByteArray(R"({"code":0,"data":{"access_token":"a","refresh_token":"r","expires_in":7200}})") << "response"
        << QJsonObject{{"response.body",
                        R"({"code":0,"data":{"access_token":"<redacted>","expires_in":7200,"refresh_token":"<redacted>"}})"}};
    // An unmasked phone is redacted in a response whether it is a number or spaced text.
    QTest::newRow("numeric phone even in a response") << QByteArray(R"({"phone":13812345678})") << "response"
                                                      << QJsonObject{{"response.body", R"({"phone":"<redacted>"})"}};
    QTest::newRow("unmasked phone text in a response") << QByteArray(R"({"userPhone":"138 1234 5678"})") << "response"
                                                       << QJsonObject{{"response.body", R"({"userPhone":"<redacted>"})"}};
    // Eleven-digit mobile-like numbers become "<redacted>" at any depth, including inside arrays.
    // The number 2024 and the 7 stay. The text "2024" falls to the free-text number rule instead.
    QTest::newRow("mobile-like numbers anywhere, short numbers stay")
        << QByteArray(R"({"n":13812345678,"y":2024,"t":"2024","list":[19912345678,7]})") << "response"
        << QJsonObject{{"response.body", R"({"list":["<redacted>",7],"n":"<redacted>","t":"<redacted-number>","y":2024})"}};
    // Text that parses as JSON is scrubbed and re-embedded: the token inside is redacted and x
    // stays. Bracketed text that fails to parse is replaced whole.
    QTest::newRow("embedded JSON text is scrubbed, broken text is not kept")
        << QByteArray(R"({"note":"see [docs]","inner":"{\"token\":\"abc\",\"x\":1}","scalar":"[1"})") << "response"
        << QJsonObject{{"response.body",
                        R"({"inner":"{\"token\":\"<redacted>\",\"x\":1}","note":"<redacted-structured>","scalar":"<redacted-structured>"})"}};
    // Matching keys are redacted whatever their value type, so objects, arrays, booleans and
    // numbers all become the string "<redacted>". signin and design survive although they contain
    // "sign".
    QTest::newRow("sensitive key names")
        << QByteArray(R"({"errcode":1,"smscode":"1","signin":"a","design":"b","sessionid":"c","filepath":"d","emailverified":true,"Access-Token":{"x":1},"api_key":[1],"pin":1,"sig":2,"otp":3,"sourceOtherText":"t"})")
        << "response"
        << QJsonObject{{"response.body",
                        R"({"Access-Token":"<redacted>","api_key":"<redacted>","design":"b","emailverified":"<redacted>","errcode":"<redacted>","filepath":"<redacted>","otp":"<redacted>","pin":"<redacted>","sessionid":"<redacted>","sig":"<redacted>","signin":"a","smscode":"<redacted>","sourceOtherText":"<redacted>"})"}};
    // A data: URI is treated as binary. A 128-character unbroken run is also binary, while 127
    // characters pass, which puts the threshold at 128.
    QTest::newRow("binary data") << QByteArray(R"({"a":"data:image/png;base64,AAAA","b":")" + QByteArray(128, 'Q') + R"(","c":")"
                                               + QByteArray(127, 'Q') + R"("})")
                                 << "response"
                                 << QJsonObject{{"response.body", R"({"a":"<redacted-binary>","b":"<redacted-binary>","c":")"
                                                                      + QString(127, 'Q') + R"("})"}};
    // A 200-character key is cut to its first 128 characters, which is 64 repetitions of "k_".
    QTest::newRow("long key cut to 128") << QByteArray(R"({")" + QByteArray("k_").repeated(100) + R"(":1})") << "response"
                                         << QJsonObject{{"response.body", R"({")" + QString("k_").repeated(64) + R"(":1})"}};
    // A top-level array is accepted. A bare Bearer string inside it gets the auth marker.
    QTest::newRow("array body") << QByteArray(R"([{"password":"x"},"Bearer abc"])") << "response"
                                << QJsonObject{{"response.body", R"([{"password":"<redacted>"},"<redacted-auth>"])"}};

    // Starting from the odd-length "[10" and adding two bytes at a time keeps the length odd. The
    // loop stops at MaxBodyBytes - 1, and "]" then brings the text to exactly MaxBodyBytes.
    QByteArray exact = "[10";
    while (exact.size() < TelemetryPayload::MaxBodyBytes - 1)
        exact += ",1";
    exact += "]";
    QTest::newRow("16384 bytes are captured") << exact << "response" << QJsonObject{{"response.body", QString::fromUtf8(exact)}};
    QByteArray over = exact;
    // Inserting a digit after "[" keeps the JSON valid while adding the one byte that crosses the
    // limit.
    over.insert(1, "1");
    QTest::newRow("16385 bytes are too large") << over << "response" << QJsonObject{{"response.body_omitted", "too_large"}};
    // The raw text stays under the limit. Every key containing "code" is redacted in a request,
    // though, and each "1" grows into a quoted marker. The scrubbed text then exceeds
    // MaxBodyBytes, so the size is checked after scrubbing too.
    QByteArray grows = "{";
    for (int i = 0; grows.size() < TelemetryPayload::MaxBodyBytes - 40; ++i)
        grows += "\"k" + QByteArray::number(i) + "code\":1,";
    grows += "\"end\":1}";
    QTest::newRow("scrubbed text over the limit") << grows << "request" << QJsonObject{{"request.body_omitted", "too_large"}};
    // An empty body yields no keys at all. A bare number and null count as invalid JSON even
    // though they parse, since only objects and arrays are taken.
    QTest::newRow("empty body") << QByteArray() << "response" << QJsonObject{};
    QTest::newRow("bare number") << QByteArray("42") << "response" << QJsonObject{{"response.body_omitted", "invalid_json"}};
    QTest::newRow("null") << QByteArray("null") << "request" << QJsonObject{{"request.body_omitted", "invalid_json"}};
    QTest::newRow("broken") << QByteArray("{\"a\":") << "response" << QJsonObject{{"response.body_omitted", "invalid_json"}};
    // A kind other than request or response captures nothing.
    QTest::newRow("other kind") << QByteArray("{}") << "header" << QJsonObject{};
}

void TelemetryPrivacyTest::captureScrubsBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, kind);
    QFETCH(QJsonObject, expected);
    QCOMPARE(TelemetryPayload::capture(body, kind), expected);
}

// Each text is placed as a JSON string value and scrubbed by the body capture path, so these rows
// exercise the free-text rules.
void TelemetryPrivacyTest::textsLoseTheirSecrets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("bearer token") << "Bearer abc.def-123" << "<redacted-auth>";
    QTest::newRow("basic credentials") << "auth Basic dXNlcjpwdw==" << "auth <redacted-auth>";
    // The scheme word goes with the credential behind it.
    QTest::newRow("authorization header") << "Authorization: Bearer abc" << "Authorization: <redacted>";
    QTest::newRow("basic authorization header") << "Authorization: Basic dXNlcjpwdw==" << "Authorization: <redacted>";
    QTest::newRow("other authorization scheme") << "authorization=Token tk-123 next" << "authorization=<redacted> next";
    QTest::newRow("web token") << "token was eyJhbGciOi.eyJzdWIi.c2lnbmF0dXJl" << "token was <redacted-auth>";
    QTest::newRow("web token of letters only") << "eyJhbGc.eyJzdWI.c2ln" << "<redacted-auth>";
    QTest::newRow("camel-case secret keys") << "apiKey: k1, clientSecret=k2" << "apiKey: <redacted>, clientSecret=<redacted>";
    QTest::newRow("token parameter") << "retry with token=abc123" << "retry with token=<redacted>";
    QTest::newRow("secret pair") << "client_secret:s3cr3t, next" << "client_secret:<redacted>, next";
    QTest::newRow("pin pair") << "pin=4321" << "pin=<redacted>";
    QTest::newRow("sms code") << "sms_code = 123456" << "sms_code = <redacted>";
    QTest::newRow("phone") << "call 13812345678 now" << "call <redacted> now";
    // A joined +86 number gets the plain marker, while spaced and 0086 forms get the phone marker.
    QTest::newRow("phone +86 joined") << "call +8613812345678" << "call <redacted>"; // the log sanitiser's
    QTest::newRow("phone +86 spaced") << "call +86 138 1234 5678" << "call <redacted-phone>";
    QTest::newRow("phone 0086 joined") << "call 008613812345678" << "call <redacted-phone>";
    QTest::newRow("email") << "mail a.b@example.com" << "mail <redacted-email>";
    // The log sanitiser runs first; its markers end the address and path rules early.
    QTest::newRow("url with query") << "see https://x.example/a?token=1&b=2" << "see <redacted-url><redacted><redacted>";
    QTest::newRow("url") << "see https://x.example/a/b" << "see <redacted-url>";
    // Home paths show both passes: the user segment is marked before the path rule ends early at
    // that marker.
    QTest::newRow("linux home") << "open /home/alice/notes.txt" << "open <redacted-path><redacted>/notes.txt";
    QTest::newRow("root home") << "open /root/.ssh/id_rsa" << "open /<redacted><redacted-path>";
    QTest::newRow("windows home") << "open C:\\Users\\bob\\a.txt" << "open <redacted-path><redacted>\\a.txt";
    QTest::newRow("other path") << "open /srv/data/a.txt" << "open <redacted-path>";
    // A five-digit number is redacted while a single digit is kept.
    QTest::newRow("numbers") << "order 12345 of 3" << "order <redacted-number> of 3";
    QTest::newRow("plain") << "nothing to hide" << "nothing to hide";
}

// Wraps the text under key m, captures it as a response, parses the scrubbed body back and
// compares only m.
void TelemetryPrivacyTest::textsLoseTheirSecrets()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const QByteArray body = QJsonDocument(QJsonObject{{"m", text}}).toJson(QJsonDocument::Compact);
    const QJsonObject captured = TelemetryPayload::capture(body, QStringLiteral("response"));
    QCOMPARE(object(captured["response.body"].toString().toUtf8().constData())["m"].toString(), expected);
}

// The lambda captures a nested body, re-parses it and walks down the "a" members. It returns the
// string found there, or an empty string when the value is not text.
void TelemetryPrivacyTest::nestingIsBoundedAtDepthThirteen()
{
    const auto innermost = [](int objects, const QByteArray &value = "\"v\"") -> QString {
        QJsonValue found = QJsonDocument::fromJson(
                               TelemetryPayload::capture(nested(objects, value), QStringLiteral("response"))["response.body"]
                                   .toString()
                                   .toUtf8())
                               .object();
        for (int i = 0; i < objects; ++i)
            found = found.toObject().value("a");
        return found.toString();
    };
    // The string inside 12 objects survives; inside 13 it is replaced, so depth 13 is the first
    // one cut.
    QCOMPARE(innermost(12), QString("v"));
    QCOMPARE(innermost(13), QString("<redacted-depth>"));
    // JSON held in text counts one level deeper than its text: at depth 12 it is too deep as a
    // whole, at depth 11 only its members are.
    const QByteArray heldObject = "\"{\\\"b\\\":1}\"";
    QCOMPARE(innermost(12, heldObject), QString("<redacted-depth>"));
    QCOMPARE(innermost(11, heldObject), QString("{\"b\":\"<redacted-depth>\"}"));
    // Depth also counts JSON held in text.
    const QByteArray inText = R"({"t":")" + nested(12).replace("\"", "\\\"") + R"("})";
    // nested(12) is escaped into a string under t, putting the held JSON one level below the top.
    // Only the presence of the marker is checked.
    QVERIFY(TelemetryPayload::capture(inText, QStringLiteral("response"))["response.body"].toString().contains(
        "<redacted-depth>"));
}

// Each row gives a URL and either url.full with url.path, or an empty object when the address is
// not reported at all.
void TelemetryPrivacyTest::externalAddressesAreReduced_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QJsonObject>("expected");
    const auto reduced = [](const char *full, const char *path) {
        return QJsonObject{{"url.full", full}, {"url.path", path}};
    };
    // User info, query and fragment are dropped, while host and port are kept.
    QTest::newRow("user info, query and fragment go")
        << QUrl("https://user:pw@img.example.com:8443/a/b?token=1#frag") << reduced("https://img.example.com:8443/a/b", "/a/b");
    QTest::newRow("scheme lower-cased") << QUrl("HTTP://img.example.com/x.png") << reduced("http://img.example.com/x.png", "/x.png");
    QTest::newRow("empty path") << QUrl("https://img.example.com") << reduced("https://img.example.com/", "/");
    // Only http and https with a host are reported; ftp, a missing host and file URLs give
    // nothing.
    QTest::newRow("ftp") << QUrl("ftp://img.example.com/a") << QJsonObject{};
    QTest::newRow("no host") << QUrl("https:///a") << QJsonObject{};
    QTest::newRow("file") << QUrl("file:///home/alice/a") << QJsonObject{};
    // A home directory, drive letter, percent-encoded home or embedded address replaces the whole
    // path. "%252F" needs two decoding passes to become "/".
    QTest::newRow("mac home") << QUrl("https://h.example/Users/bob/a.png") << reduced("https://h.example/redacted-path", "/redacted-path");
    QTest::newRow("linux home") << QUrl("https://h.example/home/alice/a") << reduced("https://h.example/redacted-path", "/redacted-path");
    QTest::newRow("root home") << QUrl("https://h.example/root/a") << reduced("https://h.example/redacted-path", "/redacted-path");
    QTest::newRow("drive letter") << QUrl("https://h.example/C:/x") << reduced("https://h.example/redacted-path", "/redacted-path");
    QTest::newRow("encoded home") << QUrl("https://h.example/%252Fhome%252Fa/x") << reduced("https://h.example/redacted-path", "/redacted-path");
    QTest::newRow("embedded address") << QUrl("https://h.example/p/https://evil.example/x") << reduced("https://h.example/redacted-path", "/redacted-path");
    // Each pass turns the leading %25 into %, so three passes leave "%2541", still encoded, and
    // the address is rejected.
    QTest::newRow("still encoded after three passes") << QUrl("https://h.example/%2525252541") << QJsonObject{};
    // A control character revealed by decoding rejects the address.
    QTest::newRow("control character") << QUrl("https://h.example/a%0Ab") << QJsonObject{};
    // Single segments holding a phone (in the plain, 0086 and +86 forms), an email, the value
    // after a token segment, a signature value or a web token become ":redacted". A phone-like
    // host label becomes "redacted".
    QTest::newRow("phone segment") << QUrl("https://h.example/u/13812345678/x") << reduced("https://h.example/u/:redacted/x", "/u/:redacted/x");
    QTest::newRow("0086 phone segment") << QUrl("https://h.example/u/008613812345678") << reduced("https://h.example/u/:redacted", "/u/:redacted");
    QTest::newRow("+86 phone segment") << QUrl("https://h.example/u/+86-13812345678") << reduced("https://h.example/u/:redacted", "/u/:redacted");
    QTest::newRow("email segment") << QUrl("https://h.example/u/a.b@example.com/x") << reduced("https://h.example/u/:redacted/x", "/u/:redacted/x");
    QTest::newRow("token segment") << QUrl("https://h.example/token/abc/x") << reduced("https://h.example/token/:redacted/x", "/token/:redacted/x");
    QTest::newRow("signature pair") << QUrl("https://h.example/a/X-Amz-Signature=abc") << reduced("https://h.example/a/X-Amz-Signature=:redacted", "/a/X-Amz-Signature=:redacted");
    QTest::newRow("web token") << QUrl("https://h.example/t/eyJhbGc.eyJzdWI.c2ln/x") << reduced("https://h.example/t/:redacted/x", "/t/:redacted/x");
    QTest::newRow("phone host") << QUrl("https://13812345678.example.com/a") << reduced("https://redacted.example.com/a", "/a");
    // A 2000-character path passes unchanged. Adding 40 more characters pushes the reduced address
    // past 2048, and a path of 2049 characters is also refused.
    QTest::newRow("long path") << QUrl("https://h.example/" + QString(2000, 'a')) << reduced(qPrintable("https://h.example/" + QString(2000, 'a')), qPrintable("/" + QString(2000, 'a')));
    QTest::newRow("reduced address over 2048") << QUrl("https://h.example/" + QString(2040, 'a')) << QJsonObject{};
    QTest::newRow("path of 2049 characters") << QUrl("https://h/" + QString(2048, 'a')) << QJsonObject{};
    // The query would be dropped, yet an encoded URL over 8192 bytes is refused, so the size is
    // checked on the input.
    QTest::newRow("encoded URL over 8192 bytes") << QUrl("https://h.example/a?q=" + QString(8200, 'q')) << QJsonObject{};
}

void TelemetryPrivacyTest::externalAddressesAreReduced()
{
    QFETCH(QUrl, url);
    QFETCH(QJsonObject, expected);
    QCOMPARE(TelemetryPrivacy::externalAddress(url), expected);
}

// Routes are mapped under /digital-pet/api. Known words are kept and other segments become :id, so
// "v2" and "foo" both turn into :id.
void TelemetryPrivacyTest::routesBecomeTemplates_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("expected");
    QTest::newRow("pet update") << "/api/v1/pets/8f3/update" << "/digital-pet/api/v1/pets/:id/update";
    QTest::newRow("avatar start") << "/api/v1/pets/avatar/start" << "/digital-pet/api/v1/pets/avatar/start";
    QTest::newRow("share media") << "/api/v1/shares/ab/media/cd" << "/digital-pet/api/v1/shares/:id/media/:id";
    QTest::newRow("wallpaper") << "/api/v1/wallpapers/42/mobile/generate" << "/digital-pet/api/v1/wallpapers/:id/mobile/generate";
    QTest::newRow("action learn") << "/api/v1/pets/7/actions/9/learn" << "/digital-pet/api/v1/pets/:id/actions/:id/learn";
    QTest::newRow("events") << "/api/bi/v1/events/collect" << "/digital-pet/api/bi/v1/events/collect";
    // A path outside the API and an empty route both map to the unknown route.
    QTest::newRow("outside the API") << "/other/path" << "/digital-pet/api/unknown";
    QTest::newRow("unknown segments") << "/api/v2/foo" << "/digital-pet/api/:id/:id";
    // Scheme, host, query and fragment are stripped before templating, and the phone-like id
    // becomes :id.
    QTest::newRow("whole URL with query")
        << "https://api.example.invalid/digital-pet/api/v1/pets/13812345678/update?token=x#f"
        << "/digital-pet/api/v1/pets/:id/update";
    // Repeated and trailing slashes are collapsed, and an existing /digital-pet prefix is not
    // doubled.
    QTest::newRow("slashes") << "/digital-pet/api//v1/pets/list/" << "/digital-pet/api/v1/pets/list";
    QTest::newRow("empty") << "" << "/digital-pet/api/unknown";
}

void TelemetryPrivacyTest::routesBecomeTemplates()
{
    QFETCH(QString, route);
    QFETCH(QString, expected);
    QCOMPARE(TelemetryPrivacy::apiRoute(route), expected);
}

QTEST_GUILESS_MAIN(TelemetryPrivacyTest)
#include "tst_telemetry_privacy.moc"
