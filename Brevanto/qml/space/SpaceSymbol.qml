// A system symbol of the free-up views, drawn with the desktop's symbolic icon of that meaning.
import QtQuick
import Brevanto.Look

SymbolIcon {
    property string name: ""
    readonly property var icons: ({
        "square.grid.2x2.fill": "view-app-grid", "photo": "image-x-generic",
        "gearshape.fill": "emblem-system", "chevron.left.forwardslash.chevron.right": "applications-engineering",
        "doc.fill": "x-office-document", "doc": "text-x-generic", "phone": "phone",
        "message.fill": "chat-message-new", "arrow.down": "go-down", "envelope.fill": "mail-unread",
        "computer": "computer", "square.on.square": "edit-copy", "trash": "user-trash",
        "trash.slash": "user-trash-full", "icloud.and.arrow.up": "document-send",
        "lock.fill": "changes-prevent", "magnifyingglass": "system-search", "chevron.right": "go-next",
        "chevron.left": "go-previous", "exclamationmark.triangle.fill": "dialog-warning",
        "checkmark.circle.fill": "emblem-ok", "clock.arrow.circlepath": "document-open-recent",
        "play.fill": "video-x-generic", "waveform": "audio-x-generic", "shippingbox": "package-x-generic",
        "folder": "folder", "app": "application-x-executable"
    })
    symbol: icons[name] !== undefined ? icons[name] : name
    Accessible.ignored: true
}
