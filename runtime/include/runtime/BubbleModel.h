#pragma once

#include <runtime/RuntimeClock.h>

#include <QObject>
#include <QString>

#include <memory>

// The speech bubble of one pet actor: types its text one UTF-16 code unit every 50 ms, dwells,
// fades (opacity 0) and is dismissed 300 ms later; or plays the transformation countdown under a
// revision. Pausing freezes every clock. No window of its own; GUI thread only.
class BubbleModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString displayText READ displayText NOTIFY stateChanged)
    Q_PROPERTY(bool visible READ visible NOTIFY stateChanged)
    Q_PROPERTY(bool paused READ paused NOTIFY stateChanged)
    Q_PROPERTY(double opacity READ opacity NOTIFY stateChanged)
    Q_PROPERTY(bool countdownActive READ countdownActive NOTIFY stateChanged)
    Q_PROPERTY(quint64 countdownRevision READ countdownRevision NOTIFY stateChanged)

public:
    static constexpr qint64 TypingIntervalMs = 50;
    static constexpr qint64 FadeDurationMs = 300;
    static const QString &countdownText();

    explicit BubbleModel(QObject *parent = nullptr);
    // clock: the time source of the four timers and both clocks; null uses the process clock.
    explicit BubbleModel(RuntimeClock *clock, QObject *parent = nullptr);
    ~BubbleModel() override;

    Q_INVOKABLE void show(const QString &text, double durationSeconds = 5.0);
    Q_INVOKABLE quint64 showCountdown(double stepDurationSeconds = 1.0,
                                      double transformationHoldSeconds = 0.8);
    Q_INVOKABLE void dismiss();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void resume();

    QString displayText() const { return m_displayText; }
    bool visible() const { return m_visible; }
    bool paused() const { return m_paused; }
    double opacity() const { return m_opacity; }
    bool countdownActive() const { return m_countdownActive; }
    quint64 countdownRevision() const { return m_countdownRevision; }

signals:
    void stateChanged();
    void countdownFinished(quint64 revision);

private:
    void typeNextCharacter();
    void beginFade();
    void advanceCountdown();
    void startDwell();
    void cancelCountdown();
    void startCountdownInterval(qint64 milliseconds);
    bool running() const { return m_visible && !m_paused; }
    void startTimer(RuntimeTimer &timer, qint64 milliseconds);

    RuntimeClock *m_clock;
    QString m_fullText;
    QString m_displayText;
    int m_typedCount = 0;
    bool m_visible = false;
    bool m_paused = false;
    double m_opacity = 1.0;
    qint64 m_dwellTotalMs = 5000;
    qint64 m_dwellRemainingMs = 5000;
    RuntimeElapsed m_dwellClock;
    bool m_countdownActive = false;
    int m_countdownStep = -1;
    int m_countdownTarget = 0;
    quint64 m_countdownRevision = 0;
    qint64 m_stepDurationMs = 1000;
    qint64 m_holdDurationMs = 800;
    qint64 m_countdownRemainingMs = 0;
    RuntimeElapsed m_countdownClock;
    std::unique_ptr<RuntimeTimer> m_typingTimer;
    std::unique_ptr<RuntimeTimer> m_dwellTimer;
    std::unique_ptr<RuntimeTimer> m_fadeTimer;
    std::unique_ptr<RuntimeTimer> m_countdownTimer;
};
