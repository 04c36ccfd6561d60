// The share-with-a-person panel: the person sheet on the floating card.
import QtQuick
import ".."

PeopleChrome {
    id: root
    contentHeight: sheet.implicitHeight
    PersonSheetView {
        id: sheet
        width: 440
        model: root.model
    }
    focus: true
    Keys.onEscapePressed: sheet.cancel()
}
