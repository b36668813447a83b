pragma Singleton
import QtQuick

// The software decoding switch: the stored value in memory; a test can make saves fail.
QtObject {
    property bool softwareDecodingEnabled: false
    property bool advancedSettingsUnlocked: false
    property bool failSaves: false

    // True when the stored value now equals the argument.
    function setSoftwareDecodingEnabled(enabled) {
        if (!failSaves)
            softwareDecodingEnabled = enabled
        return softwareDecodingEnabled === enabled
    }
}
