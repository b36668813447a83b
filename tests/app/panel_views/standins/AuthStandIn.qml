pragma Singleton
import QtQuick

QtObject {
    property bool authBusy: false
    property bool loginBackVisible: false
    property int signOutCalls: 0

    signal authStateChanged()

    function signOut() { signOutCalls += 1 }
}
