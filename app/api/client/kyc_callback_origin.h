// The app side of the identity-verification return link: the "origin_app"
// value every verification start sends, and the strict classification of a
// link the provider sends the owner back with.
#pragma once

#include <string>
#include <string_view>

#include "app/api/client/zelvane_uri.h"

namespace zelvane {

enum class KycCallbackOrigin {
  windows,  // a callback link started by this app
  legacy,   // a callback link without "origin_app"
  other,    // a valid link of another app kind, or a browser return
  invalid,  // anything else
};

// "KycCallbackOrigin." followed by the member name.
std::string kycCallbackOriginText(KycCallbackOrigin origin);

// The "origin_app" of every identity-verification start: "windows", the kind
// the server knows this app as.
std::string_view currentKycOriginApp();

// The link's origin. Accepted are "/kyc/callback" and "/kyc/browser-return"
// with no fragment, user information or port, either as a bare path with a
// query or as https on one of the two public web hosts; "origin_app" must be
// the only query parameter. Scheme and host are compared in lower case,
// query keys and values after percent-decoding, values exactly.
KycCallbackOrigin kycCallbackOrigin(const ZelvaneUri& uri);

// The same against the given hosts (lower case); kycCallbackOrigin uses the
// build settings ZELVANE_PUBLIC_APP_HOST and ZELVANE_PUBLIC_SITE_HOST.
KycCallbackOrigin kycCallbackOriginForHosts(const ZelvaneUri& uri, std::string_view appHost, std::string_view siteHost);

}  // namespace zelvane
