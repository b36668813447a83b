// A notifier-like process that sends one run's diagnostics without a window, for the restart
// test: it waits for the dump lookup, asks to send, and prints each status line of the upload.
// Arguments: <run dir> <signing key hex>. The backend and its certificate come from the
// endpoint environment. Exit code 0 once the receipt is saved, 1 when the send stops.
#include <notifier/CrashSendCoordinator.h>
#include <notifier/FeedbackUpload.h>

#include <foundation/CredentialStore.h>
#include <services/EndpointEnvironment.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3)
        return 2;
    EndpointEnvironment::fromEnvironment().installExtraCertificates();
    auto credentials = CredentialStore::createPlatform();
    QNetworkAccessManager network;
    FeedbackUpload upload(QString::fromLocal8Bit(argv[1]), credentials.get(), &network, QByteArray(argv[2]));
    CrashSendCoordinator coordinator(QString::fromLocal8Bit(argv[1]), &upload, {}, 10, 0);
    bool asked = false;
    QObject::connect(&upload, &FeedbackUpload::changed, &application, [&upload] {
        std::printf("%s\n", upload.message().toUtf8().constData());
        std::fflush(stdout);
        if (!upload.busy() && !upload.message().isEmpty())
            QCoreApplication::exit(upload.state().contains(QStringLiteral("feedback_id")) ? 0 : 1);
    });
    QObject::connect(&coordinator, &CrashSendCoordinator::changed, &application, [&] {
        if (!coordinator.m_error.isEmpty()) {
            std::printf("%s\n", coordinator.m_error.toUtf8().constData());
            QCoreApplication::exit(1);
        }
        if (!asked && !coordinator.m_waitingForDump) {
            asked = true;
            coordinator.send();
        }
    });
    return application.exec();
}
