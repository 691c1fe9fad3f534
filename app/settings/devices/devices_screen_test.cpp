// The devices screen's controller against the fake app server over HTTP on
// 127.0.0.1 (list, rename and revoke are real requests with their proofs),
// the root's view model and a navigator whose dialogs are answered by
// script; the busy flag and a screen that goes while it waits on virtual
// time.
#include "app/settings/devices/devices_screen.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/async/launch_detached.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/bytes.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/key_authority/z7_key_authority_step_up.h"
#include "app/root/zelvane_app_state.h"
#include "app/screen_kit/readable_messages.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "app/settings/devices/devices_screen_rig_fake.h"
#include "tests/support/api_test_harness.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using testing::DevicesDialogScript;

// The ids appear both in the server's records and in the request paths the tests count, so both
// sides use these constants.
constexpr char kPhone[] = "4d3c2b1a-0f9e-4d8c-b7a6-5f4e3d2c1b0a";
constexpr char kTablet[] = "5e4d3c2b-1a0f-4e9d-8c7b-6a5f4e3d2c1b";
// The single password that DevicesRig's password check accepts.
constexpr char kPassword[] = "correct horse";
// Kept as a constant because two tests compare with it: the English screen and the Dutch one must
// show it, the Italian one must not.
constexpr char kExpiredEnglish[] =
    "The email code has expired. Enter the password again: if a code is needed, Zelvane will send a new one.";

// With the fake clock the heartbeats written into the fixture and the ages the screen computes
// from them use the same unmoving time, so "3 h ago" cannot drift while real requests run.
ApiTestHarness::Options withFakeClock() {
  ApiTestHarness::Options options;
  options.fakeClock = true;
  return options;
}

// An instant written as the server writes it, with Qt's own ISO writer.
std::string isoAt(UtcInstant at) {
  // UTC and milliseconds are both needed: a local time would shift the ages by the machine's
  // offset.
  return QDateTime::fromMSecsSinceEpoch(at.millisecondsSinceEpoch(), Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

// Makes one scripted answer. Given to the server's enqueueAnswer, it replaces the server's own
// answer for one request; later requests see the server's state again, which the retry tests rely
// on.
LoopbackHttpResponse jsonAnswer(int status, const std::string& body) {
  return LoopbackHttpResponse{status, {{"Content-Type", "application/json"}}, bytesOf(body)};
}

// Joins the fake server, the app state, a navigator without a view and scripted dialogs around one
// devices screen. Tests steer it through session and sessionFails, then read the counters, the
// notices and the server's request records. The service callbacks capture this, so the rig must
// outlive the screen and must not be moved.
struct DevicesRig {
  DevicesRig() {
    // The constructor body runs after all members are built, so the harness, its clock and the
    // stage can be used here.
    const UtcInstant now = h.clock->now();
    const std::string user = h.userId();
    // The server's order: the phone, this installation, a revoked tablet
    // (without a client type).
    h.server.state().devices[user] = {
        parseJson(R"({"device_id":")" + std::string(kPhone) + R"(","user_id":")" + user +
                      R"(","label":"Phone","public_key":"pk1","key_generation":1,"client_install_id":null,)"
                      R"("client_type":"android","active":true,"last_heartbeat_at":")" +
                      isoAt(now - Duration(3h)) + R"("})",
                  "fixture"),
        parseJson(R"({"device_id":")" + h.deviceId() + R"(","user_id":")" + user +
                      R"(","label":"This PC","public_key":"pk2","key_generation":2,"client_install_id":null,)"
                      R"("client_type":"desktop","active":true,"last_heartbeat_at":null})",
                  "fixture"),
        parseJson(R"({"device_id":")" + std::string(kTablet) + R"(","user_id":")" + user +
                      R"(","label":"Old tablet","public_key":"pk3","active":false,"last_heartbeat_at":")" +
                      isoAt(now - Duration(40 * 24h)) + R"("})",
                  "fixture"),
    };
    // Carries the harness's own token and device id: the requests are accepted by the server, and
    // the second record of the fixture counts as the current device.
    session.emplace(user, h.sessionId(), h.deviceId(), h.deviceGeneration(), "zelvane-api", h.token,
                    now + Duration(900s), now + Duration(900s));
    stage.mountWithoutView();
  }

  // Builds the screen's services anew for each call. The server's calls are real requests through
  // the harness's client, while session, password check, pairing page and notices are replaced by
  // callbacks that record what the screen asked.
  DevicesScreenServices services(const char* language) {
    DevicesScreenServices s;
    s.viewModel = std::make_shared<DevicesAppStateModel<ZelvaneAppState>>(state);
    // The session is read when asked, not when the services are built, so a test can reset or
    // replace it between two actions of the same screen.
    s.ensureBootstrapped = [this]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
      // Counted before the possible throw, so a failed ask counts too.
      ++sessionAsks;
      if (sessionFails) throw StateError("The session store is locked.");
      co_return std::optional<ZelvaneRuntimeSession>(session);  // a copy: QCoro moves a member out
    };
    bindDevicesScreenServer(s, h.client);
    s.verifyVaultPassword = [this](ZelvaneRuntimeSession given, std::string password,
                                   ZelvaneEmailCodeReason reason) -> QCoro::Task<bool> {
      // Recorded before the outcome is decided; checks that end in an exception are therefore in
      // the list as well.
      passwordChecks.push_back({given.sessionToken(), password, reason});
      // Two texts stand for failures: "expired" for a lapsed e-mail code and "broken" for a check
      // that could not be made. Any other wrong text simply returns false.
      if (password == "expired") throw Z7EmailChallengeExpiredException();
      if (password == "broken") throw StateError("The Key Authority is unreachable.");
      co_return password == kPassword;
    };
    // While the pairing page is shown the new device completes its pairing:
    // the server lists it, this installation's view model does not yet.
    s.openPairing = [this]() -> QCoro::Task<void> {
      ++pairingOpened;
      // Changes the server's records and nothing else, so the new device can reach the screen only
      // through another list request.
      h.server.state().devices[h.userId()].push_back(
          parseJson(R"({"device_id":"0e000000-0000-4000-8000-0000000000aa","user_id":")" + h.userId() +
                        R"(","label":"New laptop","public_key":"pk4","key_generation":1,"client_install_id":null,)"
                        R"("client_type":"desktop","active":true,"last_heartbeat_at":null})",
                    "fixture"));
      co_return;
    };
    s.showNotice = [this](const QString& text) { notices.push_back(text.toStdString()); };
    s.locale = ZelvaneLocale(QString::fromLatin1(language));
    // A plain pointer to the clock the harness owns, the same one the fixture's heartbeats were
    // computed from.
    s.clock = h.clock.get();
    return s;
  }

  // Pushes the screen as the navigator's page (its dialogs go on the same navigator).
  DevicesScreen& open(const char* language = "en") {
    // Launched without waiting for its end, since the test goes on to work with the open page. The
    // next line takes the controller from the navigator's top route, so the page must have been
    // pushed by the time this returns.
    launchDetached(openDevicesScreen(stage.navigator(), services(language)), "devices screen");
    screen = qobject_cast<DevicesScreen*>(stage.navigator().top()->controller());
    EXPECT_NE(screen, nullptr);
    return *screen;
  }
  // The usual start for tests of actions. It leaves exactly one GET of the list in the server's
  // records, the baseline for the later checks of "no second load" (1) and "loaded again" (2).
  DevicesScreen& openLoaded(const char* language = "en") {
    DevicesScreen& opened = open(language);
    runToCompletion(opened.loadDevices());
    EXPECT_EQ(opened.loadState(), DevicesLoadState::ready);
    return opened;
  }

  std::string devicesPath() const { return h.userPath() + "/devices"; }
  std::string devicePath(const char* id) const { return devicesPath() + "/" + id; }
  // Counts requests since the rig was built. Method and path must both be equal, so a rename of
  // one device is not counted as a request to the list.
  int requestsTo(const std::string& method, const std::string& path) const {
    int count = 0;
    for (const FakeAppServerRecord& record : h.server.records()) {
      if (record.request.method == method && record.request.path() == path) ++count;
    }
    return count;
  }
  // Looks in the app state's view model, not in the screen's rows, and returns a copy taken at the
  // time of the call; ask again after an action.
  std::optional<AuthorizedDevice> device(const std::string& id) const {
    for (const AuthorizedDevice& d : state.authorizedDevices()) {
      if (d.id == id) return d;
    }
    return std::nullopt;
  }

  // One call of the password check, with the token of the session it was made for.
  struct PasswordCheck {
    std::string sessionToken;
    std::string password;
    ZelvaneEmailCodeReason reason;
  };

  // Declared first because the app state below takes its clock. Members are destroyed in reverse
  // order, so the harness also outlives the state, the stage and the dialogs.
  ApiTestHarness h{withFakeClock()};
  ZelvaneAppState state{*h.clock};
  testing::DialogStage stage;
  // Must follow stage, whose navigator it watches for dialogs.
  DevicesDialogScript dialogs{stage.navigator()};
  // Empty means that nobody is signed in; this is a different case from sessionFails, where asking
  // throws.
  std::optional<ZelvaneRuntimeSession> session;
  bool sessionFails = false;
  // Tests take this number after the load and compare it later, to show that an action ended
  // before it asked for a session.
  int sessionAsks = 0;
  int pairingOpened = 0;
  std::vector<PasswordCheck> passwordChecks;
  std::vector<std::string> notices;
  // Set by open() and null until then.
  DevicesScreen* screen = nullptr;
};

// Reads one column of the rows in display order. Values become text through QVariant, so a boolean
// reads "true" or "false", and a key missing from a row gives an empty string instead of an error.
std::vector<std::string> rowValues(const DevicesScreen& screen, const char* key) {
  std::vector<std::string> values;
  for (const QVariant& row : screen.rows()) values.push_back(row.toMap().value(key).toString().toStdString());
  return values;
}

TEST(DevicesScreenTest, LoadsTheServersListWithTheCurrentDeviceFirst) {
  DevicesRig rig;
  DevicesScreen& screen = rig.open();
  // The screen opens in the loading state, with the title free of a count and adding disabled
  // until a list has arrived.
  EXPECT_EQ(screen.loadState(), DevicesLoadState::loading);
  EXPECT_EQ(screen.stateText().toStdString(), "Synchronizing authorized devices\u2026");
  EXPECT_EQ(screen.summaryTitle().toStdString(), "Authorized devices");
  EXPECT_FALSE(screen.addEnabled());

  runToCompletion(screen.loadDevices());
  EXPECT_EQ(screen.loadState(), DevicesLoadState::ready);
  EXPECT_TRUE(rig.h.lastProofVerified());
  EXPECT_EQ(rig.requestsTo("GET", rig.devicesPath()), 1);

  const std::vector<AuthorizedDevice> devices = rig.state.authorizedDevices();
  ASSERT_EQ(devices.size(), 3u);
  // The server lists the phone first; the current device has been moved in front of it.
  EXPECT_EQ(devices[0].id, rig.h.deviceId());
  EXPECT_TRUE(devices[0].isCurrent);
  EXPECT_EQ(devices[0].role, AuthorizedDeviceRole::primary);
  EXPECT_EQ(devices[1].id, kPhone);
  EXPECT_EQ(devices[1].role, AuthorizedDeviceRole::secondary);
  EXPECT_EQ(devices[2].status, AuthorizedDeviceStatus::revoked);

  EXPECT_EQ(rowValues(screen, "name"), (std::vector<std::string>{"This PC", "Phone", "Old tablet"}));
  // The three subtitles cover three sources: the current device has no heartbeat and still reads
  // "Now", the phone's is 3 h old, and the tablet, sent without a client type, counts as a PWA
  // browser last seen 40 * 24 h ago.
  EXPECT_EQ(rowValues(screen, "subtitle"),
            (std::vector<std::string>{"Desktop · Now", "Android · 3 h ago", "PWA Browser · 40 d ago"}));
  EXPECT_EQ(rowValues(screen, "glyph"), (std::vector<std::string>{"laptop", "phone", "globe"}));
  EXPECT_EQ(rowValues(screen, "pillLabel"), (std::vector<std::string>{"This device", "Secondary", "Revoked"}));
  // The current device and the already revoked one offer no revocation, which leaves the phone.
  EXPECT_EQ(rowValues(screen, "canRevoke"), (std::vector<std::string>{"false", "true", "false"}));
  // Three records, one of them revoked, give 2.
  EXPECT_EQ(screen.summaryTitle().toStdString(), "Authorized devices · 2");
  EXPECT_EQ(screen.stateText().toStdString(),
            "Each device has its own access, valid only on that device. A revoked device loses that access.");
  EXPECT_TRUE(screen.addEnabled());
  EXPECT_TRUE(screen.showsCompleteAccess());
  EXPECT_EQ(screen.completeAccessLabel().toStdString(), "Complete device access");
  EXPECT_FALSE(screen.showsRetry());
}

TEST(DevicesScreenTest, LoadFailuresLeaveTheListAndOfferRetry) {
  struct Case {
    const char* name;
    // Runs before the screen opens, so the cause is in place for the first load.
    std::function<void(DevicesRig&)> arrange;
    DevicesLoadState state;
    const char* text;
    // Zero where the load ends at the session and the server is not reached.
    int listRequests;
  };
  // A missing session is reported as offline with its own text. A session that throws, a server
  // failure and a list that cannot be parsed all end in the same error state and text.
  const std::vector<Case> cases = {
      {"no session", [](DevicesRig& rig) { rig.session.reset(); }, DevicesLoadState::offline,
       "No authenticated session is available. Devices cannot be loaded.", 0},
      {"the session fails", [](DevicesRig& rig) { rig.sessionFails = true; }, DevicesLoadState::error,
       "Unable to load devices.", 0},
      {"the server fails",
       [](DevicesRig& rig) {
         rig.h.server.enqueueAnswer("GET", rig.devicesPath(), jsonAnswer(500, R"({"error":"internal"})"));
       },
       DevicesLoadState::error, "Unable to load devices.", 1},
      {"a malformed record",
       [](DevicesRig& rig) {
         // A successful status with a record that lacks required fields: the load must fail as a
         // whole rather than show a partly read list.
         rig.h.server.enqueueAnswer("GET", rig.devicesPath(), jsonAnswer(200, R"([{"device_id":"x"}])"));
       },
       DevicesLoadState::error, "Unable to load devices.", 1},
  };
  for (const Case& c : cases) {
    // Each case gets its own rig, so scripted answers and request counts do not carry over.
    DevicesRig rig;
    c.arrange(rig);
    DevicesScreen& screen = rig.open();
    runToCompletion(screen.loadDevices());
    EXPECT_EQ(screen.loadState(), c.state) << c.name;
    EXPECT_EQ(screen.stateText().toStdString(), c.text) << c.name;
    EXPECT_TRUE(screen.showsRetry()) << c.name;
    EXPECT_FALSE(screen.addEnabled()) << c.name;
    EXPECT_FALSE(screen.showsCompleteAccess()) << c.name;
    EXPECT_EQ(screen.summaryTitle().toStdString(), "Authorized devices") << c.name;
    EXPECT_EQ(rig.requestsTo("GET", rig.devicesPath()), c.listRequests) << c.name;
    // The view model keeps what it had (the seed device).
    ASSERT_EQ(rig.state.authorizedDevices().size(), 1u) << c.name;

    // Retry once the cause is gone.
    rig.session.emplace(rig.h.userId(), rig.h.sessionId(), rig.h.deviceId(), rig.h.deviceGeneration(), "zelvane-api",
                        rig.h.token, rig.h.clock->now() + Duration(900s), rig.h.clock->now() + Duration(900s));
    // The session and this flag are restored in every case, though only two cases changed them.
    // The scripted server answers were used up by the first load, so the retry reads the real
    // records.
    rig.sessionFails = false;
    runToCompletion(screen.loadDevices());
    EXPECT_EQ(screen.loadState(), DevicesLoadState::ready) << c.name;
    EXPECT_EQ(rig.state.authorizedDevices().size(), 3u) << c.name;
  }
}

// A refused live session ends it as this device's revocation only when the
// token it was refused for is still the session's; a token rotated while
// the list was asked is no revocation, and the list is asked again.
// A refused live session goes to the root to settle only while the token the
// list was asked with is still the session's, at most once per read; the list
// is asked again when the root issued a new session.
TEST(DevicesScreenTest, ARefusedSessionIsSettledOnlyWhileItsTokenIsStillTheSessions) {
  // The error code matters as well as the status: the last case below is also a 401, but for a
  // refused proof, and it must end the read without a second session ask or a settlement.
  const LoopbackHttpResponse refused = jsonAnswer(401, R"({"error":"invalid_session"})");
  struct Case {
    const char* name;
    // Scripted answers before the server's own (which refuses an older
    // token by itself).
    std::vector<LoopbackHttpResponse> answers;
    std::vector<bool> stale;  // each session ask: an older token than the server's
    bool resumes;             // the root's settlement issues a new session
    int settlements;
    DevicesLoadState state;
  };
  // The length of stale is the exact number of session asks. A refusal costs one more ask to
  // compare tokens, and each new attempt asks again: with a settlement that resumes, ask 1 lists
  // and is refused, ask 2 finds the same token, the root settles, ask 3 lists. No case lists more
  // than twice, so a second refusal ends in error even when the token has changed again.
  const std::vector<Case> cases = {
      {"refused, the same token after, nothing settles it",
       {refused},
       {false, false},
       false,
       1,
       DevicesLoadState::error},
      {"refused, the same token after, a new session issued, then listed",
       {refused},
       {false, false, false},
       true,
       1,
       DevicesLoadState::ready},
      {"issued anew and refused again: not settled twice",
       {refused, refused},
       {false, false, false, false},
       true,
       1,
       DevicesLoadState::error},
      {"refused, rotated meanwhile, then listed", {}, {true, false, false}, false, 0, DevicesLoadState::ready},
      {"refused again after the rotation", {refused}, {true, false, false, false}, false, 1, DevicesLoadState::error},
      {"rotated at each refusal", {}, {true, true, true, false}, false, 0, DevicesLoadState::error},
      {"a server failure", {jsonAnswer(500, R"({"error":"internal"})")}, {false}, false, 0, DevicesLoadState::error},
      {"a refused proof",
       {jsonAnswer(401, R"({"error":"invalid_request_proof"})")},
       {false},
       false,
       0,
       DevicesLoadState::error},
  };
  for (const Case& c : cases) {
    DevicesRig rig;
    for (const LoopbackHttpResponse& answer : c.answers) rig.h.server.enqueueAnswer("GET", rig.devicesPath(), answer);
    DevicesScreenServices services = rig.services("en");
    std::size_t asks = 0;
    // Replaces the rig's session callback, so that each ask can return either the server's token
    // or an older one.
    services.ensureBootstrapped = [&rig, &c, &asks]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
      // Asks beyond the end of the list get the current token instead of reading past it; the
      // count still grows, and the last check of the loop then reports the surplus.
      const bool stale = asks < c.stale.size() && c.stale[asks];
      // Raised before the token is built, so older tokens end in 1, 2, 3 and differ from one
      // another. With equal ones, "rotated at each refusal" would look like an unchanged token and
      // call for a settlement.
      ++asks;
      const UtcInstant expires = rig.h.clock->now() + Duration(900s);
      co_return std::optional<ZelvaneRuntimeSession>(
          std::in_place, rig.h.userId(), rig.h.sessionId(), rig.h.deviceId(), rig.h.deviceGeneration(), "zelvane-api",
          stale ? std::string("z1.older.token") + std::to_string(asks) : rig.h.token, expires, expires);
    };
    int settlements = 0;
    const bool resumes = c.resumes;
    // Stands in for the root: it counts the settlements and answers whether a new session was
    // issued. It does not change the token itself; the asks above decide that.
    services.settleRefusedSession = [&settlements, resumes]() -> QCoro::Task<bool> {
      ++settlements;
      co_return resumes;
    };
    // Calls the read directly, without opening a screen, so the asks and settlements counted are
    // those of one read.
    const DevicesServerRead read = runToCompletion(readServerDevices(services, [] { return true; }));
    EXPECT_EQ(settlements, c.settlements) << c.name;
    EXPECT_EQ(read.state, c.state) << c.name;
    EXPECT_EQ(asks, c.stale.size()) << c.name;
  }
}

TEST(DevicesScreenTest, RenameSendsTheTextAsEnteredAndShowsTheLabelTheServerReturns) {
  DevicesRig rig;
  DevicesScreen& screen = rig.openLoaded();
  // The server answers with its own form of the label.
  rig.h.server.enqueueAnswer(
      "PATCH", rig.devicePath(kPhone),
      jsonAnswer(200, R"({"device_id":")" + std::string(kPhone) + R"(","user_id":")" + rig.h.userId() +
                          R"(","label":"Work phone","public_key":"pk1","client_type":"android","active":true})"));
  // Answers are queued before the action starts, because the dialog is answered while renameDevice
  // runs.
  rig.dialogs.answer(DevicesDialogScript::type("  work phone  "));
  runToCompletion(screen.renameDevice(kPhone));

  ASSERT_EQ(rig.dialogs.shown().size(), 1u);
  const testing::ShownDevicesDialog& dialog = rig.dialogs.shown()[0];
  EXPECT_EQ(dialog.kind, DevicesDialogKind::rename);
  EXPECT_EQ(dialog.title.toStdString(), "Rename device");
  EXPECT_EQ(dialog.fieldLabel.toStdString(), "Visible name");
  // The field starts with the device's present name.
  EXPECT_EQ(dialog.fieldText.toStdString(), "Phone");
  EXPECT_EQ(dialog.fieldKey.toStdString(), "device-rename-field");
  EXPECT_EQ(dialog.confirmLabel.toStdString(), "Save");
  EXPECT_EQ(dialog.cancelLabel.toStdString(), "Cancel");

  EXPECT_EQ(rig.requestsTo("PATCH", rig.devicePath(kPhone)), 1);
  const LoopbackHttpRequest& sent = rig.h.lastRequest();
  // The spaces are sent as typed: the blank test decides whether to send, but the text itself is
  // not trimmed.
  EXPECT_EQ(std::string(sent.body.begin(), sent.body.end()), R"({"label":"  work phone  "})");
  EXPECT_TRUE(rig.h.lastProofVerified());
  // The name shown is the one from the server's answer, "Work phone", and not the typed "  work
  // phone  ".
  EXPECT_EQ(rig.device(kPhone)->name, "Work phone");
  EXPECT_EQ(rowValues(screen, "name")[1], "Work phone");
  EXPECT_TRUE(rig.notices.empty());
  EXPECT_FALSE(screen.busy());
  // Applied locally: no second load.
  EXPECT_EQ(rig.requestsTo("GET", rig.devicesPath()), 1);
}

TEST(DevicesScreenTest, RenameDoesNothingForABlankTextOrCancel) {
  // The three ways to give no name: nothing typed, only white space, and the dialog cancelled.
  for (const DevicesDialogScript::Answer& answer :
       {DevicesDialogScript::type(""), DevicesDialogScript::type(" \t "), DevicesDialogScript::cancel()}) {
    DevicesRig rig;
    DevicesScreen& screen = rig.openLoaded();
    // Comparing with this shows that the rename stops right after the dialog, before a session is
    // asked for.
    const int asksAfterLoad = rig.sessionAsks;
    rig.dialogs.answer(answer);
    runToCompletion(screen.renameDevice(kPhone));
    EXPECT_EQ(rig.dialogs.shown().size(), 1u);
    EXPECT_EQ(rig.sessionAsks, asksAfterLoad);
    EXPECT_EQ(rig.requestsTo("PATCH", rig.devicePath(kPhone)), 0);
    EXPECT_EQ(rig.device(kPhone)->name, "Phone");
    EXPECT_TRUE(rig.notices.empty());
  }
}

// The server accepts the rename but returns a blank label, which the view model does not take. The
// screen then reads the list again instead of keeping a name that may differ from the server's,
// and reports no failure to the user.
TEST(DevicesScreenTest, RenameLoadsAgainWhenTheViewModelCannotApplyTheReturnedLabel) {
  DevicesRig rig;
  DevicesScreen& screen = rig.openLoaded();
  rig.h.server.enqueueAnswer(
      "PATCH", rig.devicePath(kPhone),
      jsonAnswer(200, R"({"device_id":")" + std::string(kPhone) + R"(","user_id":")" + rig.h.userId() +
                          R"(","label":"  ","public_key":"pk1","active":true})"));
  rig.dialogs.answer(DevicesDialogScript::type("Phone 2"));
  runToCompletion(screen.renameDevice(kPhone));
  EXPECT_EQ(rig.requestsTo("GET", rig.devicesPath()), 2);
  EXPECT_EQ(screen.loadState(), DevicesLoadState::ready);
  EXPECT_TRUE(rig.notices.empty());
}

TEST(DevicesScreenTest, AFailedActionShowsDeviceActionFailedAndKeepsTheList) {
  DevicesRig rig;
  DevicesScreen& screen = rig.openLoaded();
  rig.h.server.enqueueAnswer("PATCH", rig.devicePath(kPhone), jsonAnswer(500, R"({"error":"internal"})"));
  rig.dialogs.answer(DevicesDialogScript::type("Work phone"));
  runToCompletion(screen.renameDevice(kPhone));
  EXPECT_EQ(rig.notices, (std::vector<std::string>{"Device action failed."}));
  EXPECT_EQ(rig.device(kPhone)->name, "Phone");
  EXPECT_FALSE(screen.busy());

  rig.h.server.enqueueAnswer("DELETE", rig.devicePath(kPhone), jsonAnswer(500, R"({"error":"internal"})"));
  // Two answers in the order the dialogs appear: the password first, then the confirmation.
  rig.dialogs.answer({DevicesDialogScript::type(kPassword), DevicesDialogScript::confirm()});
  runToCompletion(screen.confirmRevokeDevice(kPhone));
  EXPECT_EQ(rig.requestsTo("DELETE", rig.devicePath(kPhone)), 1);
  EXPECT_EQ(rig.notices, (std::vector<std::string>{"Device action failed.", "Device action failed."}));
  // The device is marked as revoked only after the server has accepted it; a failed request leaves
  // it active, and the list is not loaded again.
  EXPECT_EQ(rig.device(kPhone)->status, AuthorizedDeviceStatus::active);
  EXPECT_FALSE(screen.busy());
  EXPECT_EQ(rig.requestsTo("GET", rig.devicesPath()), 1);
}

TEST(DevicesScreenTest, ActionsWithoutASessionShowTheNoticeAndSendNothing) {
  for (bool throws : {false, true}) {
    DevicesRig rig;
    DevicesScreen& screen = rig.openLoaded();
    // Removed after the load, so the list is ready and the actions get as far as asking for a
    // session.
    rig.session.reset();
    // Both ways to have no session, an empty answer and an exception, lead to the same notice.
    rig.sessionFails = throws;
    // One answer is enough for two actions: a rename asks for the text before the session, a
    // revocation asks for the session before the password.
    rig.dialogs.answer(DevicesDialogScript::type("Work phone"));
    runToCompletion(screen.renameDevice(kPhone));
    runToCompletion(screen.confirmRevokeDevice(kPhone));
    const std::string required = "An authenticated session is required to change devices.";
    EXPECT_EQ(rig.notices, (std::vector<std::string>{required, required}));
    // Only the rename dialog showed: the password is not asked without a session.
    EXPECT_EQ(rig.dialogs.shown().size(), 1u);
    EXPECT_TRUE(rig.passwordChecks.empty());
    EXPECT_EQ(rig.requestsTo("PATCH", rig.devicePath(kPhone)), 0);
    EXPECT_EQ(rig.requestsTo("DELETE", rig.devicePath(kPhone)), 0);
    EXPECT_FALSE(screen.busy());
  }
}

TEST(DevicesScreenTest, RevocationWaitsForTheVaultPasswordThenTheConfirmation) {
  DevicesRig rig;
  DevicesScreen& screen = rig.openLoaded();
  // Five password answers and one confirmation. The password dialog comes back after each refusal
  // until the right one is given, and the confirmation is not shown before that.
  rig.dialogs.answer({DevicesDialogScript::type(""), DevicesDialogScript::type("wrong"),
                      DevicesDialogScript::type("expired"), DevicesDialogScript::type("broken"),
                      DevicesDialogScript::type(kPassword), DevicesDialogScript::confirm()});
  runToCompletion(screen.confirmRevokeDevice(kPhone));

  const std::vector<testing::ShownDevicesDialog>& shown = rig.dialogs.shown();
  ASSERT_EQ(shown.size(), 6u);
  // Entry i is the error shown in dialog i, caused by answer i - 1: the first dialog has none, the
  // second reports the empty answer. The "broken" check, which throws, reads the same as a wrong
  // password; the expired code has a text of its own.
  const std::vector<std::string> errors = {"", "Zelvane password is required.", "Zelvane password is not valid.",
                                           kExpiredEnglish, "Zelvane password is not valid."};
  for (std::size_t i = 0; i < errors.size(); ++i) {
    EXPECT_EQ(shown[i].kind, DevicesDialogKind::password) << i;
    EXPECT_EQ(shown[i].title.toStdString(), "Zelvane password") << i;
    EXPECT_EQ(shown[i].body.toStdString(), "Confirm Zelvane device revocation") << i;
    EXPECT_EQ(shown[i].fieldLabel.toStdString(), "Zelvane password") << i;
    EXPECT_EQ(shown[i].fieldKey.toStdString(), "device-revoke-password-fallback-field") << i;
    EXPECT_EQ(shown[i].confirmLabel.toStdString(), "Verify password") << i;
    EXPECT_EQ(shown[i].errorText.toStdString(), errors[i]) << i;
  }
  EXPECT_EQ(shown[5].kind, DevicesDialogKind::revoke);
  EXPECT_EQ(shown[5].title.toStdString(), "Revoke device");
  EXPECT_EQ(shown[5].body.toStdString(), "Revoking Phone invalidates its sessions and requires a new pairing.");
  EXPECT_EQ(shown[5].confirmLabel.toStdString(), "Revoke");
  EXPECT_EQ(shown[5].cancelLabel.toStdString(), "Cancel");

  // The empty answer is never checked; every other one is, for this session
  // and the e-mail code reason of a revocation.
  ASSERT_EQ(rig.passwordChecks.size(), 4u);
  for (const DevicesRig::PasswordCheck& check : rig.passwordChecks) {
    EXPECT_EQ(check.sessionToken, rig.h.token);
    EXPECT_EQ(check.reason, ZelvaneEmailCodeReason::revokeDevice);
  }
  EXPECT_EQ(rig.passwordChecks.back().password, kPassword);

  EXPECT_EQ(rig.requestsTo("DELETE", rig.devicePath(kPhone)), 1);
  EXPECT_TRUE(rig.h.lastProofVerified());
  EXPECT_EQ(rig.device(kPhone)->status, AuthorizedDeviceStatus::revoked);
  EXPECT_EQ(rig.notices, (std::vector<std::string>{"Phone revoked."}));
  // The phone was one of two active devices, so the count falls from 2 to 1 without another list
  // request.
  EXPECT_EQ(screen.summaryTitle().toStdString(), "Authorized devices · 1");
  EXPECT_EQ(rowValues(screen, "pillLabel")[1], "Revoked");
  EXPECT_FALSE(screen.busy());
  EXPECT_EQ(rig.requestsTo("GET", rig.devicesPath()), 1);
}

TEST(DevicesScreenTest, CancelAtEitherDialogSendsNothing) {
  // Each case gives the number of dialogs and of password checks expected, which shows where the
  // flow stopped.
  struct Case {
    const char* name;
    std::vector<DevicesDialogScript::Answer> answers;
    std::size_t dialogs;
    std::size_t checks;
  };
  const std::vector<Case> cases = {
      {"cancel at the password", {DevicesDialogScript::cancel()}, 1, 0},
      {"cancel after a refusal", {DevicesDialogScript::type("wrong"), DevicesDialogScript::cancel()}, 2, 1},
      {"cancel at the confirmation", {DevicesDialogScript::type(kPassword), DevicesDialogScript::cancel()}, 2, 1},
  };
  for (const Case& c : cases) {
    DevicesRig rig;
    DevicesScreen& screen = rig.openLoaded();
    // Queued one by one here; the script keeps them in order.
    for (const auto& answer : c.answers) rig.dialogs.answer(answer);
    runToCompletion(screen.confirmRevokeDevice(kPhone));
    EXPECT_EQ(rig.dialogs.shown().size(), c.dialogs) << c.name;
    EXPECT_EQ(rig.passwordChecks.size(), c.checks) << c.name;
    EXPECT_EQ(rig.requestsTo("DELETE", rig.devicePath(kPhone)), 0) << c.name;
    EXPECT_EQ(rig.device(kPhone)->status, AuthorizedDeviceStatus::active) << c.name;
    EXPECT_TRUE(rig.notices.empty()) << c.name;
  }
}

// The rule is enforced by the action itself and not just by the row's canRevoke, so a call with
// the current, a revoked or an unknown id ends before any dialog or session ask.
TEST(DevicesScreenTest, TheCurrentAndRevokedDevicesCannotBeRevoked) {
  DevicesRig rig;
  DevicesScreen& screen = rig.openLoaded();
  const int asksAfterLoad = rig.sessionAsks;
  runToCompletion(screen.confirmRevokeDevice(rig.h.deviceId()));
  runToCompletion(screen.confirmRevokeDevice(kTablet));
  runToCompletion(screen.confirmRevokeDevice("unknown-device"));
  EXPECT_TRUE(rig.dialogs.shown().empty());
  EXPECT_EQ(rig.sessionAsks, asksAfterLoad);
  // The one recorded request is the list loaded at the start.
  EXPECT_EQ(rig.h.server.records().size(), 1u);
}

TEST(DevicesScreenTest, RevocationLoadsAgainWhenTheViewModelRefusesIt) {
  DevicesRig rig;
  DevicesScreen& screen = rig.openLoaded();
  // The phone is revoked in the view model meanwhile (another screen's work).
  rig.dialogs.answer({DevicesDialogScript::type(kPassword), [&rig](DevicesDialogController& dialog) {
                        // Done while the confirmation is open, so the request still goes out and
                        // the server accepts it, but the view model then has nothing left to
                        // revoke. The notice still appears, and a second list request brings both
                        // sides together.
                        rig.state.revokeAuthorizedDevice(kPhone);
                        dialog.confirm();
                      }});
  runToCompletion(screen.confirmRevokeDevice(kPhone));
  EXPECT_EQ(rig.requestsTo("DELETE", rig.devicePath(kPhone)), 1);
  EXPECT_EQ(rig.notices, (std::vector<std::string>{"Phone revoked."}));
  EXPECT_EQ(rig.requestsTo("GET", rig.devicesPath()), 2);
}

TEST(DevicesScreenTest, DutchReadsTheItalianTextsAndThePairingCopysEnglish) {
  DevicesRig rig;
  DevicesScreen& screen = rig.openLoaded("nl");
  EXPECT_EQ(screen.summaryTitle().toStdString(), "Dispositivi autorizzati · 2");
  EXPECT_EQ(rowValues(screen, "subtitle"),
            (std::vector<std::string>{"Desktop · Ora", "Android · 3 h fa", "PWA Browser · 40 g fa"}));
  EXPECT_EQ(rowValues(screen, "pillLabel"), (std::vector<std::string>{"Questo dispositivo", "Secondario", "Revocato"}));
  rig.dialogs.answer({DevicesDialogScript::type("expired"), DevicesDialogScript::cancel()});
  // An expired code followed by a cancel gives two dialogs: the first shows the Italian labels,
  // the second the error text.
  runToCompletion(screen.confirmRevokeDevice(kPhone));
  ASSERT_EQ(rig.dialogs.shown().size(), 2u);
  EXPECT_EQ(rig.dialogs.shown()[0].title.toStdString(), "Password Zelvane");
  EXPECT_EQ(rig.dialogs.shown()[0].cancelLabel.toStdString(), "Annulla");
  // Two copies are at work on one screen: for "nl" the devices texts fall back to Italian, while
  // this message falls back to English.
  EXPECT_EQ(rig.dialogs.shown()[1].errorText.toStdString(), kExpiredEnglish);

  // The same steps in Italian as a comparison: the title is equal, but here the error message is
  // not the English one.
  DevicesRig italian;
  DevicesScreen& italianScreen = italian.openLoaded("it");
  EXPECT_EQ(italianScreen.summaryTitle(), screen.summaryTitle());
  italian.dialogs.answer({DevicesDialogScript::type("expired"), DevicesDialogScript::cancel()});
  runToCompletion(italianScreen.confirmRevokeDevice(kPhone));
  ASSERT_EQ(italian.dialogs.shown().size(), 2u);
  EXPECT_NE(italian.dialogs.shown()[1].errorText.toStdString(), kExpiredEnglish);
}

TEST(DevicesScreenTest, ShownAgainAfterThePairingPageTheScreenListsTheServersDevices) {
  DevicesRig rig;
  DevicesScreen& screen = rig.open();
  // Called while the screen is still loading; it returns without opening the page.
  runToCompletion(screen.openPairing());
  EXPECT_EQ(rig.pairingOpened, 0);  // not before the list is ready

  runToCompletion(screen.loadDevices());
  EXPECT_EQ(screen.summaryTitle().toStdString(), "Authorized devices · 2");
  runToCompletion(screen.openPairing());
  EXPECT_EQ(rig.pairingOpened, 1);
  EXPECT_EQ(screen.loadState(), DevicesLoadState::ready);
  // The rig adds the device to the end of the server's list, and the mapping keeps that order
  // after the current device.
  EXPECT_EQ(rowValues(screen, "name").back(), "New laptop");
  EXPECT_EQ(screen.summaryTitle().toStdString(), "Authorized devices · 3");
  // One request from the explicit load and one made by the screen when the pairing page is done.
  // The count above is 3 because four records include the revoked tablet.
  EXPECT_EQ(rig.requestsTo("GET", rig.devicesPath()), 2);
}

TEST(DevicesScreenNoticeTest, ANoticeIsASnackBarWithACloseIconFor60Seconds) {
  // Milliseconds, captured by reference in the messenger's clock, so adding to it moves the
  // messenger's time.
  qint64 now = 0;
  ZdsSnackBarMessenger messenger;
  messenger.setClock([&now] { return now; });
  DevicesScreenServices services;
  // Sets showNotice to go through this messenger; messenger must outlive the services that use it.
  bindDevicesScreenMessenger(services, messenger);
  services.showNotice(QStringLiteral("Phone revoked."));
  EXPECT_TRUE(messenger.showing());
  EXPECT_EQ(messenger.message().toStdString(), "Phone revoked.");
  EXPECT_TRUE(messenger.actionLabel().isEmpty());
  ASSERT_NE(ReadableMessageQueue::find(&messenger), nullptr);
  EXPECT_TRUE(ReadableMessageQueue::find(&messenger)->showCloseIcon());
  // The two sides of the limit: still shown at 59999 ms, gone at 60000 ms. The test calls check()
  // itself after each step, so it does not wait on a real timer.
  now += 59999;
  messenger.check();
  EXPECT_TRUE(messenger.showing());
  now += 1;
  messenger.check();
  EXPECT_FALSE(messenger.showing());
}

// ---- On virtual time, with the server's calls scripted.

struct VirtualDevicesRig {
  VirtualDevicesRig() {
    stage.mountWithoutView();
    const UtcInstant now = scheduler.clock().now();
    session.emplace(kApiTestUserId, kApiTestSessionId, kApiTestDeviceId, 2, "zelvane-api", "z1.token.sig",
                    now + Duration(900s), now + Duration(900s));
  }

  DevicesScreen& open() {
    DevicesScreenServices s;
    s.viewModel = std::make_shared<DevicesAppStateModel<ZelvaneAppState>>(state);
    s.ensureBootstrapped = [this]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
      // Read when the ask begins, and the session itself is copied only after the wait.
      co_await scheduler.sleepFor(sessionWait);
      co_return std::optional<ZelvaneRuntimeSession>(session);  // a copy: QCoro moves a member out
    };
    s.listDevices = [this](std::string, std::string) -> QCoro::Task<std::vector<ZelvaneDevice>> {
      // Counted at the start of the call, so a list that is still under way already counts.
      ++lists;
      co_await scheduler.sleepFor(Duration(1s));
      // The phone is the whole list and is not the session's device, so it is the first entry of
      // the view model after a load.
      ZelvaneDevice phone;
      phone.deviceId = kPhone;
      phone.label = "Phone";
      phone.clientType = "android";
      phone.active = true;
      co_return std::vector<ZelvaneDevice>{phone};
    };
    s.renameDevice = [this](std::string deviceId, std::string label, std::string,
                            std::string) -> QCoro::Task<ZelvaneDevice> {
      co_await scheduler.sleepFor(Duration(5s));
      ZelvaneDevice renamed;
      renamed.deviceId = deviceId;
      // Echoes the label it was given; any change of name in the view model therefore comes from
      // this answer being applied.
      renamed.label = label;
      renamed.active = true;
      co_return renamed;
    };
    s.showNotice = [this](const QString& text) { notices.push_back(text.toStdString()); };
    s.locale = ZelvaneLocale(QStringLiteral("en"));
    s.clock = &scheduler.clock();
    launchDetached(openDevicesScreen(stage.navigator(), std::move(s)), "devices screen");
    // Kept by the rig so that a test can close exactly this page later; sharing ownership keeps
    // the route object alive after its removal.
    route = stage.navigator().top();
    return *qobject_cast<DevicesScreen*>(route->controller());
  }
  // Delivers the posted events and zero timers (the scripted dialog answers).
  void pump() {
    // Several rounds, because handling one event can resume a coroutine that posts the next. The
    // number is fixed, so the loop ends even if events keep coming; virtual time is moved by the
    // tests with advanceBy.
    for (int i = 0; i < 4; ++i) {
      scheduler.settle();
      QCoreApplication::processEvents();
    }
  }

  // Declared first: the state takes its clock, and it must outlive the coroutines that sleep on
  // it.
  VirtualScheduler scheduler;
  ZelvaneAppState state{scheduler.clock()};
  testing::DialogStage stage;
  DevicesDialogScript dialogs{stage.navigator()};
  std::optional<ZelvaneRuntimeSession> session;
  Duration sessionWait = Duration(2s);
  int lists = 0;
  std::vector<std::string> notices;
  std::shared_ptr<NavigatorRoute> route;
};

TEST(DevicesScreenVirtualTimeTest, BusyCoversOneRenameAndDisablesAddAndCompleteAccess) {
  VirtualDevicesRig rig;
  DevicesScreen& screen = rig.open();
  auto loaded = observe(screen.loadDevices());
  // Exactly the 2 s of the session plus the 1 s of the list.
  rig.scheduler.advanceBy(Duration(3s));
  ASSERT_TRUE(loaded->done);
  ASSERT_TRUE(screen.addEnabled());

  rig.dialogs.answer(DevicesDialogScript::type("Work phone"));
  auto renamed = observe(screen.renameDevice(kPhone));
  // Delivers the dialog's answer. Without it the rename would still be waiting for the text when
  // the time moves on, and the steps below would be off.
  rig.pump();
  // The session arrives at this point and the 5 s server call begins.
  rig.scheduler.advanceBy(Duration(2s));  // the session
  EXPECT_TRUE(screen.busy());
  EXPECT_FALSE(screen.addEnabled());
  EXPECT_FALSE(screen.showsCompleteAccess());
  // A second action while busy does nothing.
  auto second = observe(screen.renameDevice(kPhone));
  rig.pump();
  // It is finished at once, with no virtual time passing, and has opened no dialog of its own.
  EXPECT_TRUE(second->done);
  EXPECT_EQ(rig.dialogs.shown().size(), 1u);

  // Four of the call's five seconds: still busy. The last second below ends the rename and clears
  // the flag together.
  rig.scheduler.advanceBy(Duration(4s));
  EXPECT_FALSE(renamed->done);
  EXPECT_TRUE(screen.busy());
  rig.scheduler.advanceBy(Duration(1s));
  EXPECT_TRUE(renamed->done);
  EXPECT_FALSE(screen.busy());
  EXPECT_TRUE(screen.addEnabled());
  EXPECT_EQ(rig.state.authorizedDevices()[0].name, "Work phone");
}

TEST(DevicesScreenVirtualTimeTest, AScreenClosedDuringAWaitStopsSilently) {
  // Closed while the session is awaited: nothing is fetched.
  {
    VirtualDevicesRig rig;
    DevicesScreen& screen = rig.open();
    auto loaded = observe(screen.loadDevices());
    // One of the session's two seconds, so the page is removed in the middle of that wait.
    rig.scheduler.advanceBy(Duration(1s));
    rig.stage.navigator().removeRoute(*rig.route);
    // Long enough for every pending wait to end after the page has gone; the coroutine must finish
    // and not hang, as loaded->done checks.
    rig.scheduler.advanceBy(Duration(5s));
    rig.pump();
    EXPECT_TRUE(loaded->done);
    EXPECT_EQ(rig.lists, 0);
    EXPECT_EQ(rig.state.authorizedDevices().size(), 1u);  // the seed device only
  }
  // Closed while the list is fetched: the view model keeps what it had.
  {
    VirtualDevicesRig rig;
    DevicesScreen& screen = rig.open();
    auto loaded = observe(screen.loadDevices());
    // The list call runs from 2 s to 3 s, so 2.5 s lies inside it: it has been made but has not
    // answered.
    rig.scheduler.advanceBy(Duration(2s) + Duration(500ms));
    EXPECT_EQ(rig.lists, 1);
    rig.stage.navigator().removeRoute(*rig.route);
    rig.scheduler.advanceBy(Duration(5s));
    rig.pump();
    EXPECT_TRUE(loaded->done);
    // The fetched phone would be here if the late answer had been applied; the seed device's id
    // shows that it was dropped.
    EXPECT_EQ(rig.state.authorizedDevices()[0].id, "current-device");
  }
  // Closed during a rename: the notice is not shown and the view model is not renamed.
  {
    VirtualDevicesRig rig;
    DevicesScreen& screen = rig.open();
    auto loaded = observe(screen.loadDevices());
    rig.scheduler.advanceBy(Duration(3s));
    rig.dialogs.answer(DevicesDialogScript::type("Work phone"));
    auto renamed = observe(screen.renameDevice(kPhone));
    rig.pump();
    // The session took two of these seconds, so the page closes one second into the five-second
    // rename call. The call itself still completes; its result is not used.
    rig.scheduler.advanceBy(Duration(3s));
    rig.stage.navigator().removeRoute(*rig.route);
    rig.scheduler.advanceBy(Duration(10s));
    rig.pump();
    EXPECT_TRUE(renamed->done);
    EXPECT_EQ(rig.state.authorizedDevices()[0].name, "Phone");
    EXPECT_TRUE(rig.notices.empty());
  }
}

}  // namespace
}  // namespace zelvane
