// What the factor-lease authorization and the challenge completion need of
// the installation's device enrolment journal: the ticket to send, pinned in
// the journal before it leaves the device. The Key Authority side's
// DeviceEnrollmentJournal implements it.
#pragma once

#include <QCoroTask>

#include "app/records/devices/device_enrollment_ticket.h"

namespace zelvane {

class DeviceEnrollmentTicketPin {
 public:
  virtual ~DeviceEnrollmentTicketPin() = default;

  // The ticket to send: an attempt already pinned that equals the ticket in
  // every member but the signature, else the ticket itself after it is
  // recorded as a new attempt.
  virtual QCoro::Task<DeviceEnrollmentTicket> pin(DeviceEnrollmentTicket ticket) const = 0;
};

}  // namespace zelvane
