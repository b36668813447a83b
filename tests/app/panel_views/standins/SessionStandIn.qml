pragma Singleton
import QtQuick

// The signed-in session: tests set the state and emit sessionChanged like the model does.
QtObject {
    property bool signedIn: false
    property string userId: ""
    property string phone: ""
    property string currentPetId: ""

    signal sessionChanged()

    function signIn(user, phoneNumber) {
        signedIn = true
        userId = user
        phone = phoneNumber === undefined ? "" : phoneNumber
        sessionChanged()
    }
    function signOut() {
        signedIn = false
        userId = ""
        phone = ""
        sessionChanged()
    }
}
