/*
 * Parses the user and its factors strictly: an unusable field throws, so a single bad factor
 * rejects the whole user and no partly filled record is returned.
 */
#include "app/auth/hosted/zelvane_supabase_user.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/auth/hosted/zelvane_supabase_auth_fields.h"
#include "app/core/errors.h"

namespace zelvane {

ZelvaneSupabaseMfaFactor ZelvaneSupabaseMfaFactor::fromJson(const Json& object,
                                                            std::optional<std::string> defaultStatus) {
  ZelvaneSupabaseMfaFactor factor;
  std::optional<std::string> status = optionalSupabaseString(object, "status");
  // The default only fills in for a status that was not read. It is trimmed first, so a blank
  // default still ends in the exception below.
  if (!status && defaultStatus) status = trimZelvaneText(*defaultStatus);
  if (!status || status->empty()) {
    throw FormatException(supabaseFieldMessage("status", kSupabaseFieldNonEmptyString));
  }
  factor.status = std::move(*status);
  factor.id = requiredSupabaseString(object, "id");
  factor.factorType = requiredAnySupabaseString(object, {"factor_type", "type"});
  factor.friendlyName = optionalSupabaseString(object, "friendly_name");
  return factor;
}

ZelvaneSupabaseUser ZelvaneSupabaseUser::fromJson(const Json& object) {
  ZelvaneSupabaseUser user;
  user.id = requiredSupabaseString(object, "id");
  user.email = requiredSupabaseString(object, "email");
  const auto factors = object.is_object() ? object.find("factors") : object.end();
  if (object.is_object() && factors != object.end() && !factors->is_null()) {
    if (!factors->is_array()) throw FormatException(supabaseFieldMessage("factors", kSupabaseFieldList));
    // All entries are type-checked before the first is parsed. For [{}, 5] the failure is
    // therefore the one about list entries, not the missing status of the first factor.
    for (const Json& entry : *factors) {
      if (!entry.is_object()) throw FormatException(supabaseFieldMessage("factors", kSupabaseFieldObjects));
    }
    for (const Json& entry : *factors) user.factors.push_back(ZelvaneSupabaseMfaFactor::fromJson(entry));
  }
  return user;
}

}  // namespace zelvane
