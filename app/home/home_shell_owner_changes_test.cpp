// The home shell's owner changes on virtual time, against the real API client
// whose transport answers with this test's literal lines, the real
// device-bound session runtime over in-memory stores, and the owner-change
// code dialog driven through its controller: the interval with and without a
// code, beneficiary writes and their e-mail rule, sign-outs during the code
// dialog and the write, the failure texts, and the vault-key unlock.
#include "app/home/home_shell_owner_changes.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "app/api/packages/zelvane_beneficiary_release_exceptions.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/json.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/home/home_shell_inputs.h"
#include "app/recovery/zelvane_owner_change_code_dialog.h"
#include "app/recovery/zelvane_owner_change_code_flow.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "tests/support/scripted_api_client.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using session_test::kUserA;
using session_test::kUserB;

constexpr const char* kBeneficiary = "55555555-5555-4555-8555-555555555555";
constexpr const char* kChallenge = "66666666-6666-4666-8666-666666666666";
// kCodes and kOne below are built from this string when the program starts. Within one source file
// such objects are set up in the order they are written, so this line has to stay above them.
const std::string kUserPath = "/v1/users/11111111-1111-4111-8111-111111111111";
const std::string kCodes = "POST " + kUserPath + "/owner-change-codes";
const std::string kOne = kUserPath + "/beneficiaries/" + kBeneficiary;

const std::string kNoCode = R"({"code_required":false})";
// The times fit the fixture's clock, which starts at 12:00:00 on the same day: a new code becomes
// available one minute later and the challenge expires after thirty. The adjacent raw literals
// join into one JSON object.
const std::string kCodeNeeded = std::string(R"({"code_required":true,"challenge_id":")") + kChallenge +
                                R"(","delivery":"sent","expires_at":"2029-12-31T12:30:00Z",)"
                                R"("new_code_available_at":"2029-12-31T12:01:00Z"})";
// Requests are compared with this text byte for byte, so the key order counts. The challenge id is
// the one in kCodeNeeded and the code is the default that confirmCode types; change either side
// and the body checks fail.
const std::string kProof = std::string(R"({"challenge_id":")") + kChallenge + R"(","code":"123456"})";

// The user id is the one in kUserPath. The days are a parameter so that a test can let the server
// answer another number than the one it asked for.
std::string preferencesAnswer(int days) {
  return R"({"user_id":"11111111-1111-4111-8111-111111111111","heartbeat_frequency_days":)" + std::to_string(days) +
         "}";
}

// The 2500 basis points are the 25 percent that anna() sets, 25 times 100. The e-mail goes into
// the JSON as it is, so it must hold no quote or backslash.
std::string beneficiaryAnswer(const std::string& email) {
  return std::string(R"({"beneficiary_id":")") + kBeneficiary +
         R"(","name":"Anna Rossi","allocation_bps":2500,"email":")" + email + R"(","phone":null,"allocations":[]})";
}

// Without a second argument the beneficiary carries the id used in kOne. Pass std::nullopt for one
// the server has yet to create, or an empty string for the empty-id cases.
Beneficiary anna(std::optional<std::string> email, std::optional<std::string> id = std::string(kBeneficiary)) {
  Beneficiary b;
  b.name = "Anna Rossi";
  b.beneficiaryId = std::move(id);
  b.allocationPercent = 25;
  b.email = std::move(email);
  return b;
}

// The user is a parameter so that a test can hand out a session of a second account in the middle
// of a write.
ZelvaneRuntimeSession sessionOf(std::string_view user, const UtcInstant now) {
  return ZelvaneRuntimeSession::fromZ2Token(session_test::tokenFor(user), now);
}

// The view model's part the writes touch, recording each write.
class RecordingShellModel final : public HomeShellModel {
 public:
  const void* identity() const override { return this; }
  std::int64_t ownerReleaseGeneration() const override { return 1; }
  // The first interval test asks for these same 30 days while the server answers 60, so its result
  // can only come from the server's answer.
  int heartbeatFrequencyDays() const override { return 30; }
  // Recorded although no test here expects it: the checks on an empty `calls` would catch an
  // interval write that stored its result in the view model itself.
  void hydrateHeartbeat(int, const std::optional<QDateTime>&, const std::optional<QDateTime>&, std::int64_t) override {
    calls.push_back("hydrateHeartbeat");
  }
  void setHeartbeatFrequencyDays(int days) override {
    calls.push_back("setHeartbeatFrequencyDays " + std::to_string(days));
  }
  std::vector<VaultAsset> vaultAssets() const override { return {}; }
  // The update compares its e-mail with this list. It is returned by value, so a change to `held`
  // is seen from the next call on.
  std::vector<Beneficiary> beneficiaries() const override { return held; }
  // Only records the call and leaves `held` as it was, so a test that loops over several writes
  // starts each round with the same beneficiary. A missing id is recorded as a dash.
  void removeBeneficiary(const Beneficiary& beneficiary) override {
    calls.push_back("removeBeneficiary " + beneficiary.beneficiaryId.value_or("-"));
  }
  void noteOwnerVaultChange(bool ownerInitiated) override {
    calls.push_back(std::string("noteOwnerVaultChange ") + (ownerInitiated ? "owner" : "other"));
  }
  ShellChromeInputs chromeInputs() const override { return {}; }
  std::shared_ptr<Z7ReleaseSealViewModel> releaseSealModel() const override { return nullptr; }
  std::shared_ptr<HeartbeatScreenModel> heartbeatScreenModel() const override { return nullptr; }
  std::shared_ptr<HomeDashboardModel> dashboardModel() const override { return nullptr; }

  std::vector<Beneficiary> held;
  // One list for all the writes, in the order they came, so a test can check the sequence and not
  // just the presence of calls.
  std::vector<std::string> calls;
};

class HomeShellOwnerChangesTest : public ::testing::Test {
 protected:
  HomeShellOwnerChangesTest() {
    stage_.mountWithoutView();
    // The interval write takes its session from the runtime, which reads these stores; over empty
    // stores it fails with the session text. Beneficiary writes get theirs from userActionSession
    // instead.
    session_test::storeUngatedRecordOfA(stores_);
    model_->held = {anna("anna@example.com")};
    shell_ = std::make_shared<HomeShellShared>(inputs());
    changes_ = HomeShellOwnerChanges::create(shell_, [this] { return prompt(); });
  }

  // Every call wires new inputs to the same fixture members, so a test can take a copy, replace
  // one entry and hand it to setInputs while the requests, the view model and the clock go on as
  // before.
  HomeShellInputs inputs(const char* language = "en") {
    HomeShellInputs in;
    in.appState = model_;
    in.locale = ZelvaneLocale(language);
    // The generation the shell was built for stays 1, while the function on the next line reads
    // generation_ at the time of the call. Setting generation_ to 2 therefore acts as a sign-out
    // in the middle of a write.
    in.authenticationGeneration = 1;
    in.currentAuthenticationGeneration = [this] { return generation_; };
    // A plain pointer without ownership, like the runtime, the messenger, the clock and the
    // scheduler below: the fixture members have to outlive the shell's use of them.
    in.apiClient = client_.api.get();
    in.sessionRuntime = runtime_.runtime.get();
    in.ensureDeviceBoundSessionForUserAction = [this] { return userActionSession(); };
    in.unlockVaultKeys = [this](std::string password) { return unlock(std::move(password)); };
    in.dialogContext = stage_.context(ZelvaneLocale(language));
    in.messenger = &messenger_;
    in.clock = &scheduler_.clock();
    in.scheduler = &scheduler_;
    return in;
  }

  // Takes the next scripted session from the front of the queue. An empty queue means a session of
  // user A, whereas a queued std::nullopt means that there is no session; the two must not be
  // confused when a case is added.
  QCoro::Task<std::optional<ZelvaneRuntimeSession>> userActionSession() {
    ++sessionCalls_;
    if (userActionSessions_.empty()) co_return sessionOf(kUserA, stores_.clock.now());
    std::optional<ZelvaneRuntimeSession> next = userActionSessions_.front();
    userActionSessions_.pop_front();
    co_return next;
  }
  // The order matters: first the delay, then onPrompt_, and the answer is read last. A sign-out
  // set in onPrompt_ thus happens while the prompt is still open, before the password reaches the
  // caller.
  QCoro::Task<std::optional<std::string>> prompt() {
    ++prompts_;
    if (promptDelay_ > Duration::zero()) co_await scheduler_.sleepFor(promptDelay_);
    if (onPrompt_) onPrompt_();
    std::optional<std::string> answer = promptAnswer_;
    co_return answer;
  }
  QCoro::Task<void> unlock(std::string password) {
    // Recorded before the delay and before the failure, so unlocked_ shows that an unlock was
    // tried even when it throws or is still running.
    unlocked_.push_back(password);
    if (unlockDelay_ > Duration::zero()) co_await scheduler_.sleepFor(unlockDelay_);
    if (unlockFails_) throw StateError("wrapped key unreadable");
  }

  template <typename T>
  std::shared_ptr<const TaskOutcome<T>> start(QCoro::Task<T> task) {
    // The outcome object collects the result or the exception, so a failing task does not throw
    // into the test. settle then runs what is ready now; a task waiting on a delay stays
    // unfinished until the test advances the clock.
    auto outcome = observe(std::move(task));
    scheduler_.settle();
    return outcome;
  }
  // Folds the states of a task into one text, so a single comparison tells a hanging task, a
  // success and a wrong exception apart. Tests compare with "no failure" before they read the
  // value, which exists only after a success.
  template <typename T>
  static std::string failureText(const std::shared_ptr<const TaskOutcome<T>>& outcome) {
    if (!outcome->done) return "still running";
    if (!outcome->error) return "no failure";
    try {
      // An exception_ptr cannot be inspected directly; throwing it again is how its type and text
      // are reached. Whatever is not a ZelvaneException ends up as "foreign failure".
      std::rethrow_exception(outcome->error);
    } catch (const ZelvaneException& error) {
      return error.text();
    } catch (...) {
      return "foreign failure";
    }
  }
  // Null when the top route is not the code dialog: qobject_cast yields null for a controller of
  // another type. The stage has one route of its own, so a non-empty navigator alone does not mean
  // that a dialog is open.
  ZelvaneOwnerChangeCodeDialogController* dialog() {
    const auto top = stage_.navigator().top();
    return top ? qobject_cast<ZelvaneOwnerChangeCodeDialogController*>(top->controller()) : nullptr;
  }
  // Types the code into the open dialog and lets the submission run.
  void confirmCode(const char* code = "123456") {
    ZelvaneOwnerChangeCodeDialogController* controller = dialog();
    // A failed ASSERT leaves only this helper, not the calling test, which goes on and then
    // reports its own checks as well.
    ASSERT_NE(controller, nullptr);
    // The server's answer to the write must be queued before this helper is called, because the
    // settle below already sends the request.
    controller->confirm(QString::fromLatin1(code));
    scheduler_.settle();
  }
  const std::vector<std::string>& requests() const { return server_->requests(); }
  // The body of the request `index`, decoded.
  Json body(std::size_t index) const { return parseJson(server_->requestBodies().at(index), "request body"); }
  // The exact text as sent, for checks that also cover key order and left-out fields; body() is
  // for checks on single fields. Both share their index with requests(), and at() throws when
  // there was no such request.
  std::string bodyText(std::size_t index) const { return server_->requestBodies().at(index); }

  // Members are built in the order written here: client_ needs scheduler_, server_ comes out of
  // client_, and runtime_ needs stores_. They go in reverse, so changes_ and shell_ are released
  // before the objects that the inputs point to.
  testing::DialogStage stage_;
  VirtualScheduler scheduler_{session_test::at("2029-12-31T12:00:00Z")};
  test::ScriptedApiClient client_{scheduler_};
  std::shared_ptr<test::ScriptedHostedAuthService> server_ = client_.server;
  session_test::SessionStores stores_;
  session_test::SessionRuntimeInstance runtime_{stores_};
  std::shared_ptr<RecordingShellModel> model_ = std::make_shared<RecordingShellModel>();
  ZdsSnackBarMessenger messenger_;
  std::int64_t generation_ = 1;
  // The sessions handed out by the coming calls, one for each call. A beneficiary write may ask
  // more than once, so two entries can describe an account that changes between the start and the
  // token.
  std::deque<std::optional<ZelvaneRuntimeSession>> userActionSessions_;
  int sessionCalls_ = 0;
  int prompts_ = 0;
  std::optional<std::string> promptAnswer_;
  std::function<void()> onPrompt_;
  Duration promptDelay_{0};
  Duration unlockDelay_{0};
  std::vector<std::string> unlocked_;
  bool unlockFails_ = false;
  std::shared_ptr<HomeShellShared> shell_;
  std::shared_ptr<HomeShellOwnerChanges> changes_;
};

// The text that failureText returns for a cancelled write, whether the cause was a sign-out, a
// gone shell or the owner closing the dialog.
const char* const kCancelled = "ZelvaneOwnerChangeCancelledException";

// ---- The e-mail rule

TEST(HomeShellOwnerChangeEmailRule, AsciiLowerCaseTouchesOnlyTheLettersAToZ) {
  EXPECT_EQ(asciiLowerCase("Anna.ROSSI@Example.COM"), "anna.rossi@example.com");
  // The signs sit right at the edges of the two letter ranges: @ comes just before A, [ just after
  // Z, the backquote just before a and { just after z. A range that is off by one, or a bit flip
  // applied to every byte, would change one of them. É consists of bytes outside ASCII and stays.
  EXPECT_EQ(asciiLowerCase("ÉLAN@[]^_`{Z}"), "Élan@[]^_`{z}");
  EXPECT_EQ(asciiLowerCase(""), "");
}

TEST(HomeShellOwnerChangeEmailRule, ADeliveryEmailChangesOnlyBeyondBlanksAndAsciiCase) {
  const std::string other = "77777777-7777-4777-8777-777777777777";
  const std::string unknown = "88888888-8888-4888-8888-888888888888";
  // The first entry has blanks and capitals of its own, so the held side needs the same treatment
  // as the new e-mail. The two entries with É differ only in its case and show that the rule is
  // not symmetric.
  std::vector<Beneficiary> held = {
      anna(" Anna@Example.com "),
      anna(std::nullopt, other),
      anna("élan@example.com", "99999999-9999-4999-8999-999999999999"),
      anna("ÉLAN@example.com", "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"),
      anna("second@example.com"),  // the same id again: the first one counts
  };
  struct Case {
    const char* name;
    std::string id;
    std::string email;
    bool changed;
  };
  const Case cases[] = {
      {"the held e-mail as it is", kBeneficiary, "Anna@Example.com", false},
      {"only the ASCII case differs", kBeneficiary, "ANNA@EXAMPLE.COM", false},
      {"only surrounding blanks differ", kBeneficiary, " \t anna@example.com\n", false},
      {"a no-break space around it", kBeneficiary, "\u00A0anna@example.com\u3000", false},
      {"another address", kBeneficiary, "anna@example.org", true},
      {"a later entry with the same id does not count", kBeneficiary, "second@example.com", true},
      {"an empty e-mail", kBeneficiary, "", false},
      {"a blank e-mail", kBeneficiary, "  \t ", false},
      {"held without an e-mail", other, "anna@example.com", true},
      {"held without an e-mail, none given", other, "", false},
      {"unknown, with an e-mail", unknown, "anna@example.com", true},
      {"unknown, empty", unknown, "", false},
      {"fully lower-cased, it is the held one", "99999999-9999-4999-8999-999999999999", "ÉLAN@EXAMPLE.COM", false},
      {"a non-ASCII case difference from the held one", "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "élan@example.com",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(beneficiaryDeliveryEmailChanged(held, c.id, c.email), c.changed);
  }
}

// ---- The check-in interval

TEST_F(HomeShellOwnerChangesTest, AnIntervalThatNeedsNoCodeReadsThePreferencesBack) {
  server_->answer(200, kNoCode);
  // Answers are used in the order they are queued: the first goes to the code request, this one to
  // the read-back of the preferences.
  server_->answer(200, preferencesAnswer(60));
  auto outcome = start(changes_->updateRemoteHeartbeatFrequency(30));
  ASSERT_EQ(failureText(outcome), "no failure");
  // The request asked for 30 and the result is 60, so the method passes on what the server holds
  // and not its own argument.
  EXPECT_EQ(*outcome->value, 60);
  EXPECT_EQ(requests(), (std::vector<std::string>{kCodes, "GET " + kUserPath + "/preferences"}));
  EXPECT_EQ(bodyText(0), R"({"action":"checkin_interval_change","heartbeat_frequency_days":30})");
  // The one route left is the stage's own.
  EXPECT_EQ(stage_.navigator().routes().size(), 1u);  // no dialog
  EXPECT_TRUE(model_->calls.empty());                 // the heartbeat screen stores it
}

TEST_F(HomeShellOwnerChangesTest, AnIntervalWithACodeUpdatesThePreferencesWithIt) {
  server_->answer(200, kCodeNeeded);
  auto outcome = start(changes_->updateRemoteHeartbeatFrequency(90));
  ASSERT_NE(dialog(), nullptr);
  EXPECT_FALSE(outcome->done);
  // Queued only now because the dialog had to open first. confirmCode sends the update at once, so
  // the answer must be there before it.
  server_->answer(200, preferencesAnswer(90));
  confirmCode();
  ASSERT_EQ(failureText(outcome), "no failure");
  EXPECT_EQ(*outcome->value, 90);
  // With a code, the answer to the PATCH is already the result; no GET follows it as in the case
  // without one.
  EXPECT_EQ(requests(), (std::vector<std::string>{kCodes, "PATCH " + kUserPath + "/preferences"}));
  EXPECT_EQ(bodyText(1), R"({"heartbeat_frequency_days":90,"owner_change_code":)" + kProof + "}");
}

TEST_F(HomeShellOwnerChangesTest, AnIntervalWithoutASessionFailsBeforeAnyRequest) {
  session_test::SessionStores empty;
  session_test::SessionRuntimeInstance none(empty);
  HomeShellInputs in = inputs();
  in.sessionRuntime = none.runtime.get();
  // The inputs are replaced on the existing shell after changes_ was created, so the write has to
  // read them when it runs rather than keep those from its creation.
  shell_->setInputs(in);
  auto outcome = start(changes_->updateRemoteHeartbeatFrequency(30));
  EXPECT_EQ(failureText(outcome), "Bad state: Device session is required before heartbeat preference sync.");
  EXPECT_TRUE(requests().empty());
}

// ---- Beneficiary updates and the delivery e-mail

TEST_F(HomeShellOwnerChangesTest, AnUpdateWhoseEmailDiffersOnlyInCaseOrBlanksNeedsNoCodeAndSendsNoEmail) {
  for (const std::optional<std::string>& email : {std::optional<std::string>(" ANNA@example.COM "),
                                                  std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(email.value_or("<none>"));
    model_->calls.clear();
    // The request list grows over the rounds. Its size before the write is also the index of the
    // next request: 0 in the first round, 1 in the second, 2 in the third.
    const std::size_t before = requests().size();
    // A single answer is enough: an unchanged e-mail skips the code request, and the PATCH is the
    // only call.
    server_->answer(200, beneficiaryAnswer("anna@example.com"));
    auto outcome = start(changes_->updateRemoteBeneficiary(anna(email)));
    ASSERT_EQ(failureText(outcome), "no failure");
    EXPECT_EQ(outcome->value->beneficiaryId, std::optional<std::string>(kBeneficiary));
    ASSERT_EQ(requests().size(), before + 1);
    EXPECT_EQ(requests()[before], "PATCH " + kOne);
    EXPECT_EQ(bodyText(before), R"({"name":"Anna Rossi","allocation_bps":2500,"allocations":[]})");
    EXPECT_EQ(model_->calls, std::vector<std::string>{"noteOwnerVaultChange owner"});
  }
}

TEST_F(HomeShellOwnerChangesTest, AChangedEmailIsSentWhenTheServerNeedsNoCode) {
  server_->answer(200, kNoCode);
  server_->answer(200, beneficiaryAnswer("anna.rossi@example.org"));
  // The blanks are there to show that the e-mail is trimmed before both requests. The code request
  // and the PATCH must name the same address, since the owner's code is given for that one.
  auto outcome = start(changes_->updateRemoteBeneficiary(anna("  anna.rossi@example.org ")));
  ASSERT_EQ(failureText(outcome), "no failure");
  EXPECT_EQ(outcome->value->email, std::optional<std::string>("anna.rossi@example.org"));
  EXPECT_EQ(requests(), (std::vector<std::string>{kCodes, "PATCH " + kOne}));
  EXPECT_EQ(bodyText(0), std::string(R"({"action":"beneficiary_email_change","beneficiary_id":")") + kBeneficiary +
                             R"(","email":"anna.rossi@example.org"})");
  // The e-mail is sent even though no code was needed, and the owner_change_code field is left out
  // instead of being sent empty.
  EXPECT_EQ(bodyText(1),
            R"({"name":"Anna Rossi","email":"anna.rossi@example.org","allocation_bps":2500,"allocations":[]})");
  EXPECT_EQ(model_->calls, std::vector<std::string>{"noteOwnerVaultChange owner"});
}

TEST_F(HomeShellOwnerChangesTest, AChangedEmailWithACodeIsSentWithTheCode) {
  server_->answer(200, kCodeNeeded);
  auto outcome = start(changes_->updateRemoteBeneficiary(anna("anna.rossi@example.org")));
  server_->answer(200, beneficiaryAnswer("anna.rossi@example.org"));
  confirmCode();
  ASSERT_EQ(failureText(outcome), "no failure");
  EXPECT_EQ(requests(), (std::vector<std::string>{kCodes, "PATCH " + kOne}));
  EXPECT_EQ(bodyText(1), R"({"name":"Anna Rossi","email":"anna.rossi@example.org","allocation_bps":2500,)"
                         R"("allocations":[],"owner_change_code":)" +
                             kProof + "}");
  EXPECT_EQ(model_->calls, std::vector<std::string>{"noteOwnerVaultChange owner"});
}

TEST_F(HomeShellOwnerChangesTest, ABeneficiaryUnknownToTheViewModelGoesThroughTheCodeFlow) {
  model_->held.clear();
  server_->answer(200, kNoCode);
  server_->answer(200, beneficiaryAnswer("anna@example.com"));
  auto outcome = start(changes_->updateRemoteBeneficiary(anna("anna@example.com")));
  ASSERT_EQ(failureText(outcome), "no failure");
  EXPECT_EQ(requests(), (std::vector<std::string>{kCodes, "PATCH " + kOne}));
  EXPECT_TRUE(body(1).contains("email"));
}

// ---- Create and delete

TEST_F(HomeShellOwnerChangesTest, ACreationIsNotedAsAnOwnerChangeOnceTheServerCreatedIt) {
  server_->answer(200, kCodeNeeded);
  // No id, since the server assigns it, and blanks around the name and the e-mail to show that
  // both are trimmed before the code request.
  Beneficiary fresh = anna(" anna@example.com ", std::nullopt);
  fresh.name = " Anna Rossi ";
  auto outcome = start(changes_->createRemoteBeneficiary(fresh));
  EXPECT_EQ(bodyText(0), R"({"action":"beneficiary_add","name":"Anna Rossi","email":"anna@example.com"})");
  // The dialog is still open here. Noting the change this early would record a creation that the
  // owner can still cancel.
  EXPECT_TRUE(model_->calls.empty());
  server_->answer(201, beneficiaryAnswer("anna@example.com"));
  confirmCode();
  ASSERT_EQ(failureText(outcome), "no failure");
  EXPECT_EQ(outcome->value->beneficiaryId, std::optional<std::string>(kBeneficiary));
  EXPECT_EQ(requests(), (std::vector<std::string>{kCodes, "POST " + kUserPath + "/beneficiaries"}));
  // Compared as decoded JSON, so unlike in the bodyText checks the order of the keys plays no
  // part.
  EXPECT_EQ(body(1)["owner_change_code"], parseJson(kProof, "proof"));
  EXPECT_EQ(body(1)["email"], "anna@example.com");
  EXPECT_EQ(model_->calls, std::vector<std::string>{"noteOwnerVaultChange owner"});
}

TEST_F(HomeShellOwnerChangesTest, ACreationWithABlankNameOrEmailSendsNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> email;
    const char* text;
  };
  const Case cases[] = {
      {"  ", "anna@example.com", "Invalid argument(s) (name): name must not be empty"},
      {"Anna Rossi", std::nullopt, "Invalid argument(s) (email): email must not be empty"},
      {"Anna Rossi", " ", "Invalid argument(s) (email): email must not be empty"},
  };
  // The trace uses the expected text because two of the cases share a name. No answers are queued,
  // as the arguments are refused before the code request.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Beneficiary fresh = anna(c.email, std::nullopt);
    fresh.name = c.name;
    auto outcome = start(changes_->createRemoteBeneficiary(fresh));
    EXPECT_EQ(failureText(outcome), c.text);
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(model_->calls.empty());
}

TEST_F(HomeShellOwnerChangesTest, ADeletionRemovesTheBeneficiaryThenNotesTheChange) {
  server_->answer(200, kNoCode);
  // A deletion answers 204 with an empty body, so the write must not try to decode a beneficiary
  // from it.
  server_->answer(204, "");
  auto outcome = start(changes_->deleteRemoteBeneficiary(anna("anna@example.com")));
  ASSERT_EQ(failureText(outcome), "no failure");
  EXPECT_EQ(requests(), (std::vector<std::string>{kCodes, "DELETE " + kOne}));
  EXPECT_EQ(bodyText(0), std::string(R"({"action":"beneficiary_remove","beneficiary_id":")") + kBeneficiary + "\"}");
  EXPECT_EQ(bodyText(1), "");
  // The order is part of the check: the beneficiary is gone from the view model by the time the
  // change is noted.
  EXPECT_EQ(model_->calls,
            (std::vector<std::string>{std::string("removeBeneficiary ") + kBeneficiary, "noteOwnerVaultChange owner"}));
}

TEST_F(HomeShellOwnerChangesTest, AServerRefusalPassesOnAndLeavesTheViewModelAlone) {
  server_->answer(200, kNoCode);
  server_->answer(409, std::string(R"({"error":")") + std::string(kBeneficiaryRetainedForReleaseMessage) + "\"}");
  auto outcome = start(changes_->deleteRemoteBeneficiary(anna("anna@example.com")));
  // Both are asserted first because rethrowing an empty exception_ptr is undefined behaviour.
  ASSERT_TRUE(outcome->done);
  ASSERT_TRUE(outcome->error);
  // The type is checked rather than the text: the client has to turn this 409 and its message into
  // the specific exception, and the write has to let it through unchanged.
  EXPECT_THROW(std::rethrow_exception(outcome->error), BeneficiaryRetainedForReleaseException);
  EXPECT_TRUE(model_->calls.empty());
}

// ---- Sign-outs

enum class Write { interval, create, update, remove };

// What the sign-out tests need for each kind of write: the request line expected once the code is
// confirmed, and the status and body with which the server accepts it.
struct WriteCase {
  const char* name;
  Write write;
  std::string writeRequest;
  int status;
  std::string answer;
};

std::vector<WriteCase> writeCases() {
  return {
      {"interval", Write::interval, "PATCH " + kUserPath + "/preferences", 200, preferencesAnswer(15)},
      {"create", Write::create, "POST " + kUserPath + "/beneficiaries", 201, beneficiaryAnswer("anna@example.com")},
      {"update", Write::update, "PATCH " + kOne, 200, beneficiaryAnswer("anna@example.org")},
      {"delete", Write::remove, "DELETE " + kOne, 204, ""},
  };
}

class HomeShellOwnerChangesSignOutTest : public HomeShellOwnerChangesTest {
 protected:
  // Brings the four writes to one outcome type, so a test can loop over them. Each has to reach
  // the code dialog, which decides the arguments below.
  std::shared_ptr<const TaskOutcome<void>> startWrite(Write write) {
    switch (write) {
      case Write::interval:
        return start(dropValue(changes_->updateRemoteHeartbeatFrequency(15)));
      case Write::create:
        return start(dropValue(changes_->createRemoteBeneficiary(anna("anna@example.com", std::nullopt))));
      case Write::update:
        // The address ends in .org while the held one ends in .com. With the held address the
        // update would skip the code flow, no dialog would open and the tests that wait for one
        // would fail.
        return start(dropValue(changes_->updateRemoteBeneficiary(anna("anna@example.org"))));
      case Write::remove:
        break;
    }
    return start(changes_->deleteRemoteBeneficiary(anna("anna@example.com")));
  }
  template <typename T>
  static QCoro::Task<void> dropValue(QCoro::Task<T> task) {
    // The task is taken by value, so it lives in this coroutine until it has finished. Its value
    // is dropped; an exception passes through to the outcome.
    co_await task;
  }
  // The root resolves the session while the owner signs out, or while the shell goes.
  QCoro::Task<std::optional<ZelvaneRuntimeSession>> slowSession(bool signOut) {
    // The delay keeps the write waiting for its session, so the change below falls between its
    // start and the answer. A valid session is still returned, which leaves the sign-out or the
    // gone shell as the only reason to cancel.
    co_await scheduler_.sleepFor(1s);
    if (signOut) {
      generation_ = 2;
    } else {
      shell_->unmount();
    }
    co_return sessionOf(kUserA, stores_.clock.now());
  }
};

TEST_F(HomeShellOwnerChangesSignOutTest, ASignOutDuringTheCodeDialogCancelsWithoutTheWrite) {
  for (const WriteCase& c : writeCases()) {
    SCOPED_TRACE(c.name);
    const std::size_t before = requests().size();
    // The round before left this at 2; without the reset the next write would be cancelled before
    // its dialog opened.
    generation_ = 1;
    server_->answer(200, kCodeNeeded);
    auto outcome = startWrite(c.write);
    ASSERT_NE(dialog(), nullptr);
    generation_ = 2;  // signed out while the owner reads the e-mail
    // The owner enters a code after the sign-out. No answer is queued for a write, because the
    // generation is tested again before one is sent.
    confirmCode();
    EXPECT_EQ(failureText(outcome), kCancelled);
    EXPECT_EQ(requests().size(), before + 1);  // the code start only
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(model_->calls.empty());
  }
}

TEST_F(HomeShellOwnerChangesSignOutTest, ASignOutWhileTheServerWritesCancelsAndLeavesTheViewModelAlone) {
  for (const WriteCase& c : writeCases()) {
    SCOPED_TRACE(c.name);
    generation_ = 1;
    server_->answer(200, kCodeNeeded);
    auto outcome = startWrite(c.write);
    // Queued after the code request was answered, so the five seconds apply to the write itself.
    server_->answer(c.status, c.answer, 5s);
    confirmCode();
    EXPECT_FALSE(outcome->done);
    // The write has reached the server by now. From here on a sign-out can no longer stop it, only
    // keep its result out of the view model.
    EXPECT_EQ(requests().back(), c.writeRequest);
    scheduler_.advanceBy(2s);
    generation_ = 2;
    // Two seconds and three make the five of the delayed answer: the sign-out lies between the
    // request and its answer, and the accepted write still ends as cancelled.
    scheduler_.advanceBy(3s);
    EXPECT_EQ(failureText(outcome), kCancelled);
    EXPECT_TRUE(model_->calls.empty());
  }
}

TEST_F(HomeShellOwnerChangesTest, ASignOutWhileAnUpdateWithoutCodeIsWrittenCancels) {
  server_->answer(200, beneficiaryAnswer("anna@example.com"), 5s);
  // Only the case differs from the held e-mail, so this update goes without the code flow. It
  // shows that the generation is tested after the write on that path as well.
  auto outcome = start(changes_->updateRemoteBeneficiary(anna("Anna@Example.com")));
  EXPECT_EQ(requests(), std::vector<std::string>{"PATCH " + kOne});
  scheduler_.advanceBy(2s);
  generation_ = 2;
  scheduler_.advanceBy(3s);
  EXPECT_EQ(failureText(outcome), kCancelled);
  EXPECT_TRUE(model_->calls.empty());
}

TEST_F(HomeShellOwnerChangesSignOutTest, CancellingTheCodeDialogCancelsTheWrite) {
  for (const WriteCase& c : writeCases()) {
    SCOPED_TRACE(c.name);
    const std::size_t before = requests().size();
    server_->answer(200, kCodeNeeded);
    auto outcome = startWrite(c.write);
    ASSERT_NE(dialog(), nullptr);
    // The generation stays 1 here, so the cancelled dialog alone ends the write, after the code
    // request and before anything else is sent.
    dialog()->cancel();
    scheduler_.settle();
    EXPECT_EQ(failureText(outcome), kCancelled);
    EXPECT_EQ(requests().size(), before + 1);
    EXPECT_TRUE(model_->calls.empty());
  }
}

TEST_F(HomeShellOwnerChangesSignOutTest, ASignOutOrAGoneShellWhileTheSessionIsResolvedCancelsBeforeAnyRequest) {
  for (const bool signOut : {true, false}) {
    for (const WriteCase& c : writeCases()) {
      SCOPED_TRACE(std::string(c.name) + (signOut ? ", signed out" : ", shell gone"));
      generation_ = 1;
      // A new shell for each round, because an unmounted one would stay gone and cancel the next
      // write for the wrong reason.
      shell_ = std::make_shared<HomeShellShared>(inputs());
      changes_ = HomeShellOwnerChanges::create(shell_, [this] { return prompt(); });
      HomeShellInputs in = inputs();
      // Only the beneficiary writes call this function. The interval write does not, so for it the
      // sign-out or the unmount is set before the start, just below.
      in.ensureDeviceBoundSessionForUserAction = [this, signOut] { return slowSession(signOut); };
      shell_->setInputs(in);
      // The runtime restores the interval's session at once: it came first.
      if (c.write == Write::interval && signOut) generation_ = 2;
      if (c.write == Write::interval && !signOut) shell_->unmount();
      auto outcome = startWrite(c.write);
      // Wakes slowSession after its one second. The write then has its session, but must find the
      // changed generation or the gone shell before it sends the code request.
      scheduler_.advanceBy(1s);
      EXPECT_EQ(failureText(outcome), kCancelled);
    }
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(model_->calls.empty());
}

// ---- The failure texts

TEST_F(HomeShellOwnerChangesSignOutTest, BeneficiaryWritesFailWithTheirTexts) {
  struct Case {
    const char* name;
    Write write;
    std::optional<std::string> id;
    // One std::nullopt means no session at the start. With two entries the write starts as user A
    // and finds the second when it asks again for the token. An empty list leaves the default
    // session of A, so only the id can fail.
    std::deque<std::optional<ZelvaneRuntimeSession>> sessions;
    std::string text;
  };
  const UtcInstant now = stores_.clock.now();
  const std::string sessionText = "Bad state: Device session is required before beneficiary sync.";
  const Case cases[] = {
      {"create, no session", Write::create, std::nullopt, {std::nullopt}, sessionText},
      {"update, no session", Write::update, kBeneficiary, {std::nullopt}, sessionText},
      {"delete, no session", Write::remove, kBeneficiary, {std::nullopt}, sessionText},
      {"update, no id",
       Write::update,
       std::nullopt,
       {},
       "Bad state: Beneficiary id is required before beneficiary update."},
      {"update, empty id", Write::update, "", {}, "Bad state: Beneficiary id is required before beneficiary update."},
      {"delete, no id",
       Write::remove,
       std::nullopt,
       {},
       "Bad state: Beneficiary id is required before beneficiary delete."},
      {"delete, empty id", Write::remove, "", {}, "Bad state: Beneficiary id is required before beneficiary delete."},
      {"create, another account at the token",
       Write::create,
       std::nullopt,
       {sessionOf(kUserA, now), sessionOf(kUserB, now)},
       sessionText},
      {"update, another account at the token",
       Write::update,
       kBeneficiary,
       {sessionOf(kUserA, now), sessionOf(kUserB, now)},
       sessionText},
      {"delete, another account at the token",
       Write::remove,
       kBeneficiary,
       {sessionOf(kUserA, now), sessionOf(kUserB, now)},
       sessionText},
      {"delete, no session at the token",
       Write::remove,
       kBeneficiary,
       {sessionOf(kUserA, now), std::nullopt},
       sessionText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning replaces what an earlier case may have left in the queue, so no session carries
    // over into the next one.
    userActionSessions_ = c.sessions;
    std::shared_ptr<const TaskOutcome<void>> outcome;
    // The address differs from the held one, so the update takes the path of a changed e-mail. The
    // create cases have no id, as for a beneficiary yet to be created.
    Beneficiary target = anna("anna@example.org", c.id);
    if (c.write == Write::create) {
      outcome = start(dropValue(changes_->createRemoteBeneficiary(target)));
    } else if (c.write == Write::update) {
      outcome = start(dropValue(changes_->updateRemoteBeneficiary(target)));
    } else {
      outcome = start(changes_->deleteRemoteBeneficiary(target));
    }
    EXPECT_EQ(failureText(outcome), c.text);
  }
  // Checked once after all the cases: even when the account changes between the two session calls,
  // the code request is not sent.
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(model_->calls.empty());
}

// ---- The vault-key unlock

TEST_F(HomeShellOwnerChangesTest, AnUnlockWithoutAPasswordDoesNothing) {
  for (const std::optional<std::string>& answer : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(answer ? "empty" : "none");
    promptAnswer_ = answer;
    // If the password check let either answer through, the unlock would throw and bring up the
    // snack bar, so both checks below would notice it.
    unlockFails_ = true;
    auto outcome = start(changes_->promptAndUnlockVaultKeys());
    ASSERT_EQ(failureText(outcome), "no failure");
    EXPECT_TRUE(unlocked_.empty());
    EXPECT_FALSE(messenger_.showing());
  }
  // One prompt for each answer: a dismissed or empty password is not asked for a second time.
  EXPECT_EQ(prompts_, 2);
}

TEST_F(HomeShellOwnerChangesTest, AnUnlockAfterASignOutDuringThePromptDoesNothing) {
  promptAnswer_ = "correct horse";
  promptDelay_ = 1s;
  // The owner does enter a password, but the sign-out comes before it is handed over. Unlike the
  // writes, the unlock then ends quietly and not with the cancelled exception.
  onPrompt_ = [this] { generation_ = 2; };
  auto outcome = start(changes_->promptAndUnlockVaultKeys());
  scheduler_.advanceBy(1s);
  ASSERT_EQ(failureText(outcome), "no failure");
  EXPECT_TRUE(unlocked_.empty());
}

TEST_F(HomeShellOwnerChangesTest, AFailingUnlockShowsItsSnackBarOnce) {
  struct Case {
    const char* language;
    const char* text;
  };
  for (const Case& c : {Case{"en", "Unlock failed: sign in again if the problem persists"},
                        Case{"it", "Sblocco non riuscito: accedi di nuovo se il problema persiste"}}) {
    SCOPED_TRACE(c.language);
    // Clears the bar and the password of the first language, which would otherwise count in the
    // second round.
    messenger_.clear();
    unlocked_.clear();
    // The text follows the locale in the inputs of the moment, so new inputs are enough to switch
    // it and changes_ stays the same.
    shell_->setInputs(inputs(c.language));
    promptAnswer_ = "correct horse";
    unlockFails_ = true;
    int shown = 0;
    // Counts the change signals that arrive while a bar is showing. The final state alone would
    // not reveal a bar that was shown twice.
    QObject::connect(&messenger_, &ZdsSnackBarMessenger::changed, [&] { shown += messenger_.showing() ? 1 : 0; });
    auto outcome = start(changes_->promptAndUnlockVaultKeys());
    // The lambda refers to the local `shown`, so it must be disconnected before this round ends;
    // otherwise a later signal would write to a variable that is gone.
    QObject::disconnect(&messenger_, &ZdsSnackBarMessenger::changed, nullptr, nullptr);
    ASSERT_EQ(failureText(outcome), "no failure");
    EXPECT_EQ(unlocked_, std::vector<std::string>{"correct horse"});
    EXPECT_TRUE(messenger_.showing());
    EXPECT_EQ(messenger_.message().toStdString(), c.text);
    EXPECT_TRUE(messenger_.actionLabel().isEmpty());
    // Nothing waits behind the bar on show, so together with the count of one below the failure
    // was reported exactly once.
    EXPECT_EQ(messenger_.queued(), 0);
    EXPECT_EQ(shown, 1);
  }
}

TEST_F(HomeShellOwnerChangesTest, AnUnlockThatSucceedsShowsNothing) {
  promptAnswer_ = "correct horse";
  auto outcome = start(changes_->promptAndUnlockVaultKeys());
  ASSERT_EQ(failureText(outcome), "no failure");
  EXPECT_EQ(unlocked_, std::vector<std::string>{"correct horse"});
  EXPECT_FALSE(messenger_.showing());
}

TEST_F(HomeShellOwnerChangesTest, AFailingUnlockWithoutAMessengerOrShellShowsNothing) {
  promptAnswer_ = "correct horse";
  unlockFails_ = true;
  {
    HomeShellInputs in = inputs();
    in.messenger = nullptr;
    shell_->setInputs(in);
    auto outcome = start(changes_->promptAndUnlockVaultKeys());
    ASSERT_EQ(failureText(outcome), "no failure");
    // The unlock was still tried. A missing messenger only drops the message and does not make the
    // failure reach the caller.
    EXPECT_EQ(unlocked_.size(), 1u);
  }
  {
    // Puts the messenger back, so that in this part the gone shell is the only reason for showing
    // nothing.
    shell_->setInputs(inputs());
    unlockDelay_ = 1s;
    auto outcome = start(changes_->promptAndUnlockVaultKeys());
    // Already 2 while the unlock is still running, since the password is recorded before the
    // delay. The unmount below therefore falls in the middle of the unlock.
    EXPECT_EQ(unlocked_.size(), 2u);
    shell_->unmount();  // the shell went while the unlock ran
    // Ends the delay, after which the unlock throws because unlockFails_ is still set. The failure
    // then finds the shell gone and shows nothing.
    scheduler_.advanceBy(1s);
    ASSERT_EQ(failureText(outcome), "no failure");
    EXPECT_FALSE(messenger_.showing());
  }
}

}  // namespace
}  // namespace zelvane
