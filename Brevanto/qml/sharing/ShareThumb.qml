// A small picture of the shared item: the picture of an image or a film's still whose contents
// are here, a folder tile, a film's gradient with a play mark, an image's gradient, or a
// document's lines.
import QtQuick
import Brevanto.Look

Item {
    id: thumb
    property string face: "document"  // folder, movie, image, document
    property string pictureUrl: ""
    width: 96
    height: 60
    Accessible.ignored: true

    Rectangle {
        id: shape
        anchors.fill: parent
        radius: 8
        clip: true
        color: thumb.face === "folder" ? shell.theme.boardAccentWash
             : thumb.face === "document" ? shell.theme.boardFieldFill : "transparent"
        // A film: corner to corner (a turned square carries the gradient); an image: top to bottom.
        Rectangle {
            visible: thumb.face === "movie"
            readonly property real side: Math.sqrt(thumb.width * thumb.width + thumb.height * thumb.height)
            width: side
            height: side
            x: (thumb.width - side) / 2
            y: (thumb.height - side) / 2
            rotation: Math.atan2(thumb.height, thumb.width) * 180 / Math.PI
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Qt.rgba(232 / 255, 161 / 255, 91 / 255, 1) }
                GradientStop { position: 0.55; color: Qt.rgba(180 / 255, 71 / 255, 106 / 255, 1) }
                GradientStop { position: 1; color: Qt.rgba(44 / 255, 42 / 255, 90 / 255, 1) }
            }
        }
        Rectangle {
            visible: thumb.face === "image"
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(246 / 255, 193 / 255, 119 / 255, 1) }
                GradientStop { position: 1; color: Qt.rgba(224 / 255, 108 / 255, 79 / 255, 1) }
            }
        }
        Image {
            id: image
            anchors.fill: parent
            source: thumb.pictureUrl
            sourceSize: Qt.size(192, 120)
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            visible: status === Image.Ready
        }
        SymbolIcon {
            visible: thumb.face === "folder"
            anchors.centerIn: parent
            width: 26
            height: 26
            symbol: "folder"
            color: shell.theme.boardAccentInk
        }
        Column {
            visible: thumb.face === "document"
            anchors.centerIn: parent
            spacing: 5
            Rectangle { width: 44; height: 3; radius: 1.5; color: Qt.rgba(142 / 255, 142 / 255, 147 / 255, 1) }
            Rectangle { width: 44; height: 3; radius: 1.5; color: Qt.rgba(142 / 255, 142 / 255, 147 / 255, 0.5) }
            Rectangle { width: 29; height: 3; radius: 1.5; color: Qt.rgba(142 / 255, 142 / 255, 147 / 255, 0.5) }
        }
        // The play mark's shadow, over a film's still only.
        SymbolIcon {
            visible: thumb.face === "movie" && image.visible
            anchors.centerIn: parent
            anchors.verticalCenterOffset: 1
            width: 18
            height: 18
            symbol: "media-playback-start"
            color: Qt.rgba(0, 0, 0, 0.4)
        }
        SymbolIcon {
            visible: thumb.face === "movie"
            anchors.centerIn: parent
            width: 18
            height: 18
            symbol: "media-playback-start"
            color: "white"
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 8
        color: "transparent"
        border.width: 0.5
        border.color: Qt.rgba(0, 0, 0, 0.2)
    }
}
