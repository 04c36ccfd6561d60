// The ask view alone, on the set-up's paper, for pictures.
import QtQuick
import ".."

Rectangle {
    property QtObject model
    implicitWidth: 460
    implicitHeight: 380
    color: shell.theme.paper
    DeviceAskView {
        x: 30
        y: 30
        width: parent.width - 60
        height: parent.height - 60
        model: parent.model
    }
}
