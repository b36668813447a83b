/*
 * Normalizes program names case-insensitively, with a trailing ".exe" dropped, and compares two
 * names under that key.
 */
#include <windowfollow/ProgramNames.h>

namespace windowfollow {

QString programKey(const QString &name)
{
    static const QString Suffix = QStringLiteral(".exe");
    QString key = name.toLower();
    if (key.endsWith(Suffix))
        key.chop(Suffix.size());
    return key;
}

bool isProgram(const QString &name, const QString &program)
{
    const QString key = programKey(name);
    // An empty key never matches, so "" and ".exe" are not treated as the same program.
    return !key.isEmpty() && key == programKey(program);
}

} // namespace windowfollow
