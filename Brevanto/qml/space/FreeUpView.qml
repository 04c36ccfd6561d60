// The free-up section: the header (title or back control, Scan Again or Stop), one scrolling
// page (the overview, a category page or the duplicates page), the confirmation sheet and the
// Apps page's offload sheet.
// Everything it shows comes from `model` (FreeUpAdapter); it only lays out and binds.
import QtQuick
import QtQuick.Layouts
import ".."
import "../apps"

Item {
    id: section
    property var model
    readonly property var v: model ? model.view : ({})
    readonly property var o: v.overview || ({})
    implicitWidth: 860
    implicitHeight: 690

    Component.onCompleted: if (model) model.appeared()

    Item {
        id: column
        anchors.fill: parent
        anchors.leftMargin: 18
        anchors.rightMargin: 30

        // The header, above the scrolling content.
        RowLayout {
            id: header
            z: 1
            width: parent.width
            height: 52
            spacing: 6
            Item {
                visible: section.v.header && section.v.header.back !== undefined
                implicitWidth: backRow.implicitWidth
                implicitHeight: 28
                RowLayout {
                    id: backRow
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    SpaceSymbol { name: "chevron.left"; color: shell.theme.inkSoft; Layout.preferredWidth: 12; Layout.preferredHeight: 12 }
                    Text { text: section.v.header ? (section.v.header.back || "") : ""; font.pixelSize: 13; color: shell.theme.inkSoft }
                }
                MouseArea { anchors.fill: parent; onClicked: section.model.back() }
            }
            Text {
                visible: section.v.header && section.v.header.back !== undefined
                text: "\u203A"
                font.pixelSize: 15
                color: shell.theme.inkSoft
            }
            Text {
                text: section.v.header ? section.v.header.title : ""
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: shell.theme.ink
            }
            Item { Layout.fillWidth: true }
            BoardButton {
                visible: section.v.header && section.v.header.button !== undefined
                kind: "quiet"
                buttonHeight: 28
                padding: 14
                radius: 14
                text: section.v.header && section.v.header.button ? section.v.header.button.text : ""
                enabled: section.v.header && section.v.header.button ? section.v.header.button.enabled : false
                onClicked: section.model.headerButton()
            }
        }

        Flickable {
            id: scroller
            anchors.top: header.bottom
            anchors.bottom: parent.bottom
            width: parent.width
            contentHeight: pages.implicitHeight + 26
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            ColumnLayout {
                id: pages
                width: scroller.width
                spacing: 0

                // The overview.
                ColumnLayout {
                    visible: section.v.page === "overview"
                    Layout.fillWidth: true
                    spacing: 0

                    SpaceCard {
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.margins: 16
                            spacing: 0
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 10
                                Text { text: section.o.volume || ""; font.pixelSize: 13; font.weight: Font.DemiBold; color: shell.theme.ink; Layout.alignment: Qt.AlignBaseline }
                                Text { visible: section.o.totals !== undefined; text: section.o.totals || ""; font.pixelSize: 12; color: shell.theme.inkSoft; Layout.alignment: Qt.AlignBaseline }
                                Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                                Text { visible: section.o.right !== undefined; text: section.o.right ? section.o.right.label : ""; font.pixelSize: 12; color: shell.theme.inkSoft; Layout.alignment: Qt.AlignBaseline }
                                Text { visible: section.o.right !== undefined; text: section.o.right ? section.o.right.amount : ""; font.pixelSize: 22; font.bold: true; font.letterSpacing: -0.3; color: shell.theme.ink; Layout.alignment: Qt.AlignBaseline }
                            }
                            DiskBar { Layout.fillWidth: true; Layout.topMargin: 12; bar: section.o.bar || ({ segments: [], label: "Measuring" }) }
                            RowLayout {
                                Layout.fillWidth: true
                                Layout.topMargin: 12
                                spacing: 8
                                SpaceSymbol {
                                    readonly property string kind: section.o.status ? section.o.status.kind : ""
                                    visible: kind !== "scanning"
                                    name: kind === "failures" ? "exclamationmark.triangle.fill" : kind === "bin" ? "trash" : "lock.fill"
                                    color: kind === "failures" ? "#FF9F0A" : shell.theme.inkSoft
                                    Layout.preferredWidth: 11
                                    Layout.preferredHeight: 11
                                }
                                SmallSpinner { visible: section.o.status !== undefined && section.o.status.kind === "scanning"; size: 12 }
                                Text {
                                    text: section.o.status ? section.o.status.text : ""
                                    font.pixelSize: 11
                                    color: shell.theme.inkSoft
                                    wrapMode: Text.WordWrap
                                    Layout.fillWidth: true
                                }
                                BoardButton {
                                    visible: section.o.review !== undefined
                                    kind: "blue"
                                    buttonHeight: 30
                                    padding: 16
                                    radius: 15
                                    text: section.o.review ? section.o.review.text : ""
                                    enabled: section.o.review ? section.o.review.enabled : false
                                    onClicked: section.model.review()
                                }
                            }
                        }
                    }
                    RowLayout {
                        visible: section.o.message !== undefined
                        Layout.topMargin: 12
                        spacing: 6
                        SpaceSymbol { name: "exclamationmark.triangle.fill"; color: "#FF9F0A"; Layout.preferredWidth: 12; Layout.preferredHeight: 12 }
                        Text { text: section.o.message || ""; font.pixelSize: 12; color: shell.theme.ink; wrapMode: Text.WordWrap; Layout.fillWidth: true }
                    }
                    CloudSuggestions {
                        visible: section.o.suggestions !== undefined && section.o.suggestions.rows.length > 0
                        card: section.o.suggestions || ({ rows: [] })
                        model: section.model
                        Layout.fillWidth: true
                        Layout.topMargin: 18
                    }
                    Text {
                        visible: section.o.categories !== undefined
                        text: "Where Your Space Goes"
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: shell.theme.ink
                        Layout.topMargin: 18
                        Layout.bottomMargin: 8
                        Layout.leftMargin: 4
                    }
                    SpaceCard {
                        visible: section.o.categories !== undefined
                        Layout.fillWidth: true
                        Repeater {
                            model: section.o.categories || []
                            ColumnLayout {
                                required property var modelData
                                required property int index
                                Layout.fillWidth: true
                                spacing: 0
                                Divider { visible: index > 0; inset: 54 }
                                CategoryRow { row: modelData; onOpen: section.model.open(modelData.category) }
                            }
                        }
                    }
                }

                CategoryPage {
                    visible: section.v.page === "category"
                    page: section.v.category || ({})
                    model: section.model
                    Layout.fillWidth: true
                }
                TwinsPage {
                    visible: section.v.page === "twins"
                    page: section.v.twins || ({ sets: [] })
                    model: section.model
                    Layout.fillWidth: true
                }
            }
        }
    }

    // The confirmation sheet over the section.
    Rectangle {
        anchors.fill: parent
        visible: section.v.confirming === true
        color: Qt.rgba(0, 0, 0, 0.25)
        MouseArea { anchors.fill: parent }
        ConfirmFreeUp {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 40
            model: section.model
        }
    }
    // The offload sheet of the Apps page, over the page as the confirmation above.
    Rectangle {
        id: offloadOverlay
        readonly property var sheet: section.v.page === "category" && section.v.category &&
                                     section.v.category.apps ? section.v.category.apps.sheet : undefined
        anchors.fill: parent
        visible: sheet !== undefined
        color: Qt.rgba(0, 0, 0, 0.25)
        MouseArea { anchors.fill: parent }
        OffloadSheet {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 40
            visible: parent.visible
            focus: parent.visible
            model: QtObject {
                readonly property var view: offloadOverlay.sheet !== undefined ? offloadOverlay.sheet : ({})
                function cancel() { section.model.cancelOffload() }
                function confirm() { section.model.confirmOffload() }
            }
        }
    }
}
