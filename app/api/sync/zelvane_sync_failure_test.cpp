// The classification of sync failures, as one table of cases, and the text
// forms of the failures.
#include "app/api/sync/zelvane_sync_failure.h"

#include <gtest/gtest.h>

#include "app/api/client/zelvane_api_exception.h"
#include "tests/support/offline_sync_harness.h"

namespace zelvane {
namespace {

// make_exception_ptr keeps the concrete type, which inspect needs to choose its handler. The path
// is the same for each case because the rules read only status and message.
std::exception_ptr api(int status, const std::string& message) {
  return std::make_exception_ptr(ZelvaneApiException(status, message, "/v1/users/u/encrypted-packages"));
}
// The reason alone decides how an escrow failure is judged, so it is the only parameter.
std::exception_ptr escrow(const std::string& reason) {
  return std::make_exception_ptr(ZelvaneOwnerKeyEscrowUnavailableException(reason));
}
std::exception_ptr configuration(const std::string& message) {
  return std::make_exception_ptr(ZelvaneApiConfigurationException(message));
}

// Runs each row through both retry verdicts and then through ZelvaneSyncException::from, so the
// verdicts, the display text and the two reasons are checked against the same failure.
TEST(ZelvaneSyncFailureTest, ClassificationTable) {
  // One store and one deletion serve the whole table. Their contents do not matter to the rules,
  // which look only at the kind: wait and escrow reasons exist for stores alone.
  const ZelvaneSyncOperation store = ZelvaneSyncOperation::storeEncryptedPackage(
      sync_test::kUser, "ref", sync_test::testEnvelope(), std::string("asset"), EncryptedPackageBase::absent());
  const ZelvaneSyncOperation deletion =
      ZelvaneSyncOperation::deleteEncryptedPackage(sync_test::kUser, "asset", EncryptedPackageBase::absent());
  using Reason = std::optional<std::string>;
  // One failure with the results expected for it. The last three results depend on the kind of
  // operation as well as on the failure.
  struct Case {
    std::string name;
    std::exception_ptr failure;
    // Chooses the store when true and the deletion when false.
    bool forStore;
    // This verdict and the next are expected results and also the values handed to from, which
    // stores them without deriving them again.
    bool transient;
    bool permanent;
    // The display text, which for an unrecognised server message holds only the status: "secret
    // server detail" with 400 must come out as "HTTP 400".
    std::string message;
    // An empty initialiser in a row means that no reason is expected, which differs from an empty
    // text.
    Reason waitReason;
    Reason escrowReason;
    // True only when there is an escrow reason other than "owner_absent": "escrow_missing"
    // prompts, while a 409 that asks for an escrow has just a wait reason and does not.
    bool promptsUnlock;
  };
  // The full sentence is needed, since the permanent verdict compares the whole message; a
  // shortened one would still give the quota code but fail the permanent check.
  const std::string quota = "encrypted package storage quota exceeded; maximum storage is 5GB per user";
  // Several rows work as pairs. The two rows for disabled uploads differ in the operation, and
  // only the store gets a wait reason; the store's message also has outer blanks, which shows the
  // trimming. "409 other" against the refusal rows shows that a 409 is permanent only with a known
  // message, and "503 other" that a 503 alone is no per-asset wait.
  const Case cases[] = {
      {"409 stale base", api(409, "package_stale_base"), true, false, true, "package_stale_base", {}, {}, false},
      {"409 operation mismatch",
       api(409, "package_operation_mismatch"),
       true,
       false,
       true,
       "package_operation_mismatch",
       {},
       {},
       false},
      {"409 quota", api(409, quota), true, false, true, "encrypted_package_storage_quota_exceeded", {}, {}, false},
      {"413 too large",
       api(413, "encrypted package file is too large (max 25MB)"),
       true,
       false,
       true,
       "encrypted_package_file_too_large",
       {},
       {},
       false},
      {"400 hides server text", api(400, "secret server detail"), true, false, true, "HTTP 400", {}, {}, false},
      {"422", api(422, "x"), false, false, true, "HTTP 422", {}, {}, false},
      {"409 other", api(409, "conflict"), true, false, false, "HTTP 409", {}, {}, false},
      {"403", api(403, "forbidden"), true, false, false, "HTTP 403", {}, {}, false},
      {"408", api(408, "x"), true, true, false, "HTTP 408", {}, {}, false},
      {"425", api(425, "x"), true, true, false, "HTTP 425", {}, {}, false},
      {"429", api(429, "x"), true, true, false, "HTTP 429", {}, {}, false},
      {"503 other", api(503, "maintenance"), true, true, false, "HTTP 503", {}, {}, false},
      {"503 uploads disabled (store)",
       api(503, "  Z7 package uploads are not enabled "),
       true,
       true,
       false,
       "HTTP 503",
       "z7_uploads_disabled",
       {},
       false},
      {"503 uploads disabled (delete)",
       api(503, "Z7 package uploads are not enabled"),
       false,
       true,
       false,
       "HTTP 503",
       {},
       {},
       false},
      {"503 owner-key material",
       api(503, "Z7 current owner-key material is unavailable"),
       true,
       true,
       false,
       "HTTP 503",
       "owner_key_escrow_refused",
       {},
       false},
      {"409 escrow required",
       api(409, "Z7 package upload requires an owner key escrow"),
       true,
       false,
       false,
       "HTTP 409",
       "owner_key_escrow_refused",
       {},
       false},
      {"409 escrow not current",
       api(409, "Z7 owner key escrow requires CURRENT owner-key material"),
       true,
       false,
       false,
       "HTTP 409",
       "owner_key_escrow_refused",
       {},
       false},
      {"409 escrow not authorized",
       api(409, "Z7 owner key escrow is not authorized by the CURRENT owner key"),
       true,
       false,
       false,
       "HTTP 409",
       "owner_key_escrow_refused",
       {},
       false},
      {"409 transition",
       api(409, "encrypted package writes are unavailable during Z7 transition"),
       true,
       false,
       false,
       "HTTP 409",
       "z7_owner_key_transition",
       {},
       false},
      {"409 unstable owner key",
       api(409, "encrypted package writes require a stable owner-key state"),
       true,
       false,
       false,
       "HTTP 409",
       "z7_owner_key_transition",
       {},
       false},
      {"escrow package key",
       escrow("package_key_unavailable"),
       true,
       false,
       true,
       "owner_key_escrow_unavailable",
       {},
       {},
       false},
      {"escrow asset ref",
       escrow("asset_ref_missing"),
       true,
       false,
       true,
       "owner_key_escrow_unavailable",
       {},
       {},
       false},
      {"escrow binding",
       escrow("escrow_binding_invalid"),
       true,
       false,
       true,
       "owner_key_escrow_unavailable",
       {},
       {},
       false},
      {"escrow session",
       escrow("session_unavailable"),
       true,
       false,
       false,
       "owner_key_escrow_unavailable",
       {},
       {},
       false},
      {"escrow owner absent", escrow("owner_absent"), true, false, false, "owner_key_escrow_unavailable",
       "owner_absent", "owner_absent", false},
      {"escrow missing", escrow("escrow_missing"), true, false, false, "owner_key_escrow_unavailable", "escrow_missing",
       "escrow_missing", true},
      {"escrow resolver missing", escrow("resolver_missing"), true, false, false, "owner_key_escrow_unavailable",
       "resolver_missing", "resolver_missing", true},
      {"escrow owner key (delete)",
       escrow("owner_key_unavailable"),
       false,
       false,
       false,
       "owner_key_escrow_unavailable",
       {},
       {},
       false},
      {"configuration proof",
       configuration("x: Device-bound Z2 session key is unavailable."),
       true,
       false,
       false,
       "device_bound_proof_missing",
       {},
       {},
       false},
      {"configuration device",
       configuration("Z2 device id is missing"),
       true,
       false,
       false,
       "device_id_missing",
       {},
       {},
       false},
      {"configuration other",
       configuration("Offline sync requires a Zelvane z1 session token."),
       true,
       false,
       false,
       "Invalid API configuration",
       {},
       {},
       false},
      {"malformed answer",
       std::make_exception_ptr(FormatException("API response field \"x\" must be ...")),
       true,
       true,
       false,
       "Invalid API response format",
       {},
       {},
       false},
      {"lost connection",
       std::make_exception_ptr(std::runtime_error("connection reset")),
       true,
       true,
       false,
       "Sync operation failed",
       {},
       {},
       false},
  };
  // The checks below are EXPECTs, so one failing row does not keep the later rows from running.
  for (const Case& c : cases) {
    // Adds the row's name to a failure report; without it the shared check lines would not tell
    // which case broke. The trace ends with each pass of the loop.
    SCOPED_TRACE(c.name);
    const ZelvaneSyncOperation& operation = c.forStore ? store : deletion;
    EXPECT_EQ(ZelvaneSyncRetryPolicy::isTransient(c.failure), c.transient);
    EXPECT_EQ(ZelvaneSyncRetryPolicy::isPermanentRejection(c.failure), c.permanent);
    // The attempt count is an arbitrary fixed value here, as none of the compared results depends
    // on it; TextForms covers how it is printed.
    ZelvaneSyncException e = ZelvaneSyncException::from(2, c.failure, c.permanent, c.transient, operation);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.waitReason(), c.waitReason);
    EXPECT_EQ(e.escrowReason(), c.escrowReason);
    EXPECT_EQ(e.promptsOwnerUnlock(), c.promptsUnlock);
  }
}

// Builds the exceptions directly, so the text forms are checked apart from the classification
// rules.
TEST(ZelvaneSyncFailureTest, TextForms) {
  ZelvaneSyncException e("storeEncryptedPackage", "HTTP 503", 2, true, false, std::nullopt, std::nullopt);
  // The flags must print as words rather than digits. Neither reason appears in this text, even
  // when one is set.
  EXPECT_EQ(e.text(),
            "ZelvaneSyncException(storeEncryptedPackage, attempts: 2, transient: true, permanent: false, "
            "message: HTTP 503)");
  EXPECT_EQ(ZelvaneOwnerKeyEscrowUnavailableException("owner_absent").text(),
            "ZelvaneOwnerKeyEscrowUnavailableException(owner_absent)");
}

}  // namespace
}  // namespace zelvane
