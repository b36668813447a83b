#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

// The one error value of the program. A value whose category is None means success;
// makers fill the four fields directly and readers compare category (and code) only.
struct AppError
{
    Q_GADGET
    Q_PROPERTY(Category category MEMBER category)
    Q_PROPERTY(int code MEMBER code)
    Q_PROPERTY(QString message MEMBER message)
    Q_PROPERTY(bool recoverable MEMBER recoverable)

public:
    enum class Category : qint32 {
        None = 0,
        Network = 1,
        Authentication = 2,
        Backend = 3,
        Protocol = 4,
        Storage = 5,
        Platform = 6,
        Media = 7,
    };
    Q_ENUM(Category)

    Category category = Category::None;
    qint32 code = 0;
    QString message;
    bool recoverable = false;
};

Q_DECLARE_METATYPE(AppError)

// Registers AppError and AppError::Category by name (queued connections made by signature,
// name-based lookups). Runs once per process, before main, in every program that uses the header.
int registerAppErrorMetaTypes();
inline const int appErrorMetaTypesRegistered = registerAppErrorMetaTypes();
