// The drop tray as the screen renderer pictures it: the tray's canvas hanging from the top of
// a screen, on the flat light background or the night gradient.
import QtQuick
import Brevanto.Tray

Rectangle {
    id: root
    required property QtObject tray
    property bool light: false

    implicitWidth: 680
    implicitHeight: tray.canvasHeight
    gradient: Gradient {
        GradientStop { position: 0; color: root.light ? Qt.rgba(0.92, 0.92, 0.92, 1) : Qt.rgba(0.03, 0.11, 0.30, 1) }
        GradientStop { position: 1; color: root.light ? Qt.rgba(0.92, 0.92, 0.92, 1) : Qt.rgba(0.25, 0.50, 0.92, 1) }
    }

    TrayCanvas {
        anchors.fill: parent
        tray: root.tray
    }
}
