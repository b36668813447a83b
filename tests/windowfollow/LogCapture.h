/*
 * Replaces the process-wide Qt message handler while a LogCapture lives. Messages whose category
 * name equals the given one are kept in a mutex-guarded list and are not passed on; every other
 * message goes to the handler that was installed before, and the destructor puts that handler
 * back. The live capture is reached through one static pointer, so two overlapping captures do not
 * stack: the newer one replaces the pointer, and either destructor clears it.
 */
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the messages of one log category while it lives.
class LogCapture
{
public:
    explicit LogCapture(const char *category = "quillorin.windowfollow")
        : m_category(category)
    {
        instance() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
    }
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    QStringList matching(const QString &prefix) const
    {
        QStringList found;
        for (const QString &line : lines()) {
            if (line.startsWith(prefix))
                found.append(line);
        }
        return found;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    static LogCapture *&instance()
    {
        static LogCapture *current = nullptr;
        return current;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        LogCapture *self = instance();
        // Category names are compared by content with qstrcmp, not by pointer, so a message
        // without a category always falls through.
        if (self && context.category && qstrcmp(context.category, self->m_category) == 0) {
            QMutexLocker lock(&self->m_mutex);
            self->m_lines.append(message);
            return;
        }
        if (self && self->m_previous)
            self->m_previous(type, context, message);
    }

    const char *m_category;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};
