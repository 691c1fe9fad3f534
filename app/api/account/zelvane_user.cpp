/*
 * Turns the server's user object into a ZelvaneUser, reading the keys in a fixed order and
 * stopping at the first bad one.
 */
#include "app/api/account/zelvane_user.h"

#include "app/api/client/zelvane_api_fields.h"

namespace zelvane {

ZelvaneUser ZelvaneUser::fromJson(const Json& json) {
  ZelvaneUser user;
  user.userId = api::requiredString(json, "user_id");
  user.email = api::requiredString(json, "email");
  // The result is dropped, but the call still makes a malformed value fail the decoding, like the
  // other unassigned reads below.
  api::optionalString(json, "identity_provider");
  api::optionalString(json, "identity_subject");
  user.displayName = api::optionalString(json, "display_name");
  user.legalName = api::optionalString(json, "legal_name");
  user.locale = api::optionalString(json, "locale");
  api::optionalString(json, "country_code");
  user.residence = api::optionalString(json, "residence");
  user.taxCode = api::optionalString(json, "tax_code");
  api::requiredDateTime(json, "created_at");
  api::optionalDateTime(json, "updated_at");
  return user;
}

}  // namespace zelvane
