pragma Singleton
import QtQuick

// Stand-in of the update service `Update`: the beta invitation's picture.
QtObject {
    property string betaWecomQrUrl: ""
}
