#pragma once

#include <QRegularExpression>
#include <QString>

#include <cmath>

// Patterns and checks shared by the telemetry classes; each pattern is compiled once, on first use.
namespace telemetry_patterns {

// A finite number inside the range of a signed 64-bit integer, checked before any conversion.
inline bool withinInt64(double value)
{
    return std::isfinite(value) && value >= -9223372036854775808.0 && value < 9223372036854775808.0;
}

// A mainland mobile number, also with "+86", "0086" or "86" in front and blanks or dashes inside.
inline const QRegularExpression &mobileNumber()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"((?<![0-9])(?:(?:\+|00)?86[ -]?)?1[0-9]{2}[ -]?[0-9]{4}[ -]?[0-9]{4}(?![0-9]))"));
    return pattern;
}

// The only form in which a phone number may pass: "+", 1-5 digits, 4-16 stars, 0-4 digits.
inline const QRegularExpression &maskedPhone()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^\+?[0-9]{1,5}\*{4,16}[0-9]{0,4}$)"));
    return pattern;
}

// A control character: C0 controls and DEL.
inline const QRegularExpression &controlCharacter()
{
    static const QRegularExpression pattern(QStringLiteral(R"([\x00-\x1f\x7f])"));
    return pattern;
}

// Free text as it may leave the process: DiagnosticLog::sanitize, then withoutCredentials, then
// e-mail addresses, addresses, paths and 4-8 digit numbers (TelemetryPrivacy.cpp).
QString scrubText(const QString &text);
// Values of secret-named keys (the log sanitiser's pair scrubbing with telemetry's wider set of
// names: "client_secret=…", "apiKey: …", "sms_code=…", "phone=…"), mobile numbers in any
// spelling, "Bearer"/"Basic" credentials and signed web tokens.
QString withoutCredentials(const QString &text);

} // namespace telemetry_patterns
