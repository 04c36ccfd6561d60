// The earlier-versions window: the list of the file's states on the left, the chosen one on a
// glass panel on the right with its picture and buttons. `model` is VersionsAdapter; its
// `view` holds everything shown.
import QtQuick
import QtQuick.Window
import Brevanto.Activity
import Brevanto.Look

Item {
    id: root
    property var model
    readonly property var view: model ? model.view : ({})
    readonly property var rows: view.rows || []
    readonly property var chosen: view.chosen || ({})
    readonly property bool chosenVersion: view.state === "chosen" && !chosen.now

    implicitWidth: 780
    implicitHeight: 540
    focus: true
    Keys.onEscapePressed: root.model.close()
    Keys.onReturnPressed: if (root.chosenVersion && !view.busy) root.model.restore()
    Keys.onEnterPressed: if (root.chosenVersion && !view.busy) root.model.restore()
    // The list answers the arrows, Home and End as the desktop's lists do: the row reached is
    // chosen and shown.
    readonly property int chosenRow: {
        for (let i = 0; i < rows.length; ++i)
            if (rows[i].on) return i
        return -1
    }
    function chooseRow(index) {
        if (rows.length === 0) return
        const at = Math.max(0, Math.min(rows.length - 1, index))
        if (at !== chosenRow) root.model.choose(rows[at].id)
        list.positionViewAtIndex(at, ListView.Contain)
    }
    Keys.onUpPressed: chooseRow(chosenRow < 0 ? 0 : chosenRow - 1)
    Keys.onDownPressed: chooseRow(chosenRow + 1)
    Keys.onPressed: (event) => {
        event.accepted = true
        if (event.key === Qt.Key_Home) chooseRow(0)
        else if (event.key === Qt.Key_End) chooseRow(rows.length - 1)
        else if (event.key === Qt.Key_PageUp) chooseRow(chosenRow - Math.max(1, Math.floor(list.height / 48)))
        else if (event.key === Qt.Key_PageDown) chooseRow(chosenRow + Math.max(1, Math.floor(list.height / 48)))
        else event.accepted = false
    }

    SkyBackground {
        anchors.fill: parent
        clouds: 2
    }

    Row {
        anchors.fill: parent

        // The list column.
        Item {
            id: listColumn
            width: 270
            height: parent.height
            Column {
                id: top
                x: 16
                y: 46
                width: parent.width - 16 - 12
                Row {
                    x: 4
                    width: parent.width - 8
                    spacing: 12
                    Rectangle {
                        width: 30
                        height: 30
                        radius: 8
                        color: shell.theme.accentWash
                        Accessible.ignored: true
                        ActivitySymbol {
                            anchors.centerIn: parent
                            width: 14
                            height: 14
                            symbol: "doc"
                            color: shell.theme.accentInk
                        }
                    }
                    Column {
                        width: parent.width - 42
                        spacing: 1
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            width: parent.width
                            text: root.view.name || ""
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            color: shell.theme.ink
                            elide: Text.ElideMiddle
                        }
                        Text {
                            text: "Earlier versions"
                            font.pixelSize: 11
                            color: shell.theme.inkSoft
                        }
                    }
                }
                Item { width: 1; height: 16 }
            }
            Item {
                id: listArea
                anchors.top: top.bottom
                anchors.bottom: bottomTexts.top
                anchors.bottomMargin: 12
                x: 16
                width: parent.width - 16 - 12
                // The timeline through the dots, behind two rows or more.
                Rectangle {
                    visible: root.rows.length >= 2
                    x: 16.5
                    y: 23
                    width: 1
                    height: Math.max(0, Math.min(list.contentHeight, list.height) - 46)
                    color: shell.theme.hairline
                }
                ListView {
                    id: list
                    objectName: "versionList"
                    anchors.fill: parent
                    clip: true
                    spacing: 2
                    boundsBehavior: Flickable.StopAtBounds
                    model: root.rows
                    delegate: VersionRow {
                        required property var modelData
                        objectName: "version-" + modelData.id
                        width: list.width
                        title: modelData.title
                        size: modelData.size
                        now: modelData.now
                        on: modelData.on
                        onChosen: root.model.choose(modelData.id)
                    }
                }
            }
            Column {
                id: bottomTexts
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 16
                x: 16
                width: parent.width - 16 - 12
                Text {
                    visible: (root.view.said || "") !== ""
                    x: 4
                    width: parent.width - 8
                    bottomPadding: 8
                    text: root.view.said || ""
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    lineHeight: 1.15
                    color: shell.theme.goodInk
                    wrapMode: Text.Wrap
                    opacity: visible ? 1 : 0
                    Behavior on opacity { enabled: !shell.still; NumberAnimation { duration: 200 } }
                }
                Text {
                    objectName: "footer"
                    x: 4
                    width: parent.width - 8
                    text: root.view.footer || ""
                    font.pixelSize: 11
                    lineHeight: 1.15
                    color: shell.theme.inkSoft
                    wrapMode: Text.Wrap
                }
            }
        }

        // The preview column.
        Item {
            width: parent.width - listColumn.width
            height: parent.height
            Item {
                id: panel
                anchors.fill: parent
                anchors.topMargin: 12
                anchors.bottomMargin: 12
                anchors.rightMargin: 12
                Rises { delay: 0.05 }
                SoftShadow {
                    x: -15
                    y: -15 + 8
                    width: panel.width + 30
                    height: panel.height + 30
                    blur: 15
                    radius: 18
                    color: shell.theme.frostShadow
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 18
                    color: shell.theme.glassFill
                    border.width: 1
                    border.color: shell.theme.glassEdge
                }

                // Nothing to show: the refusal, or a load that found nothing.
                Column {
                    visible: root.view.state === "nothing" || root.view.state === "empty"
                    anchors.centerIn: parent
                    width: parent.width - 36
                    spacing: 6
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: "Nothing to show"
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        color: shell.theme.ink
                    }
                    Text {
                        objectName: "nothing"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: root.view.state === "nothing" ? root.view.nothing
                                                             : "There is no such file and no earlier version of it."
                        font.pixelSize: 13
                        color: shell.theme.inkSoft
                    }
                }
                SmallSpinner {
                    visible: root.view.state === "waiting"
                    anchors.centerIn: parent
                }

                Column {
                    visible: root.view.state === "chosen"
                    x: 18
                    y: 18
                    width: parent.width - 36
                    height: parent.height - 36
                    Row {
                        id: chosenHeader
                        width: parent.width
                        spacing: 10
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: root.chosen.title || ""
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            color: shell.theme.ink
                        }
                        VersionTag {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: (root.chosen.tag || "") !== ""
                            text: root.chosen.tag || ""
                            good: root.chosen.now === true
                        }
                        Item {
                            width: Math.max(8, chosenHeader.width - x - sizeText.width - 10)
                            height: 1
                        }
                        Text {
                            id: sizeText
                            anchors.verticalCenter: parent.verticalCenter
                            text: root.chosen.size || ""
                            font.pixelSize: 11
                            color: shell.theme.inkSoft
                        }
                    }
                    Item { width: 1; height: 14 }
                    Item {
                        id: pictureArea
                        width: parent.width
                        height: parent.height - chosenHeader.height - 14 - problemText.height - 14 - buttons.height
                        VersionPage {
                            visible: root.view.sample === true
                            anchors.fill: parent
                            lines: 6
                        }
                        Image {
                            id: picture
                            objectName: "picture"
                            visible: root.view.sample !== true && (root.view.picture || "") !== ""
                            // Made at the screen's scale: drawn at its size in points at most.
                            anchors.centerIn: parent
                            width: Math.min(parent.width, sourceSize.width / Screen.devicePixelRatio)
                            height: Math.min(parent.height, sourceSize.height / Screen.devicePixelRatio)
                            source: root.view.picture || ""
                            fillMode: Image.PreserveAspectFit
                            // Each picture is shown once: nothing to keep in the pixmap cache.
                            cache: false
                            smooth: true
                            Accessible.name: "A look at this version"
                        }
                        // No picture and no icon for the type: the page symbol stands in.
                        ActivitySymbol {
                            visible: root.view.sample !== true && (root.view.picture || "") === "" && !root.view.looking
                            anchors.centerIn: parent
                            width: 96
                            height: 96
                            symbol: "doc"
                            color: shell.theme.inkSoft
                        }
                        Column {
                            visible: root.view.sample !== true && (root.view.picture || "") === "" && root.view.looking
                            anchors.centerIn: parent
                            spacing: 10
                            SmallSpinner { anchors.horizontalCenter: parent.horizontalCenter }
                            Text {
                                text: root.view.looking ? "Getting this version to show it\u2026" : ""
                                font.pixelSize: 11
                                color: shell.theme.inkSoft
                            }
                        }
                    }
                    Text {
                        id: problemText
                        objectName: "problem"
                        width: parent.width
                        topPadding: visible ? 10 : 0
                        height: visible ? implicitHeight : 0
                        visible: (root.view.problem || "") !== ""
                        text: root.view.problem || ""
                        font.pixelSize: 11
                        color: shell.theme.warningRed
                        wrapMode: Text.Wrap
                    }
                    Item { width: 1; height: 14 }
                    Row {
                        id: buttons
                        width: parent.width
                        spacing: 8
                        VersionButton {
                            objectName: "openButton"
                            text: "Open"
                            enabled: !root.view.busy
                            onClicked: root.model.open()
                        }
                        VersionButton {
                            objectName: "putBackButton"
                            visible: root.chosenVersion
                            text: "Put Back as a Copy"
                            enabled: !root.view.busy
                            onClicked: root.model.putBackAsCopy()
                        }
                        Item {
                            width: Math.max(8, buttons.width - x - (restoreButton.visible ? restoreButton.width + 8 : 0))
                            height: 1
                        }
                        VersionButton {
                            id: restoreButton
                            objectName: "restoreButton"
                            visible: root.chosenVersion
                            text: "Restore This Version"
                            main: true
                            enabled: !root.view.busy
                            onClicked: root.model.restore()
                        }
                    }
                }
            }
        }
    }
}
