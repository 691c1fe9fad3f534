/*
 * Mounts the channel and ticket fakes on one server and wires the channel callbacks: a sent code
 * becomes a report line, and a started link is at once pressed as started.
 */
#include "tools/local_services/channels/local_services_channels.h"

#include <utility>

namespace zelvane {

LocalServicesChannels::LocalServicesChannels(FakeAppServer& server, Report report)
    : channels_(server), tickets_(server) {
  channels_.onCodeSent = [report = std::move(report)](const std::string& userId, const std::string&, const std::string&,
                                                      const std::string& code) {
    if (report) report("channel code for user " + userId + ": " + code);
  };
  // The callback keeps this member's address, so it is valid only while this object stays where it
  // is.
  FakeNotificationChannelRoutes* routes = &channels_;
  channels_.onLinkStarted = [routes](const std::string& userId, const std::string&) { routes->pressStart(userId); };
}

}  // namespace zelvane
