pragma Singleton
import QtQuick

// Stand-in of the update service `Update`: the beta invitation's picture and the automatic update
// switch.
QtObject {
    property string betaWecomQrUrl: ""
    property bool automaticUpdate: true
}
