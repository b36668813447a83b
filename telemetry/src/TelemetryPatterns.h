#pragma once

#include <QRegularExpression>

// Patterns shared by the telemetry classes; each is compiled once, on first use.
namespace telemetry_patterns {

// A mainland mobile number, also with "+86" or "86" in front and blanks or dashes inside.
inline const QRegularExpression &mobileNumber()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"((?<![0-9])(?:\+?86[ -]?)?1[0-9]{2}[ -]?[0-9]{4}[ -]?[0-9]{4}(?![0-9]))"));
    return pattern;
}

// The only form in which a phone number may pass: "+", 1-5 digits, 4-16 stars, 0-4 digits.
inline const QRegularExpression &maskedPhone()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^\+?[0-9]{1,5}\*{4,16}[0-9]{0,4}$)"));
    return pattern;
}

} // namespace telemetry_patterns
