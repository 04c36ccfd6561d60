// The shared look's pieces side by side, for the renderer's "look" shot.
import QtQuick
import QtQuick.Layouts

Item {
    implicitWidth: 760
    implicitHeight: 520

    SkyBackground { anchors.fill: parent; clouds: 2 }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 24
        columns: 3
        columnSpacing: 24
        rowSpacing: 24

        SkyCard {
            Layout.preferredWidth: 220
            Layout.preferredHeight: 140
            radius: 20
            Text { x: 18; y: 18; text: "SkyCard"; font.pixelSize: 13; font.weight: Font.DemiBold; color: shell.theme.ink }
        }
        Item {
            Layout.preferredWidth: 220
            Layout.preferredHeight: 140
            GlassPanelBackground { radius: 16 }
            Text { x: 14; y: 12; text: "Glass panel"; font.pixelSize: 13; color: shell.theme.ink }
            Rises { delay: 0.2 }
        }
        CloudGauge {
            Layout.preferredWidth: 220
            Layout.preferredHeight: 148
            fraction: 0.62
            label: "3 GB of 5 GB used"
        }
        ColumnLayout {
            spacing: 10
            PillButton { title: "Plain" }
            PillButton { title: "Prominent"; prominent: true }
            PillButton { title: "Wide and prominent"; prominent: true; wide: true; Layout.preferredWidth: 200 }
            PillButton { title: "Disabled"; prominent: true; wide: true; enabled: false; Layout.preferredWidth: 200 }
        }
        ColumnLayout {
            spacing: 10
            RowLayout {
                spacing: 8
                Initials { name: "Ann Lee"; size: 30; colours: [Qt.rgba(0.557, 0.482, 1, 1), Qt.rgba(0.333, 0.322, 0.933, 1)] }
                Initials { name: "bo@example.com"; size: 28; colours: ["#7FD4FF", "#2F8FE8"] }
                Initials { name: ""; size: 28; colours: ["#FFD08A", "#F08A24"]; ink: "#3A2100" }
            }
            RowLayout {
                spacing: 10
                CheckBox { mark: "on"; label: "On" }
                CheckBox { mark: "off"; label: "Off" }
                CheckBox { mark: "mixed"; label: "Mixed" }
            }
            CountUp { value: 2.98; places: 2; font.pixelSize: 40; font.bold: true; color: shell.theme.ink }
        }
        ColumnLayout {
            spacing: 10
            SkyButton { text: "Review"; prominent: true }
            SkyButton { text: "Show All" }
        }
    }
}
