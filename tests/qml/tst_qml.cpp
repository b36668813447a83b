// Qt Quick Test runner for the views of module "Pawsel.Client": runs every tst_*.qml in this
// folder with the real types and the stand-in controller singletons registered.
#include "support/QmlTestRegistration.h"

#include <QQmlEngine>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

class QmlTestSetup : public QObject
{
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        pawsel::qmltest::registerTypes();
        pawsel::qmltest::prepareEngine(engine);
    }
};

QUICK_TEST_MAIN_WITH_SETUP(pawsel_qml, QmlTestSetup)

#include "tst_qml.moc"
