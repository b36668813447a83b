#pragma once

#include <QString>

// The client's own user-facing texts and text helpers.
namespace ClientTexts {
inline QString offline() { return QStringLiteral("离线视觉预览已禁用外部请求"); }
inline QString requestNotCreated() { return QStringLiteral("网络请求未创建"); }
inline QString signInExpired() { return QStringLiteral("登录已失效，请重新登录"); }
inline QString sessionExpired() { return QStringLiteral("登录状态已过期"); }
inline QString invalidRefreshReply() { return QStringLiteral("刷新登录状态的响应无效"); }
inline QString invalidEnvelope() { return QStringLiteral("服务响应格式无效：%1"); }
inline QString uploadTooLarge() { return QStringLiteral("上传文件不能超过 30 MB"); }
inline QString downloadTooLarge() { return QStringLiteral("下载的文件超过大小上限"); }
inline QString tooManyRedirects() { return QStringLiteral("下载地址重定向次数过多"); }
// The text with the query and fragment of every address in it removed.
QString withoutUrlQueries(const QString &text);
} // namespace ClientTexts
