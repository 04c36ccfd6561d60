// The device-approval panel: the allow view on the floating card.
import QtQuick
import ".."

PeopleChrome {
    id: root
    contentHeight: allow.implicitHeight
    DeviceAllowView {
        id: allow
        width: 440
        model: root.model
    }
}
