/*
 * Declares the objects the pet views bind to. Apart from calls, every property is a writable
 * MEMBER with a notify signal, so a test can set state from C++ or QML and bindings update.
 * Classes that take calls derive from PetViewCalls, whose protected record fills a log that tests
 * read through calls, count and lastArgs. The other classes only hold state, and some add helpers
 * that emit their signals on demand.
 */
#pragma once

#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

// Stand-ins for the "Pawsel.Application" singletons the pet views use: they keep what the views
// read (writable, so a test can set any state) and record every call, with answers a test sets.
class PetViewCalls : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList calls READ calls NOTIFY callsChanged)

public:
    using QObject::QObject;
    // Returns the list by value; QML reads it again after each callsChanged.
    QVariantList calls() const { return m_calls; }
    Q_INVOKABLE void clearCalls();
    Q_INVOKABLE int count(const QString &name) const;
    Q_INVOKABLE QVariantList lastArgs(const QString &name) const;

signals:
    void callsChanged();

protected:
    // Protected, so only derived classes log their own actions; args stays empty for actions that
    // take no parameters.
    void record(const QString &name, const QVariantList &args = {});

private:
    // Entries in call order, oldest first.
    QVariantList m_calls;
};

class PetAppControllerStandIn : public PetViewCalls
{
    Q_OBJECT
    Q_PROPERTY(bool petGenerationBackVisible MEMBER m_backVisible NOTIFY changed)
    Q_PROPERTY(QUrl generatedPetPhotoSource MEMBER m_generatedPhoto NOTIFY changed)
    Q_PROPERTY(QUrl generationLoadingVideoSource MEMBER m_loadingVideo NOTIFY changed)
    Q_PROPERTY(QUrl currentPetPhotoSource MEMBER m_currentPhoto NOTIFY changed)
    Q_PROPERTY(bool petShareBusy MEMBER m_shareBusy NOTIFY changed)
    Q_PROPERTY(bool petResourceSyncFailed MEMBER m_syncFailed NOTIFY changed)
    Q_PROPERTY(QVariantMap petShare MEMBER m_petShare NOTIFY changed)
    Q_PROPERTY(QObject *homeSleep MEMBER m_homeSleep NOTIFY changed)
    Q_PROPERTY(bool copyAnswer MEMBER m_copyAnswer NOTIFY changed)
    // Answers of the calls that return a value.
    Q_PROPERTY(bool recognitionAnswer MEMBER m_recognitionAnswer NOTIFY changed)
    Q_PROPERTY(bool confirmAnswer MEMBER m_confirmAnswer NOTIFY changed)

public:
    using PetViewCalls::PetViewCalls;
    Q_INVOKABLE bool startPetRecognition(const QUrl &image, const QVariantList &references);
    Q_INVOKABLE bool confirmPetGeneration(const QString &name);
    Q_INVOKABLE bool retryPetGeneration();
    Q_INVOKABLE void recordPetShareEntryView(const QString &petId, const QString &source);
    Q_INVOKABLE void openExternalUrl(const QUrl &url);
    Q_INVOKABLE void selectPet(const QString &petId);
    Q_INVOKABLE void retryPetResourceSync();
    Q_INVOKABLE void openCurrentPetGeneration();
    Q_INVOKABLE void showPetCreationLimit();
    Q_INVOKABLE void createPetShare(const QString &petId, const QString &name, const QString &source);
    Q_INVOKABLE void recordPetSharePopupView();
    Q_INVOKABLE bool copyPetShareContent(const QString &text, const QVariant &image);
    Q_INVOKABLE void setPetShareDialogOpen(bool open);
    Q_INVOKABLE void savePetProfile(const QString &name, qint64 birthday, const QString &gender,
                                    const QString &personality, const QString &ownerCall);
    Q_INVOKABLE QString displayGender(const QString &gender) const;
    Q_INVOKABLE void openSkills();
    // Test helpers: the controller's share dialog signals.
    Q_INVOKABLE void emitShareReady() { emit petShareReady(); }
    // Lets a test raise the dialog signals from QML or C++ without a real share flow.
    Q_INVOKABLE void emitShareCloseRequested() { emit petShareCloseRequested(); }

signals:
    // One signal notifies every property of this class, so setting any one of them re-evaluates
    // all bindings on the object.
    void changed();
    void petShareReady();
    void petShareCloseRequested();

private:
    QVariantMap m_petShare;
    // A plain pointer the class never deletes; whoever assigns it keeps it alive.
    QObject *m_homeSleep = nullptr;
    bool m_copyAnswer = true;
    bool m_backVisible = true;
    QUrl m_generatedPhoto;
    QUrl m_loadingVideo;
    QUrl m_currentPhoto;
    bool m_shareBusy = false;
    bool m_syncFailed = false;
    // Both answers default to true, so views take the success path unless a test changes them.
    bool m_recognitionAnswer = true;
    bool m_confirmAnswer = true;
};

class GenerationStandIn : public PetViewCalls
{
    Q_OBJECT
    Q_PROPERTY(int phase MEMBER m_phase NOTIFY changed)
    Q_PROPERTY(int failureKind MEMBER m_failureKind NOTIFY changed)

public:
    using PetViewCalls::PetViewCalls;
    Q_INVOKABLE void reset();

signals:
    void changed();

private:
    int m_phase = 0;
    int m_failureKind = 0;
};

// Holds state only: it does not derive from PetViewCalls, so nothing here is logged.
class PetApiStandIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool interactiveBusy MEMBER m_busy NOTIFY changed)
    Q_PROPERTY(QVariantMap recognition MEMBER m_recognition NOTIFY changed)

public:
    using QObject::QObject;
    Q_INVOKABLE void emitPetUpdated() { emit petUpdated(); }

signals:
    void changed();
    void currentPetChanged();
    void petUpdated();

private:
    bool m_busy = false;
    QVariantMap m_recognition;
};

class PetProfilesStandIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap currentProfile MEMBER m_current NOTIFY changed)
    Q_PROPERTY(QVariantList profiles MEMBER m_profiles NOTIFY changed)
    Q_PROPERTY(bool hasCompletedProfile MEMBER m_completed NOTIFY changed)
    Q_PROPERTY(bool hasGeneratingProfile MEMBER m_generating NOTIFY changed)

public:
    using QObject::QObject;

signals:
    void changed();

private:
    QVariantMap m_current;
    QVariantList m_profiles;
    bool m_completed = false;
    bool m_generating = false;
};

class HomeSleepStandIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool active MEMBER m_active NOTIFY changed)
    Q_PROPERTY(QString phase MEMBER m_phase NOTIFY changed)

public:
    using QObject::QObject;

signals:
    void changed();

private:
    bool m_active = false;
    QString m_phase;
};

class AppSettingsStandIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString selectedPetId MEMBER m_selectedPetId NOTIFY selectedPetIdChanged)

public:
    using QObject::QObject;

signals:
    // Has its own notify signal, unlike the shared changed signal of the other classes.
    void selectedPetIdChanged();

private:
    QString m_selectedPetId;
};

// Also what the update reminder reads; its actions are recorded, and opening or dismissing the
// reminder changes `reminderVisible` as the service does.
class UpdateStandIn : public PetViewCalls
{
    Q_OBJECT
    Q_PROPERTY(bool updateReminderAvailable MEMBER m_reminder NOTIFY changed)
    Q_PROPERTY(bool reminderVisible MEMBER m_reminderVisible NOTIFY changed)
    Q_PROPERTY(bool packageReady MEMBER m_packageReady NOTIFY changed)
    Q_PROPERTY(bool automaticUpdate MEMBER m_automaticUpdate NOTIFY changed)
    Q_PROPERTY(QVariantList personalityOptions MEMBER m_personalities NOTIFY changed)

public:
    using PetViewCalls::PetViewCalls;
    // Codes "c-<name>" of the options map to their names.
    Q_INVOKABLE QString displayPersonality(const QString &code) const;
    Q_INVOKABLE void showUpdateReminder();
    Q_INVOKABLE void dismissUpdateReminder();
    Q_INVOKABLE bool installOnNextLaunch();
    Q_INVOKABLE bool downloadAndInstall();

signals:
    void changed();

private:
    bool m_reminder = false;
    // Changed by showUpdateReminder and dismissUpdateReminder as well as by tests.
    bool m_reminderVisible = false;
    bool m_packageReady = false;
    bool m_automaticUpdate = false;
    // Maps with "code" and "name" keys, which displayPersonality searches.
    QVariantList m_personalities;
};
