pragma Singleton
import QtQuick

// A service the panel only hands on to pages its tests do not create.
QtObject {}
