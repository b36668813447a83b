pragma Singleton
import QtQuick

// Stand-in of `Session`: the current pet id and the account change signal.
QtObject {
    property string currentPetId: ""
    signal accountChanged()
}
