/*
 * Passes the random source to the shared UUID generator.
 */
#include "app/beneficiaries/message/beneficiary_message_id.h"

#include "app/core/uuid.h"

namespace zelvane {

std::string newBeneficiaryMessageId(SecureRandom& random) { return generateUuidV4(random); }

}  // namespace zelvane
