/*
 * Checks the AppError value type from four sides: its empty default, the fixed numbering of its
 * Category keys, its reflection as a Qt gadget, and its passage into QML and across threads. Each
 * slot builds its own values, so the tests share no state.
 */
#include <foundation/AppError.h>

#include <QJSEngine>
#include <QObject>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

namespace {

// Exists only to emit an AppError through a signal, so the queued-connection test can carry one
// across threads.
class ErrorSource : public QObject
{
    Q_OBJECT
signals:
    void failed(const AppError &error);
};

} // namespace

class TestAppError : public QObject
{
    Q_OBJECT

private slots:
    void defaultIsSuccess()
    {
        const AppError error;
        QCOMPARE(error.category, AppError::Category::None);
        QCOMPARE(error.code, 0);
        QVERIFY(error.message.isEmpty());
        QCOMPARE(error.recoverable, false);
    }

    void categoryNumbersAreStable()
    {
        const QMetaEnum meta = QMetaEnum::fromType<AppError::Category>();
        const QStringList keys{"None", "Network", "Authentication", "Backend",
                               "Protocol", "Storage", "Platform", "Media"};
        QCOMPARE(meta.keyCount(), keys.size());
        // Each key must read as its list position, e.g. "Storage" at index 5 reads as 5, which the
        // QML test below relies on.
        for (int i = 0; i < keys.size(); ++i)
            QCOMPARE(meta.keyToValue(keys.at(i).toLatin1().constData()), i);
    }

    void gadgetPropertiesReadAndWrite()
    {
        AppError error{AppError::Category::Backend, 40012, QStringLiteral("失败"), true};
        const QMetaObject &meta = AppError::staticMetaObject;
        QCOMPARE(meta.property(meta.indexOfProperty("code")).readOnGadget(&error).toInt(), 40012);
        QCOMPARE(meta.property(meta.indexOfProperty("message")).readOnGadget(&error).toString(),
                 QStringLiteral("失败"));
        QVERIFY(meta.property(meta.indexOfProperty("code")).writeOnGadget(&error, 7));
        QCOMPARE(error.code, 7);
        // Queued connections copy their arguments through the meta-type system, so the type must
        // be findable by name.
        QVERIFY(QMetaType::fromName("AppError").isValid());
    }

    void qmlReadsCategoryAsNumber()
    {
        QQmlEngine engine;
        const AppError error{AppError::Category::Storage, -1, QStringLiteral("x"), true};
        engine.globalObject().setProperty(QStringLiteral("err"), engine.toScriptValue(error));
        // Category is compared with === 5, so QML must see the enum as a plain number, not as its
        // key string.
        const QJSValue result = engine.evaluate(
            QStringLiteral("err.category === 5 && err.code === -1 && err.message === 'x' && err.recoverable"));
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QCOMPARE(result.toBool(), true);
    }

    void travelsThroughQueuedConnection()
    {
        ErrorSource source;
        QThread thread;
        QObject receiver;
        receiver.moveToThread(&thread);
        thread.start();
        AppError received;
        QThread *seenOn = nullptr;
        QObject::connect(&source, &ErrorSource::failed, &receiver, [&](const AppError &error) {
            received = error;
            seenOn = QThread::currentThread();
        }, Qt::BlockingQueuedConnection);
        emit source.failed(AppError{AppError::Category::Authentication, 45001, QStringLiteral("m"), false});
        thread.quit();
        thread.wait();
        QCOMPARE(seenOn, &thread);
        QCOMPARE(received.category, AppError::Category::Authentication);
        QCOMPARE(received.code, 45001);
    }
};

QTEST_GUILESS_MAIN(TestAppError)
#include "tst_apperror.moc"
