// Letting a new device of the account open the drive: the code it shows is typed into six
// boxes; then allowed, refused after three wrong codes, or ran out. Texts, the digits and the
// enabled states come from the adapter's `view`.
import QtQuick
import QtQuick.Layouts
import ".."

Rectangle {
    id: root
    property QtObject model
    readonly property var v: model ? model.view : ({})
    readonly property string content: v.content !== undefined ? v.content : "asking"
    readonly property bool arrived: v.arrived === true
    implicitWidth: 440
    implicitHeight: column.implicitHeight + 44
    radius: 20
    color: shell.theme.paper

    function closeWith() {
        if (root.content === "asking")
            root.model.refuse()
        else
            root.model.done()
    }
    onArrivedChanged: if (arrived) Qt.callLater(function() { codeField.forceActiveFocus() })
    Component.onCompleted: if (arrived) Qt.callLater(function() { codeField.forceActiveFocus() })

    ColumnLayout {
        id: column
        x: 22
        y: 22
        width: root.width - 44
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            spacing: 14
            Item {
                implicitWidth: 44
                implicitHeight: 44
                IconTile {
                    visible: root.content === "asking" || root.content === "ranOut"
                    side: 44
                    symbol: root.content === "ranOut" ? "clock" : "laptopcomputer"
                    shadeTop: root.content === "ranOut" ? "#A9A9B2" : "#9B8AFF"
                    shadeBottom: root.content === "ranOut" ? "#7C7C86" : "#5552EE"
                }
                SymbolGlyph {
                    visible: root.content === "allowed"
                    anchors.centerIn: parent
                    symbol: "checkmark.circle.fill"
                    size: 34
                    color: shell.theme.brightGreen
                }
                Rectangle {
                    visible: root.content === "refused"
                    anchors.fill: parent
                    radius: 12
                    color: shell.theme.alertRed
                    Text {
                        anchors.centerIn: parent
                        text: "!"
                        font.pixelSize: 20
                        font.bold: true
                        color: "white"
                        Accessible.ignored: true
                    }
                }
            }
            TitleBlock {
                Layout.fillWidth: true
                title: root.v.title !== undefined ? root.v.title : ""
                subtitle: root.v.detail !== undefined ? root.v.detail : ""
            }
        }

        // The code area.
        Card {
            visible: root.content === "asking"
            Layout.fillWidth: true
            ColumnLayout {
                id: codeArea
                objectName: "deviceCodeArea"
                Layout.fillWidth: true
                Layout.topMargin: 20
                Layout.bottomMargin: 20
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                spacing: 12
                property real shakeTimes: root.v.misses !== undefined ? root.v.misses : 0
                Behavior on shakeTimes {
                    enabled: !shell.still
                    NumberAnimation { duration: 400; easing.type: Easing.Linear }
                }
                readonly property real shakeOffset: 7 * Math.sin(shakeTimes * 4 * Math.PI)
                Item {
                    objectName: "deviceCodeRow"
                    Layout.fillWidth: true
                    implicitHeight: 48
                    opacity: root.arrived ? 1 : 0.5
                    Row {
                        id: boxes
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 8
                        transform: Translate { x: codeArea.shakeOffset }
                        Repeater {
                            model: 6
                            delegate: Item {
                                required property int index
                                width: index === 3 ? 46 : 40
                                height: 48
                                CodeBox {
                                    objectName: "deviceBox" + index
                                    anchors.right: parent.right
                                    digit: root.v.digits !== undefined ? root.v.digits[index] : ""
                                    current: root.arrived && codeField.activeFocus
                                             && ((root.v.count < 6 && index === root.v.count)
                                                 || (root.v.count === 6 && index === 5 && root.v.wrong === true))
                                    good: false
                                    bad: root.v.wrong === true
                                }
                            }
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: codeField.forceActiveFocus()
                    }
                    TextInput {
                        activeFocusOnTab: true
                        FieldRing {}
                        id: codeField
                        objectName: "deviceCodeField"
                        anchors.fill: boxes
                        opacity: 0.02
                        enabled: root.v.fieldEnabled === true
                        text: root.v.typed !== undefined ? root.v.typed : ""
                        Accessible.name: "Code from the new device"
                        onTextEdited: {
                            root.model.type(text)
                            // Only the six digits the centre kept stand in the field.
                            text = Qt.binding(function() { return root.v.typed !== undefined ? root.v.typed : "" })
                        }
                        // Taken here, not left to propagate: the view's own Return would
                        // dismiss the "allowed" page this press has just brought up.
                        Keys.onReturnPressed: (event) => { event.accepted = true; root.model.allow() }
                        Keys.onEnterPressed: (event) => { event.accepted = true; root.model.allow() }
                        Keys.onEscapePressed: root.closeWith()
                    }
                }
                Text {
                    objectName: "deviceStatus"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: root.v.status !== undefined ? root.v.status : ""
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: root.v.statusIsProblem === true ? shell.theme.warningRed : shell.theme.inkSoft
                }
            }
        }
        Text {
            visible: root.content === "asking"
            Layout.fillWidth: true
            Layout.leftMargin: 2
            Layout.rightMargin: 2
            text: root.v.warning !== undefined ? root.v.warning : ""
            font.pixelSize: 11
            lineHeight: 1.15
            wrapMode: Text.Wrap
            color: shell.theme.inkSoft
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            SkyButton {
                objectName: "dontAllow"
                visible: root.content === "asking"
                text: "Don\u2019t Allow"
                onClicked: root.model.refuse()
            }
            SkyButton {
                objectName: "allow"
                visible: root.content === "asking"
                prominent: true
                text: root.v.allowTitle !== undefined ? root.v.allowTitle : "Allow"
                enabled: root.v.canAllow === true
                onClicked: root.model.allow()
            }
            SkyButton {
                objectName: "deviceDone"
                visible: root.content !== "asking"
                prominent: true
                text: root.content === "allowed" ? "Done" : "OK"
                onClicked: root.model.done()
            }
        }
    }
    focus: true
    Keys.onEscapePressed: root.closeWith()
    Keys.onReturnPressed: if (root.content !== "asking") root.model.done()
}
