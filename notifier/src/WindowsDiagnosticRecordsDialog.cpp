/*
 * Shows a modal list of the run folders that CrashNoticeStore::records finds in a diagnostics
 * directory, one row per run built from its session.json and exit-classification.json. Each item
 * keeps its run path under Qt::UserRole. The open button or a double-click hands that path to the
 * OpenRecord callback. A nonzero result puts a retry message in the status label. The callback
 * runs synchronously inside the click handler, so the dialog responds again only after it returns.
 */
#include <notifier/WindowsDiagnosticRecordsDialog.h>

#include <notifier/CrashNoticeStore.h>
#include <notifier/NoticeButtons.h>
#include <notifier/NotifierFiles.h>

#include <QDateTime>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

using namespace notifier_files;

QString WindowsDiagnosticRecordsDialog::rowText(const QString &runDirectory)
{
    // Both files go through the bounded reader, so a missing, oversized or malformed file gives an
    // empty object and the row falls back to its unknown texts.
    const QJsonObject session = readBoundedJson(runDirectory + QStringLiteral("/session.json"));
    const QJsonObject classification = readBoundedJson(runDirectory + QStringLiteral("/exit-classification.json"));
    const QDateTime started =
        QDateTime::fromString(session.value(QLatin1String("started_at")).toString(), Qt::ISODateWithMs);
    // The stored time is shown in local time; a missing or unparseable started_at shows the
    // unknown-time text instead.
    const QString time = started.isValid() ? started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                           : QStringLiteral("时间未知");
    // Capped at 32 characters so a long version value cannot widen the row.
    const QString version = session.value(QLatin1String("app_version")).toString().left(32);
    const QString kind = classification.value(QLatin1String("kind")).toString();
    // Any kind other than the three known values, including a missing one, maps to the unknown
    // exit reason.
    const QString label = kind == QLatin1String("application_crash")  ? QStringLiteral("应用异常")
        : kind == QLatin1String("system_interrupted")                   ? QStringLiteral("与系统异常重启相关")
        : kind == QLatin1String("session_end")                          ? QStringLiteral("系统会话结束")
                                                                        : QStringLiteral("退出原因未知");
    return QStringLiteral("%1 · %2 · %3").arg(time, version, label);
}

WindowsDiagnosticRecordsDialog::WindowsDiagnosticRecordsDialog(const QString &diagnosticsDirectory, OpenRecord openRecord,
                                                               QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("悬宠小伴 · 诊断记录"));
    resize(620, 400);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(16);
    auto *status = new QLabel(QStringLiteral("选择记录后，可查看本地文件或手动发送诊断日志。"), this);
    status->setObjectName(QStringLiteral("recordsStatus"));
    status->setWordWrap(true);
    layout->addWidget(status);
    auto *list = new QListWidget(this);
    list->setObjectName(QStringLiteral("diagnosticRecordsList"));
    layout->addWidget(list);
    for (const QString &run : CrashNoticeStore::records(diagnosticsDirectory)) {
        auto *item = new QListWidgetItem(rowText(run), list);
        // The record is found later through this stored path, never through the visible row text.
        item->setData(Qt::UserRole, run);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton *close = buttons->button(QDialogButtonBox::Close);
    close->setText(QStringLiteral("关闭"));
    close->setObjectName(QStringLiteral("closeDiagnosticRecords"));
    notice_buttons::style(close);
    auto *open = new QPushButton(QStringLiteral("查看与发送"), this);
    open->setObjectName(QStringLiteral("openDiagnosticRecord"));
    notice_buttons::style(open, notice_buttons::Kind::Primary);
    buttons->addButton(open, QDialogButtonBox::ActionRole);
    // With no records the open button stays disabled and the status text says there is nothing to
    // show.
    open->setEnabled(list->count() > 0);
    layout->addWidget(buttons);
    // Selecting the first row lets the open button work without a click on the list first.
    if (list->count() > 0)
        list->setCurrentRow(0);
    else
        status->setText(QStringLiteral("暂无可查看的异常退出记录。"));

    // The captured widgets are children of this dialog and both connections use this as context,
    // so the lambda never runs after they are destroyed.
    auto openStep = [list, open, status, openRecord] {
        QListWidgetItem *item = list->currentItem();
        if (!item)
            return;
        // Disabled during the synchronous call so a second click cannot start another one; it is
        // re-enabled whatever the result.
        open->setEnabled(false);
        // A missing callback counts as failure, code 1.
        const int code = openRecord ? openRecord(item->data(Qt::UserRole).toString()) : 1;
        // The failure text stays until replaced; a later success does not restore the original
        // prompt.
        if (code != 0)
            status->setText(QStringLiteral("记录正在使用中或已被清理，请稍后重试。"));
        open->setEnabled(true);
    };
    connect(open, &QPushButton::clicked, this, openStep);
    connect(list, &QListWidget::itemDoubleClicked, this, openStep);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

WindowsDiagnosticRecordsDialog::~WindowsDiagnosticRecordsDialog() = default;
