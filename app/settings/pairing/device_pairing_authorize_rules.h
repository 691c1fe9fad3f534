// The rules of the authorizing device's pairing page that need no view: how a
// pasted request is read, the texts built from the pairing copy (the device
// that gets the e-mail code, the code note, the expiry) and which text an API
// failure of the authorization shows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/devices/device_key_authority_completion_request.h"
#include "app/core/utc_instant.h"
#include "app/records/devices/device_pairing_candidate_request.h"
#include "app/records/devices/device_pairing_copy.h"

namespace zelvane {

class ZelvaneApiException;

// The most of a pasted text that is read: requests and authorizations are a
// few kilobytes, so anything longer is cut before it is looked at.
inline constexpr std::size_t kDevicePairingPastedTextMaxBytes = 64 * 1024;

// The payload of a pasted text: at most kDevicePairingPastedTextMaxBytes of
// it, trimmed, every run of white space inside removed (line breaks too);
// none when nothing is left.
std::optional<std::string> normalizeDevicePairingPayload(std::string_view pasted);

// What a pasted request is: exactly one of the two is set.
struct DevicePairingDecodedRequest {
  std::optional<DevicePairingCandidateRequest> candidate;
  std::optional<DeviceKeyAuthorityCompletionRequest> completion;
};

// The normalised payload read by its "version": a Key Authority completion
// request for "zelvane-ka-completion-request-v1", else a pairing candidate
// request. Each decoder's FormatException passes on.
DevicePairingDecodedRequest decodeDevicePairingRequest(std::string_view payload);

// The name of the device that gets the e-mail code, by its client type and OS.
std::string devicePairingRecipientLabel(const DevicePairingCopy& copy, std::string_view clientType,
                                        const std::optional<std::string>& clientOs);
// The new device's code note with its three parts, already formatted.
std::string devicePairingNewDeviceCodeInstruction(const DevicePairingCopy& copy, std::string_view recipient,
                                                  std::string_view sent, std::string_view expires);
// The completion request's code note with its two times, already formatted.
std::string devicePairingCompletionCodeInstruction(const DevicePairingCopy& copy, std::string_view sent,
                                                   std::string_view expires);
// "Expires at" (in the copy's language), a blank and the time.
std::string devicePairingExpiresAt(const DevicePairingCopy& copy, std::string_view time);
// `time` in the machine's local time zone as "HH:mm".
std::string formatDevicePairingExpiry(UtcInstant time);

// The error text of an API failure of the authorization, by the pairing
// failure classes; a request that must be regenerated asks for a new request
// only for a pairing candidate.
std::string_view devicePairingAuthorizeApiFailureText(const DevicePairingCopy& copy, const ZelvaneApiException& failure,
                                                      bool forCandidate);

}  // namespace zelvane
