// Qt Quick Test runner for the activity views of module "Pawsel.Client": every qml/tst_*.qml
// here runs against the real skill and home-sleep controllers on the demo pet.
#include "../ActivityTestSupport.h"

#include "support/QmlTestRegistration.h"

#include <features/HomeSleepController.h>
#include <features/SkillController.h>

#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

// Real controllers for the views, each on its own temporary data root.
class ActivityFixtures : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString demoPetDirectory READ demoDirectory CONSTANT)

public:
    QString demoDirectory() const { return demoPetDirectory(); }

    // A skill page for a signed-in user and the built-in pet, its hosting page visible.
    Q_INVOKABLE QObject *createSkills()
    {
        auto *skills = new SkillController(m_root.path(), this);
        skills->activate(QStringLiteral("user-1"), PetInfo(), demoPetDirectory());
        skills->setPageVisible(true);
        return skills;
    }
    Q_INVOKABLE bool markLearned(QObject *skills, const QString &skill)
    {
        auto *controller = qobject_cast<SkillController *>(skills);
        return controller && controller->markLearned(skill, QStringLiteral("daily"));
    }
    // Home sleep of a personal pet of user-1 made of the demo pet's clips.
    Q_INVOKABLE QObject *createHomeSleep()
    {
        auto *home = new HomeSleepController(this);
        home->setDataRoot(m_root.path());
        home->refresh(demoPetRecord(QStringLiteral("pet-1"), QStringLiteral("user-1")), demoPetDirectory());
        return home;
    }
    Q_INVOKABLE QUrl clip(const QString &name) const
    {
        return QUrl::fromLocalFile(QDir(demoPetDirectory()).filePath(QStringLiteral("mixed/") + name + QStringLiteral(".mp4")));
    }
    Q_INVOKABLE void destroy(QObject *object) { delete object; }

private:
    QTemporaryDir m_root;
};

class ActivityViewsSetup : public QObject
{
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        pawsel::qmltest::registerTypes();
        pawsel::qmltest::prepareEngine(engine);
        qmlRegisterSingletonType<ActivityFixtures>("Pawsel.ActivityTest", 1, 0, "Activities",
                                                   [](QQmlEngine *, QJSEngine *) { return new ActivityFixtures; });
    }
};

QUICK_TEST_MAIN_WITH_SETUP(activity_views, ActivityViewsSetup)

#include "tst_activity_views.moc"
