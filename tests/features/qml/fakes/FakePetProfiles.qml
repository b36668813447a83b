pragma Singleton
import QtQuick

// Stand-in of `PetProfiles`: the current profile's item map.
QtObject {
    property var currentProfile: ({})
}
