// The dark hero card: a rounded warm near-black face with the hero shadow, a
// sheen along its top edge, a gold light under the pointer, and a particle
// mark beside (in a slot at the end of the card, which the content never
// reaches) or around (an anchor inside the content) the card's content. The mark's colours follow the
// urgency; an accepted check-in makes the dots celebrate and is announced.
// `activation` (0..1) is the page's entrance; `active` is false while the
// page is covered, which stops the effects.
import QtQuick
import Zelvane

Item {
    id: root
    property int shape: 0                // ZdsParticleShape index
    property double markExtent: -1       // < 0: the default for the layout
    property double coverage: 1
    property var shares: null
    property int urgency: 0              // ZdsUrgency index
    property bool compact: false
    property int checkInState: 0         // ZdsCheckInState index
    property string announcement: ""
    property double intensity: 1
    property Item markAnchor: null
    property bool trailingMark: false
    property double minContentWidth: 0
    property double activation: 1
    property bool active: true
    default property alias content: contentHolder.data
    readonly property alias particles: particleView
    readonly property alias light: cardLight

    readonly property bool pointerRamp: Zds.ramp === 1
    readonly property double cardRadius: Zds.theme.metrics.cardRadius
    readonly property double padding: ZdsLivingRules.padding(compact, Zds.theme.metrics.cardPadding)
    // A mark that no anchor places stands in a slot of its own beside the
    // content, so it never lies over the card's texts.
    readonly property bool slotted: trailingMark || markAnchor === null
    readonly property double markSide: ZdsLivingRules.markSide(compact, markExtent, Zds.ramp, Zds.textScale,
                                                               markAnchor !== null, width > 0 ? width : -1,
                                                               slotted, minContentWidth, padding)
    readonly property bool slotShown: markSide > 0 && slotted
    // The mark's side without a bound on the width: the card's natural width
    // holds it (reading the width there would bind the width to itself).
    readonly property double naturalMarkSide: slotted ? ZdsLivingRules.markSide(compact, markExtent, Zds.ramp,
                                                                                 Zds.textScale, markAnchor !== null,
                                                                                 -1, true, minContentWidth, padding)
                                                      : 0
    readonly property bool rightToLeft: Zds.rightToLeft
    readonly property bool hoverLight: Zds.targets !== 0 && !Zds.reduced
    property var anchorCentre: null
    property var hoverPosition: null
    property int _lastCheckInState: checkInState
    property bool _measureQueued: false

    implicitWidth: contentHolder.childrenRect.width + 2 * padding + (naturalMarkSide > 0 ? 24 + naturalMarkSide : 0)
    implicitHeight: Math.max(contentHolder.childrenRect.height, slotShown ? markSide : 0) + 2 * padding
    Accessible.role: Accessible.Grouping

    function measure() {
        if (_measureQueued || markAnchor === null)
            return;
        _measureQueued = true;
        Qt.callLater(root._measureNow);
    }
    function _measureNow() {
        _measureQueued = false;
        if (markAnchor === null || !markAnchor.visible || markAnchor.width <= 0 || stack.width <= 0)
            return;
        const c = stack.mapFromItem(markAnchor, markAnchor.width / 2, markAnchor.height / 2);
        if (anchorCentre === null || Math.hypot(c.x - anchorCentre.x, c.y - anchorCentre.y) > 0.5)
            anchorCentre = Qt.point(c.x, c.y);
        if (activation < 1 && active)
            measure();
    }

    onCheckInStateChanged: {
        // 2: accepted.
        if (checkInState === 2 && _lastCheckInState !== 2 && active) {
            particleView.celebrate();
            if (announcement.length > 0)
                ZdsComponents.announce(announcer);
        }
        _lastCheckInState = checkInState;
    }
    onWidthChanged: measure()
    onHeightChanged: measure()
    onActivationChanged: measure()
    onMarkAnchorChanged: {
        _watchAnchorChain();
        measure();
    }
    Component.onCompleted: {
        _watchAnchorChain();
        measure();
    }
    Component.onDestruction: _unwatchAnchorChain()
    onVisibleChanged: measure()
    // The items between the anchor and the card: a layout may move one of
    // them (the content row losing the mark's slot, a column re-centring)
    // without moving the anchor within its own parent.
    property var _watchedChain: []
    function _unwatchAnchorChain() {
        for (const item of _watchedChain) {
            if (!item)
                continue;
            item.xChanged.disconnect(measure);
            item.yChanged.disconnect(measure);
            item.widthChanged.disconnect(measure);
            item.visibleChanged.disconnect(measure);
        }
        _watchedChain = [];
    }
    function _watchAnchorChain() {
        _unwatchAnchorChain();
        const chain = [];
        for (let item = markAnchor ? markAnchor.parent : null; item && item !== stack && item !== root;
             item = item.parent) {
            item.xChanged.connect(measure);
            item.yChanged.connect(measure);
            item.widthChanged.connect(measure);
            item.visibleChanged.connect(measure);
            chain.push(item);
        }
        _watchedChain = chain;
    }
    Connections {
        target: root.markAnchor
        ignoreUnknownSignals: true
        function onXChanged() { root.measure(); }
        function onYChanged() { root.measure(); }
        function onWidthChanged() { root.measure(); }
        function onHeightChanged() { root.measure(); }
        // A card laid out while hidden (its page not the one shown) is
        // measured once it shows: the hidden anchor's place was not read.
        function onVisibleChanged() { root.measure(); }
    }

    ZdsLivingCardFace {
        objectName: "cardFace"
        x: -overhang
        y: -overhang
        width: root.width + 2 * overhang
        height: root.height + 2 * overhang
        radius: root.cardRadius
    }

    Item {
        id: stack
        anchors.fill: parent

        ZdsLivingCardLight {
            id: cardLight
            objectName: "cardLight"
            anchors.fill: parent
            radius: root.cardRadius
            hover: root.hoverLight ? root.hoverPosition : null
            Accessible.ignored: true
        }

        ZdsParticles {
            id: particleView
            objectName: "particles"
            anchors.fill: parent
            visible: root.markSide !== 0
            cornerRadius: root.cardRadius
            shape: root.shape
            extent: root.markSide
            padding: root.padding
            anchor: root.markAnchor !== null ? root.anchorCentre : null
            shares: root.shares
            palette: ZdsLivingRules.palette(root.urgency)
            glow: ZdsLivingRules.glow(root.urgency)
            coverage: root.coverage
            intensity: root.activation * root.intensity
            seed: 7
            restMicroseconds: -1
            snap: ZdsLivingRules.snap(Zds.ramp)
            reduced: Zds.reduced
            active: root.active && root.markSide !== 0
            rightToLeft: root.rightToLeft
            Accessible.ignored: true
        }

        ZdsHeroScope {
            id: row
            x: root.padding
            y: root.padding
            width: root.width - 2 * root.padding
            height: root.height - 2 * root.padding

            Item {
                id: contentHolder
                objectName: "cardContent"
                width: row.width - (root.slotShown ? 24 + root.markSide : 0)
                height: childrenRect.height
                x: root.rightToLeft ? row.width - width : 0
                y: (row.height - height) / 2 + (root.activation < 1 ? (1 - root.activation) * 4 : 0)
                opacity: root.activation < 1 ? root.activation : 1
            }
            Item {
                objectName: "markSlot"
                visible: root.slotShown
                width: root.markSide
                height: root.markSide
                x: root.rightToLeft ? 0 : row.width - width
                y: (row.height - height) / 2
            }
        }
    }

    Item {
        id: announcer
        Accessible.role: Accessible.StaticText
        Accessible.name: root.announcement
    }

    HoverHandler {
        enabled: root.hoverLight
        onPointChanged: root.hoverPosition = hovered ? Qt.point(point.position.x, point.position.y) : null
        onHoveredChanged: if (!hovered) root.hoverPosition = null
    }
    HoverHandler {
        onPointChanged: if (hovered) particleView.pointerMoved(point.position.x, point.position.y)
    }
    PointHandler {
        onActiveChanged: {
            if (active)
                particleView.pointerPressed(point.position.x, point.position.y);
            else
                particleView.pointerReleased();
        }
        onPointChanged: if (active) particleView.pointerMoved(point.position.x, point.position.y)
    }
}
