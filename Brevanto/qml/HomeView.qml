// The home page: the greeting, the drive's usage with the cloud gauge, the status panel, and
// the cards of freeing space, sharing and activity (each only when its part of the app is
// there). Everything it shows comes from `model.figures`.
import QtQuick
import QtQuick.Layouts
import Brevanto.Look

Item {
    id: home
    property var model
    readonly property var f: model ? model.figures : ({})
    property bool counted: shell.commandRun
    implicitWidth: 818
    implicitHeight: 630

    Component.onCompleted: {
        if (model)
            model.appear()
        counted = true
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.bottomMargin: 28
        spacing: 0

        // Header.
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 296
            Layout.leftMargin: 4
            Layout.rightMargin: 6
            spacing: 24

            ColumnLayout {
                id: figureColumn
                Layout.alignment: Qt.AlignVCenter
                spacing: 0
                Rises { delay: 0 }

                Text {
                    text: home.f.greeting || ""
                    font.pixelSize: 14
                    color: shell.theme.inkBody
                }
                Row {
                    Layout.topMargin: 6
                    Layout.preferredHeight: 76
                    Accessible.role: Accessible.StaticText
                    Accessible.name: home.f.usedText || ""
                    CountUp {
                        id: bigFigure
                        value: home.counted ? (home.f.usageValue || 0) : 0
                        places: home.f.places || 0
                        font.pixelSize: 76
                        font.bold: true
                        font.letterSpacing: -2.66
                        color: shell.theme.ink
                        // It counts up to a new figure, but a move by a rounding step (an
                        // upload ending) is shown at once.
                        Behavior on value {
                            id: counting
                            enabled: !shell.still && Math.abs(counting.targetValue - bigFigure.value) > 1.5 * Math.pow(10, -bigFigure.places)
                            NumberAnimation { duration: 1500; easing.type: Easing.Bezier; easing.bezierCurve: [0.33, 1, 0.68, 1, 1, 1] }
                        }
                    }
                    Text {
                        anchors.baseline: bigFigure.baseline
                        text: " " + (home.f.unit || "")
                        font.pixelSize: 34
                        font.weight: Font.DemiBold
                        font.letterSpacing: -0.68
                        color: shell.theme.ink
                    }
                }
                RowLayout {
                    Layout.topMargin: 8
                    spacing: 10
                    Text {
                        text: home.f.quotaLine || ""
                        font.pixelSize: 17
                        color: shell.theme.inkBody
                    }
                    Rectangle {
                        visible: home.f.showFull === true
                        implicitWidth: fullText.implicitWidth + 18
                        implicitHeight: 20
                        radius: 10
                        color: Qt.rgba(1, 0.624, 0.039, 0.22)
                        Text {
                            id: fullText
                            anchors.centerIn: parent
                            text: "Full"
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            color: shell.dark ? "#FFB340" : "#8A4B00"
                        }
                    }
                    BoardButton {
                        objectName: "makeRoom"
                        visible: home.f.showFull === true
                        text: "Make Room"
                        kind: "quiet"
                        buttonHeight: 24
                        padding: 11
                        onClicked: home.model.makeRoom()
                        HoverTip { text: "New files wait on this computer until there is room. What is stored keeps working." }
                    }
                }
                StatusBox {
                    Layout.topMargin: 22
                    status: home.f.status || ({})
                    model: home.model
                }
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 0 }
            CloudGauge {
                Layout.preferredWidth: Math.min(400, home.width - figureColumn.implicitWidth - 34)
                Layout.maximumWidth: 400
                Layout.preferredHeight: Math.min(268, Layout.preferredWidth * 161 / 240)
                Layout.alignment: Qt.AlignVCenter
                fraction: home.f.gaugeFraction || 0
                label: home.f.gaugeLabel || ""
            }
        }

        // Cards.
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 14

            HomeCard {
                visible: home.f.freeUp !== undefined
                delay: 0.12
                symbol: "internaldrive"
                title: "Free Up Space"
                FreeUpCardBody { card: home.f.freeUp || ({}); onReview: home.model.go("freeUp") }
            }
            HomeCard {
                visible: home.f.shares !== undefined
                delay: 0.2
                symbol: "person.2"
                title: "Shared"
                SharesCardBody { card: home.f.shares || ({}); onShowAll: home.model.go("shared") }
            }
            HomeCard {
                visible: home.f.activity !== undefined
                delay: 0.28
                symbol: "clock"
                title: "Activity"
                ActivityCardBody { lines: home.f.activity || []; onShowAll: home.model.go("activity") }
            }
        }
    }
}
