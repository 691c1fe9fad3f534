// The shared layout of the pairing pages (both pairing screens and the
// devices screen): the page padding of an available width and the text style
// of every field that holds a request or an authorization payload. The four
// small views the pages are built from are in qml/ (DevicePairingSection,
// DevicePairingParagraph, DevicePairingNote, DevicePairingQr);
// qml/DevicePairingPayloadStyle.qml is the payload style for views.
#pragma once

#include <QObject>

#include "app/design/zds_text_style.h"

namespace zelvane {

// Logical pixels around a pairing page's content; a gadget, so a controller
// can hand it to its view as it is.
struct DevicePairingPagePadding {
  Q_GADGET
  Q_PROPERTY(double left MEMBER left)
  Q_PROPERTY(double right MEMBER right)
  Q_PROPERTY(double top MEMBER top)
  Q_PROPERTY(double bottom MEMBER bottom)

 public:
  double left = 0;
  double right = 0;
  double top = 0;
  double bottom = 0;

  friend bool operator==(const DevicePairingPagePadding&, const DevicePairingPagePadding&) = default;
};

// Sides of at least 20 that keep the content at most 640 wide and centred;
// 16 above and 32 below.
DevicePairingPagePadding devicePairingPagePadding(double availableWidth);

// The design system's small monospace style (12 px, slashed zeros) of the
// given style set, in the primary ink colour.
ZdsTextStyle devicePairingPayloadStyle(const ZdsTextStyles& styles);

}  // namespace zelvane
