// The devices screen and the authorizing pairing page over the root: the
// shell's "Manage devices" opens the devices page on the root navigator, and
// its Add opens the pairing page above it, both bound to the root's
// operations of the shell build's authentication generation.
#pragma once

#include <cstdint>
#include <functional>

namespace zelvane {

class ZelvaneAppRootState;

// Opens the devices page (a page route on the root's navigator). Does
// nothing once the root is gone or has no navigator, API client or session
// runtime. Once the page is closed the view model takes the server's device
// list again, for the page shown under it.
std::function<void()> devicesScreenOpenerFor(ZelvaneAppRootState& root, std::int64_t generation);

// Opens the authorizing pairing page (the profile's Add and Complete device
// access). Does nothing once the root is gone, has no navigator or its
// generation moved past `generation`. Once the page is closed the view model
// takes the server's device list again.
std::function<void()> pairingPageOpenerFor(ZelvaneAppRootState& root, std::int64_t generation);

// Puts the server's device list into the view model while the root lives and
// its generation is still `generation` (the shell's Home and Profile call it
// when they are shown).
std::function<void()> authorizedDevicesRefresherFor(ZelvaneAppRootState& root, std::int64_t generation);

}  // namespace zelvane
