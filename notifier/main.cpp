/*
 * Installs the build's built-in signing key before handing over to the notifier's entry.
 */
#include <notifier/CrashNoticeDialog.h>
#include <notifier/NotifierMain.h>

int main(int argc, char **argv)
{
    CrashNoticeDialog::setBuiltInSigningKey(QByteArrayLiteral(HOVERKIN_FEEDBACK_SIGNING_KEY));
    return notifierMain(argc, argv);
}
