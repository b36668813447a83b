#pragma once

// Texts that carry a credential or a personal number in the shapes real log lines take, and
// the part that must never reach any output (local log parts, recent events, exported
// telemetry records). Shared by the local diagnostics and the telemetry tests.

#include <QList>
#include <QString>

struct SecretSample
{
    const char *name;
    QString text;
    QString secret;
};

inline QList<SecretSample> secretSamples()
{
    return {
        {"quoted camel-case key", QStringLiteral(R"({"accessToken":"at-secret-11"})"), QStringLiteral("at-secret-11")},
        {"quoted api key", QStringLiteral(R"({"apiKey":"ak-secret-12","x":1})"), QStringLiteral("ak-secret-12")},
        {"quoted client secret", QStringLiteral(R"({"client_secret":"cs-secret-13"})"), QStringLiteral("cs-secret-13")},
        {"quoted session id after a blank", QStringLiteral(R"({"sessionId": "sid-secret-14"})"),
         QStringLiteral("sid-secret-14")},
        {"single-quoted key", QStringLiteral("{'refreshToken': 'rt-secret-15'}"), QStringLiteral("rt-secret-15")},
        {"pair after another word and colon", QStringLiteral("refresh failed: accessToken=at-secret-16"),
         QStringLiteral("at-secret-16")},
        {"pair after a quoted word", QStringLiteral("\"refresh\": \"failed\", password=pw-secret-17"),
         QStringLiteral("pw-secret-17")},
        {"basic authorization", QStringLiteral("Authorization: Basic dXNlcjpzZWNyZXQxOA=="),
         QStringLiteral("dXNlcjpzZWNyZXQxOA==")},
        {"quoted basic authorization", QStringLiteral(R"({"Authorization":"Basic dXNlcjpzZWNyZXQxOQ=="})"),
         QStringLiteral("dXNlcjpzZWNyZXQxOQ==")},
        {"second cookie", QStringLiteral("Cookie: a=1; session=ck-secret-20"), QStringLiteral("ck-secret-20")},
        {"set-cookie attributes", QStringLiteral("Set-Cookie: sid=ck-secret-21; Path=/; HttpOnly"),
         QStringLiteral("ck-secret-21")},
        {"mobile number in a structured event",
         QStringLiteral(R"({"event":"login_failed","reason":"13812345678","state":"13912345678"})"),
         QStringLiteral("12345678")},
    };
}
