#pragma once

#include <QJsonObject>
#include <QStringView>
#include <QString>

#include <foundation/AppError.h>

#include <functional>

// Structured log lines, the process-wide operation id and text sanitising. Every operation
// may be called from any thread, also from inside the process message handler.
//
// Convention for a diagnostic event:
//   const QString op = DiagnosticLog::nextOperationId();
//   qCInfo(quillorinMediaLog).noquote() << DiagnosticLog::eventMessage("clip_loaded", op, fields);
class DiagnosticLog
{
public:
    DiagnosticLog() = delete;

    // Longest text sanitize() returns; longer texts are cut and end in "<truncated>".
    static constexpr qsizetype MaxSanitizedLength = 1024;
    // Byte limit of a structured line before "fields_omitted" is added.
    static constexpr qsizetype MaxEventBytes = 850;

    // Next process-wide operation id in lower-case base 36: "1", "2", ... "z", "10", ...
    static QString nextOperationId();

    // Six logging filter rule lines joined by line feeds; debugEnabled fills the "%1" places.
    static QString defaultRules(bool debugEnabled);

    // Installs defaultRules(false) as the process's logging filter rules.
    static void initializePolicy();

    // Redacts bearer tokens, secret fields, URL queries, token parameters, mobile numbers, the
    // private folders and user home paths, then limits the text to MaxSanitizedLength characters.
    static QString sanitize(const QString &text);

    // Folders whose paths name the user, wherever they lie: the user's home (QDir::homePath(),
    // always included, read again on every call) and the given ones (the data roots). Each, as
    // given and with its links resolved, becomes "/<redacted>" where it stands as a whole path
    // (or the start of one) in a sanitised text. Any thread; replaces the earlier set.
    static void setPrivateFolders(const QStringList &folders);

    // Whether a key names a credential. The key is split into words at "_", "-", ".", blanks
    // and lower-to-upper case changes ("accessToken", "client_secret", "X-Api-Key"); it is a
    // secret when a word is "token", "password", "secret", "authorization", "cookie", ... or
    // two words read "api key", "session id", "sms code", "verification code", ...
    static bool isSecretKey(QStringView key);

    // Replaces with "<redacted>" the value of every pair in free text whose key isSecret accepts:
    // key=value, key: value, "key":"value", 'key': 'value' (quotes are kept). An authorization
    // value loses its scheme word and credential together; a cookie value is redacted to the
    // end of its line. A pair inside the value of another pair is found as well
    // ("refresh failed: accessToken=…").
    static QString redactSecretValues(const QString &text, const std::function<bool(QStringView key)> &isSecret);

    // One compact JSON line {"event", "op_id", fields...}: secrets redacted, nested values
    // dropped, at most MaxEventBytes bytes; dropped fields are counted in "fields_omitted".
    static QString eventMessage(const QString &event, const QString &operationId,
                                const QJsonObject &fields = {});

    // One warning "operation= <op> message= <msg>" in "quillorin.storage".
    static void storageFailure(const QString &operation, const QString &message);

    // One "network.transport.error" warning line in "quillorin.network".
    static void networkFailure(const QString &operation, const AppError &error);
};
