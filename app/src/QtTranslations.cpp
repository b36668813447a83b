#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QTranslator>

namespace {

Q_LOGGING_CATEGORY(lcTranslations, "pawsel.app.translations")

// The object name of the base catalogue's translator, by which a second call knows it is done.
const char *const BaseTranslatorName = "pawselQtBaseTranslations";

QTranslator *install(QCoreApplication &application, const QString &folder, const char *name)
{
    auto *translator = new QTranslator(&application);
    if (translator->load(QString::fromLatin1(name), folder) && QCoreApplication::installTranslator(translator))
        return translator;
    delete translator;
    return nullptr;
}

} // namespace

bool installQtTranslations(QCoreApplication &application)
{
    if (application.findChild<QTranslator *>(QLatin1String(BaseTranslatorName), Qt::FindDirectChildrenOnly))
        return true;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // "qt_zh_CN" gathers Qt's base and multimedia catalogues (the standard buttons are in the
    // base one, which stands in when the gathering file is missing); Qt Quick's dialogs label
    // their fields from the declarative one.
    QTranslator *base = install(application, folder, "qt_zh_CN");
    if (!base)
        base = install(application, folder, "qtbase_zh_CN");
    if (!base) {
        qCWarning(lcTranslations).noquote() << "Qt's Chinese translations are not installed in" << folder;
        return false;
    }
    base->setObjectName(QLatin1String(BaseTranslatorName));
    install(application, folder, "qtdeclarative_zh_CN");
    return true;
}
