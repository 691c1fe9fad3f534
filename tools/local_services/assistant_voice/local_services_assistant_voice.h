// The assistant's live voice sessions on the local app server: the fake
// live voice routes, answering each offer with a webrtcbin peer on 127.0.0.1
// that sends a tone and, once the session is ready, caption events on
// "oai-events"
// (tests/support/app_server/assistant_voice/fake_assistant_voice_routes.h).
// Each step is printed ("live voice <session> answered", "... ready"). The
// conversations come from the assistant's conversation routes, joined
// through `conversationEndsAtMs`.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tests/support/app_server/assistant_voice/fake_assistant_voice_routes.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {

// Mounts the routes on `server`, which must outlive them; `line` prints one
// line.
std::unique_ptr<FakeAssistantVoiceRoutes> mountLocalServicesAssistantVoice(
    FakeAppServer& server, std::function<void(const std::string&)> line);

}  // namespace zelvane
