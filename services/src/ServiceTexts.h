/*
 * Small shared helpers for services: field-by-field AppError equality, building protocol errors,
 * and fixed user-facing texts.
 */
#pragma once

#include <QString>

#include <foundation/AppError.h>

namespace ServiceTexts {
// Field by field, message text included.
inline bool sameError(const AppError &a, const AppError &b)
{
    return a.category == b.category && a.code == b.code && a.message == b.message && a.recoverable == b.recoverable;
}
inline AppError protocolError(const QString &message, int code = -1)
{
    // Protocol errors are always marked recoverable, and their code is -1 unless one is given.
    return AppError{AppError::Category::Protocol, code, message, true};
}
inline QString emptyPetId() { return QStringLiteral("宠物 ID 不能为空"); }
inline QString foreignPet() { return QStringLiteral("宠物资源与当前账号不匹配"); }
} // namespace ServiceTexts
