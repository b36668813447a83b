pragma Singleton
import QtQuick

// Stand-in of `Session`: the current pet id, who is signed in and the account change signal.
QtObject {
    property string currentPetId: ""
    property bool signedIn: false
    property string phone: ""
    signal accountChanged()
}
