// The activity page as the main window shows it, on the window's sky, for the renderer.
import QtQuick

Item {
    property var model
    implicitWidth: 860
    implicitHeight: 690
    SkyBackground {
        anchors.fill: parent
        clouds: 2
    }
    ActivityView {
        anchors.fill: parent
        model: parent.model
    }
}
