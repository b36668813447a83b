/*
 * Registers the error type and its category enum as Qt metatypes once.
 */
#include <foundation/AppError.h>

int registerAppErrorMetaTypes()
{
    static const int id = [] {
        qRegisterMetaType<AppError::Category>("AppError::Category");
        return qRegisterMetaType<AppError>("AppError");
    }();
    return id;
}
