// Google sign-in against a fake Google (authorization and token endpoints) and the fake
// account server, both real HTTP on loopback. The fake Google plays the browser: it answers the
// authorization URL with the redirect that the system would hand to the running app.
#include <gtest/gtest.h>

#include <memory>

#include "Brevanto/account/AccountCenter.h"
#include "Brevanto/account/GoogleSignIn.h"
#include "Brevanto/account/SignInModel.h"
#include "DriveCore/account/AccountRefusal.h"
#include "DriveCore/platform/CancellationToken.h"
#include "DriveCore/platform/HttpClient.h"
#include "DriveCore/platform/HttpError.h"
#include "DriveCore/platform/ManualClock.h"
#include "signin/MemoryPreferences.h"
#include "support/FakeAccountServer.h"
#include "support/FakeGoogleServer.h"
#include "support/TestSecretStore.h"

namespace brevanto {
namespace {

using drive::AccountRefusal;
using Outcome = GoogleSignIn::Outcome;

// Runs the browser sign-in from its start to a stored session. Starting a sign-in hands an
// authorization URL to a callback that records it in `opened`; the fake Google's consent() turns
// that URL into a redirect, and handleCallback() exchanges its code and signs in at the account
// server. Each ending arrives as an Outcome, which describe() turns into text that the tests
// compare. Time moves only through the manual clock, so a timeout needs an advance followed by
// checkTimeout(). The last tests put SignInModel on top and check the steps and messages it shows.
const char kClientID[] = "1234-abcd.apps.googleusercontent.com";
// The scheme is the client ID with its dot-separated parts reversed:
// 1234-abcd.apps.googleusercontent.com becomes com.googleusercontent.apps.1234-abcd.
const char kRedirect[] = "com.googleusercontent.apps.1234-abcd:/oauth2redirect";
const char kNotConfirmed[] = "That sign-in could not be confirmed. Try again.";

// What ended a sign-in: "signed in", "cancelled", a refusal's message, or another error's
// type.
std::string describe(const Outcome& outcome) {
  if (outcome.signedIn) return "signed in";
  try {
    // An outcome without `signedIn` must carry an exception, since rethrowing a null exception_ptr
    // is undefined. Handlers are tried in order, so std::exception comes last; placed first, it
    // would also take those of the other types that derive from it.
    std::rethrow_exception(outcome.failure);
  } catch (const drive::CancelledError&) {
    return "cancelled";
  } catch (const AccountRefusal& refusal) {
    return refusal.message();
  } catch (const drive::HttpError&) {
    return "HttpError";
  } catch (const std::exception& error) {
    return error.what();
  }
}

// The query items of a URL, in order, still encoded.
std::vector<std::pair<std::string, std::string>> queryItems(const std::string& url) {
  std::vector<std::pair<std::string, std::string>> items;
  std::string query = url.substr(url.find('?') + 1);
  std::size_t start = 0;
  // With "a=1&b=2" (7 characters) the first item ends at 3 and the next starts at 4. No further
  // '&' is found, so std::min puts the end at 7, and start becomes 8, which ends the loop.
  while (start <= query.size()) {
    const auto end = std::min(query.find('&', start), query.size());
    const std::string item = query.substr(start, end - start);
    items.emplace_back(item.substr(0, item.find('=')), item.substr(item.find('=') + 1));
    start = end + 1;
  }
  return items;
}

class GoogleSignInTest : public ::testing::Test {
 protected:
  GoogleSignInTest() {
    center = std::make_unique<AccountCenter>(
        secrets, preferences,
        drive::AccountClient(account.site(), drive::AccountClient::deviceHash("HW"), "laptop",
                             drive::AccountClient::transportOver(http)));
    // The blank and the tab around the client ID are there on purpose: the tests that use `google`
    // also show that it is trimmed.
    google = make(std::string(" ") + kClientID + "\t", googleServer.tokenEndpoint());
  }

  std::unique_ptr<GoogleSignIn> make(const std::string& clientID, const std::string& tokenURL) {
    GoogleSignIn::Settings settings;
    settings.clientID = clientID;
    settings.authorizationEndpoint = googleServer.authorizationEndpoint();
    settings.tokenEndpoint = tokenURL;
    // The timeout tests count on this value: a wait is still open at 299 seconds and ends at 300.
    settings.timeout = std::chrono::seconds(300);
    // The opener only records the URL. No browser starts, and a test takes opened.back() to answer
    // the newest sign-in.
    return std::make_unique<GoogleSignIn>(
        *center, settings, [this](const std::string& url) { opened.push_back(url); },
        drive::AccountClient::transportOver(http), clock);
  }

  // Starts a sign-in whose outcomes are recorded in `outcomes`.
  void start(GoogleSignIn& signIn, std::vector<std::string>& outcomes) {
    // The callback keeps a reference to `outcomes`, so that vector has to live until the sign-in
    // has ended.
    signIn.start([&outcomes](const Outcome& outcome) { outcomes.push_back(describe(outcome)); });
  }

  // Members are destroyed in reverse order: `google` goes before the `center` it refers to, and
  // both go before `http` and the fake servers. Keep the servers first when adding members.
  testing_support::FakeAccountServer account;
  testing_support::FakeGoogleServer googleServer{kClientID, kRedirect,
                                                 testing_support::FakeAccountServer::googleIdToken};
  std::shared_ptr<drive::HttpClient> http = std::make_shared<drive::HttpClient>();
  std::shared_ptr<drive::ManualClock> clock = std::make_shared<drive::ManualClock>();
  testing_support::TestSecretStore secrets;
  MemoryPreferences preferences;
  std::unique_ptr<AccountCenter> center;
  std::unique_ptr<GoogleSignIn> google;
  std::vector<std::string> opened;
  std::vector<std::string> outcomes;
};

TEST_F(GoogleSignInTest, SignsInThroughTheBrowserWithPkce) {
  start(*google, outcomes);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(google->waiting());
  EXPECT_TRUE(outcomes.empty());

  const auto items = queryItems(opened[0]);
  // The count is checked with ASSERT because the lines below index into `items`.
  ASSERT_EQ(items.size(), 8u);
  const std::vector<std::string> names = {"client_id", "redirect_uri",   "response_type",
                                          "scope",     "code_challenge", "code_challenge_method",
                                          "state",     "prompt"};
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(items[i].first, names[i]);
  EXPECT_EQ(items[0].second, kClientID);  // trimmed
  // queryItems() does not decode, so the blanks between the scopes still read %20.
  EXPECT_EQ(items[3].second, "openid%20email%20profile");
  // A SHA-256 digest has 32 bytes, or 256 bits. At 6 bits a character, base64url without padding
  // needs 43 characters.
  EXPECT_EQ(items[4].second.size(), 43u);
  // The state is 22 characters long, the length that randomURLText(16) gives.
  EXPECT_EQ(items[6].second.size(), 22u);
  EXPECT_EQ(items[7].second, "select_account");

  // The fake Google checks the verifier against the challenge: a token is only issued when
  // the verifier of this very sign-in was sent with the code.
  const std::string callback = googleServer.consent(opened[0]);
  // The exchange and the account server's sign-in are both over when handleCallback() returns, so
  // the outcome can be read on the next line.
  EXPECT_TRUE(google->handleCallback(callback));
  EXPECT_EQ(outcomes, std::vector<std::string>{"signed in"});
  EXPECT_FALSE(google->waiting());
  EXPECT_EQ(googleServer.tokensIssued(), 1);

  const auto tokenRequest = googleServer.requests().back();
  // The verifier travels only now, in the body of the token request; the authorization URL carried
  // just the challenge derived from it.
  EXPECT_NE(tokenRequest.body.find("code_verifier="), std::string::npos);
  EXPECT_EQ(tokenRequest.body.find("code_challenge"), std::string::npos);
  EXPECT_TRUE(center->isSignedIn());
  EXPECT_EQ(center->way(), AccountCenter::Way::google);
  EXPECT_EQ(preferences.values.at("AccountWay"), "google");
  EXPECT_EQ(secrets.items().count("account-session"), 1u);
  // Google's own tokens are not kept.
  EXPECT_EQ(secrets.items().size(), 1u);

  // The same answer once more (a second hand-over) finds nothing waiting.
  EXPECT_TRUE(google->handleCallback(callback));
  EXPECT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(googleServer.tokenRequests(), 1);
}

TEST_F(GoogleSignInTest, AnswersThatCannotBeTrustedAreRefused) {
  // `answer` turns the genuine redirect into the one that is delivered, and `tokenRequested` says
  // whether the sign-in gets as far as the token endpoint before it is refused.
  struct Case {
    const char* name;
    std::function<std::string(const std::string& callback)> answer;
    bool tokenRequested;
  };
  // Replaces the first occurrence. `from` has to be in the text: otherwise find() gives npos and
  // replace() throws std::out_of_range.
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  // The altered answers keep the state of the sign-in. That is why they end it with a refusal; a
  // callback without the right state would be dropped and the wait would go on.
  const Case cases[] = {
      {"no code", [&](const std::string& c) { return c.substr(0, c.find("&code=")); }, false},
      {"code without value",
       [&](const std::string& c) { return c.substr(0, c.find("&code=")) + "&code"; }, false},
      // Google answers 400 with an error object and no ID token.
      {"code Google does not know",
       [&](const std::string& c) { return replaced(c, "code=4", "code=5"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outcomes.clear();
    // Forgets the requests of the case before, so that the search for "/token" below sees only
    // this one's.
    googleServer.clearRequests();
    start(*google, outcomes);
    const std::string callback = c.answer(googleServer.consent(opened.back()));
    // True means that the URL was meant for this sign-in's scheme, not that the answer was
    // accepted; the outcome tells that.
    EXPECT_TRUE(google->handleCallback(callback));
    EXPECT_EQ(outcomes, std::vector<std::string>{kNotConfirmed});
    bool tokenRequested = false;
    for (const auto& request : googleServer.requests())
      tokenRequested = tokenRequested || request.path == "/token";
    EXPECT_EQ(tokenRequested, c.tokenRequested);
  }
  EXPECT_FALSE(center->hasToken());
  EXPECT_TRUE(secrets.items().empty());
  // The account server heard nothing at all, so each refusal came before an identity was passed
  // on.
  EXPECT_TRUE(account.requests().empty());
}

// Any page or program can open the callback URL: what lacks this sign-in's state is dropped,
// and Google's own answer still completes the wait.
TEST_F(GoogleSignInTest, ForgedCallbacksNeitherEndTheWaitNorStandInForTheAnswer) {
  // Swaps the value of the state and keeps the rest: "?state=abc&code=4" with "x" becomes
  // "?state=x&code=4". The 6 skips "state=". Another item has to follow the state, because
  // substr() throws when no '&' is found.
  const auto withState = [](const std::string& callback, const std::string& state) {
    const auto at = callback.find("state=") + 6;
    return callback.substr(0, at) + state + callback.substr(callback.find('&', at));
  };
  const auto stateOf = [](const std::string& callback) {
    const auto at = callback.find("state=") + 6;
    return callback.substr(at, callback.find('&', at) - at);
  };
  start(*google, outcomes);
  const std::string genuine = googleServer.consent(opened.back());
  const std::string scheme = std::string(kRedirect).substr(0, std::string(kRedirect).find(':'));
  // In order: a wrong state, the right value under another name, a wrong state with the right one
  // added behind it, and a refusal with a wrong state or none. The third shows that a second state
  // item does not make up for a wrong first one.
  const std::vector<std::string> forged = {
      withState(genuine, "forged"),
      genuine.substr(0, genuine.find("state=")) +
          "other=" + genuine.substr(genuine.find("state=") + 6),
      withState(genuine, "forged") + "&state=" + stateOf(genuine),
      scheme + ":/oauth2redirect?error=access_denied&state=forged",
      scheme + ":/oauth2redirect?error=access_denied",
  };
  for (const std::string& callback : forged) {
    EXPECT_TRUE(google->handleCallback(callback)) << callback;
    // A dropped callback is still reported as handled, but the wait stays open and no outcome is
    // delivered.
    EXPECT_TRUE(google->waiting()) << callback;
  }
  EXPECT_TRUE(outcomes.empty());
  EXPECT_EQ(googleServer.tokenRequests(), 0);

  EXPECT_TRUE(google->handleCallback(genuine));
  EXPECT_EQ(outcomes, std::vector<std::string>{"signed in"});
  EXPECT_TRUE(center->isSignedIn());

  // Forgeries do not hold the wait open past its time either.
  outcomes.clear();
  start(*google, outcomes);
  // The dropped callback does not restart the time limit: 300 seconds after the start the wait is
  // over.
  EXPECT_TRUE(google->handleCallback(withState(googleServer.consent(opened.back()), "x")));
  clock->advance(std::chrono::seconds(300));
  google->checkTimeout();
  EXPECT_EQ(outcomes, std::vector<std::string>{"cancelled"});
}

TEST_F(GoogleSignInTest, RefusedConsentAndMissingIdTokenAreRefused) {
  // Here the refusal comes back with the state of this sign-in, so unlike the forged access_denied
  // callbacks above it ends the wait. No code came with it, so nothing is exchanged.
  googleServer.refuseConsent();
  start(*google, outcomes);
  EXPECT_TRUE(google->handleCallback(googleServer.consent(opened.back())));
  EXPECT_EQ(outcomes, std::vector<std::string>{kNotConfirmed});
  EXPECT_EQ(googleServer.tokenRequests(), 0);

  // A Google that answers the exchange with an access token but no ID token.
  testing_support::FakeGoogleServer lacking(kClientID, kRedirect, "unused");
  lacking.omitIdToken();
  // Its own connections, closed before the fake stops.
  auto lackingHttp = std::make_shared<drive::HttpClient>();
  GoogleSignIn::Settings settings;
  settings.clientID = kClientID;
  settings.authorizationEndpoint = lacking.authorizationEndpoint();
  settings.tokenEndpoint = lacking.tokenEndpoint();
  GoogleSignIn signIn(
      *center, settings, [this](const std::string& url) { opened.push_back(url); },
      drive::AccountClient::transportOver(lackingHttp), clock);
  outcomes.clear();
  start(signIn, outcomes);
  EXPECT_TRUE(signIn.handleCallback(lacking.consent(opened.back())));
  // The exchange itself went through, which leaves the missing ID token as the reason for the
  // refusal.
  EXPECT_EQ(lacking.tokensIssued(), 1);
  EXPECT_EQ(outcomes, std::vector<std::string>{kNotConfirmed});
  EXPECT_FALSE(center->hasToken());
  EXPECT_TRUE(account.requests().empty());
}

// A token endpoint that answers more than Google ever does: too long, or nested too deep. The
// ID token in it is not taken.
TEST_F(GoogleSignInTest, TokenAnswersTooLongOrNestedTooDeepAreRefused) {
  // The object is left open after the ID token, so that each answer below can add a member and
  // close it.
  const std::string token =
      std::string(R"({"id_token":")") + testing_support::FakeAccountServer::googleIdToken + "\"";
  // Both answers are well-formed JSON with the ID token that the account server accepts, so only
  // size and depth can get them refused. 300 << 10 is 307200 characters of filler; the 40 arrays
  // inside the object make 41 levels.
  const std::vector<std::string> answers = {
      token + R"(,"x":")" + std::string(300 << 10, 'x') + "\"}",
      token + R"(,"x":)" + std::string(40, '[') + std::string(40, ']') + "}",
  };
  for (const std::string& answer : answers) {
    outcomes.clear();
    start(*google, outcomes);
    const std::string callback = googleServer.consent(opened.back());
    // Queued after the consent, so that the token request is the one that receives this answer.
    googleServer.queue({200, {}, answer});
    EXPECT_TRUE(google->handleCallback(callback));
    EXPECT_EQ(outcomes, std::vector<std::string>{kNotConfirmed});
  }
  EXPECT_FALSE(center->hasToken());
  EXPECT_TRUE(account.requests().empty());
}

TEST_F(GoogleSignInTest, CancelTimeOutAndReplacementEndTheWait) {
  start(*google, outcomes);
  google->cancel();
  EXPECT_EQ(outcomes, std::vector<std::string>{"cancelled"});
  EXPECT_FALSE(google->waiting());
  // The browser answers after all: nothing waits for it, nothing is exchanged.
  EXPECT_TRUE(google->handleCallback(googleServer.consent(opened.back())));
  EXPECT_EQ(googleServer.tokenRequests(), 0);

  outcomes.clear();
  start(*google, outcomes);
  // 299 seconds leave the wait open, and one more makes exactly 300: reaching the limit is enough,
  // it need not be passed.
  clock->advance(std::chrono::seconds(299));
  google->checkTimeout();
  EXPECT_TRUE(google->waiting());
  clock->advance(std::chrono::seconds(1));
  google->checkTimeout();
  EXPECT_EQ(outcomes, std::vector<std::string>{"cancelled"});
  EXPECT_FALSE(google->waiting());

  // A second sign-in replaces the first, which ends as cancelled at once; the answer meant
  // for the first cannot complete the second, which waits on for its own.
  std::vector<std::string> first, second;
  start(*google, first);
  // Taken before the second start, while opened.back() is still the URL of the first sign-in.
  const std::string firstCallback = googleServer.consent(opened.back());
  start(*google, second);
  EXPECT_EQ(first, std::vector<std::string>{"cancelled"});
  EXPECT_TRUE(second.empty());
  EXPECT_TRUE(google->waiting());
  // This answer carries the state of the first sign-in, so it is dropped like a forged one and its
  // code is never exchanged.
  EXPECT_TRUE(google->handleCallback(firstCallback));
  EXPECT_TRUE(second.empty());
  EXPECT_TRUE(google->waiting());
  EXPECT_EQ(googleServer.tokenRequests(), 0);
  EXPECT_EQ(first.size(), 1u);
  EXPECT_FALSE(center->hasToken());
  // Ends the second wait while `second` still exists, since the callback writes into that local
  // vector.
  google->cancel();
}

TEST_F(GoogleSignInTest, ClientIdSchemeAndRandomTexts) {
  // The ID is trimmed, split at the dots and reversed, and empty parts are left out: ".aa..bb.cc."
  // gives aa, bb, cc and so "cc.bb.aa". An ID without dots stays as it is.
  const std::pair<const char*, const char*> schemes[] = {
      {" aa.bb.cc\t", "cc.bb.aa"},
      {".aa..bb.cc.", "cc.bb.aa"},
      {"single", "single"},
  };
  for (const auto& [clientID, scheme] : schemes) {
    auto signIn = make(clientID, googleServer.tokenEndpoint());
    EXPECT_EQ(signIn->callbackScheme(), scheme);
    EXPECT_EQ(signIn->redirectURI(), std::string(scheme) + ":/oauth2redirect");
  }
  EXPECT_FALSE(google->handleCallback("dodadoruder://keep?path=/x"));
  // One extra letter makes it another scheme: the whole scheme has to match, not just its
  // beginning.
  EXPECT_FALSE(google->handleCallback("com.googleusercontent.apps.1234-abcdX:/oauth2redirect"));

  // RFC 7636, appendix B.
  EXPECT_EQ(GoogleSignIn::codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The count is in bytes, the result in characters of 6 bits: 48 bytes give 64 characters, and 16
  // bytes give 22, with no '=' padding.
  for (std::size_t count : {48u, 16u}) {
    const std::string text = GoogleSignIn::randomURLText(count);
    EXPECT_EQ(text.size(), count == 48 ? 64u : 22u);
    EXPECT_EQ(
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    // Two calls must not give the same text; a repeat by chance is out of the question even at 16
    // bytes.
    EXPECT_NE(text, GoogleSignIn::randomURLText(count));
  }
}

TEST_F(GoogleSignInTest, FailuresBeforeTheWaitEndTheSignInAtOnce) {
  // Only blanks are left to trim, so the client ID is empty and the sign-in ends before a URL is
  // opened.
  auto blank = make(" \t ", googleServer.tokenEndpoint());
  EXPECT_EQ(blank->clientID(), "");
  start(*blank, outcomes);
  EXPECT_EQ(outcomes, std::vector<std::string>{"Sign in with Google is not available yet."});
  EXPECT_TRUE(opened.empty());

  outcomes.clear();
  auto plain = make(kClientID, "http://example.com/token");  // the code would travel in clear
  start(*plain, outcomes);
  // Only the number of outcomes is checked, so the wording of this failure is free to change. The
  // fakes' own endpoints are plain HTTP too, but on loopback, and those are accepted.
  EXPECT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(opened.empty());

  outcomes.clear();
  GoogleSignIn::Settings settings;
  settings.clientID = kClientID;
  settings.authorizationEndpoint = googleServer.authorizationEndpoint();
  settings.tokenEndpoint = googleServer.tokenEndpoint();
  // The opener's exception does not escape from start(): it becomes the outcome, and no wait is
  // left behind.
  GoogleSignIn noBrowser(
      *center, settings, [](const std::string&) { throw std::runtime_error("no browser"); },
      drive::AccountClient::transportOver(http), clock);
  start(noBrowser, outcomes);
  EXPECT_EQ(outcomes, std::vector<std::string>{"no browser"});
  EXPECT_FALSE(noBrowser.waiting());
}

// The sign-in pages with the Google button: the outcomes of the browser's answer as steps and
// problem lines.
TEST_F(GoogleSignInTest, TheSignInModelFollowsEveryOutcome) {
  using Step = SignInModel::Step;
  using Browser = std::function<void(GoogleSignIn&, testing_support::FakeGoogleServer&)>;
  // A Browser stands for what the user does once the page is open. It runs only while the sign-in
  // is waiting.
  const Browser answers = [this](GoogleSignIn& signIn, testing_support::FakeGoogleServer& g) {
    signIn.handleCallback(g.consent(opened.back()));
  };
  // A forged answer first, then Google's: the forgery is dropped.
  const Browser forges = [this](GoogleSignIn& signIn, testing_support::FakeGoogleServer& g) {
    const std::string callback = g.consent(opened.back());
    const auto at = callback.find("state=") + 6;
    signIn.handleCallback(callback.substr(0, at) + "forged" +
                          callback.substr(callback.find('&', at)));
    EXPECT_TRUE(signIn.waiting());
    signIn.handleCallback(callback);
  };
  const Browser cancels = [](GoogleSignIn& signIn, testing_support::FakeGoogleServer&) {
    signIn.cancel();
  };
  // For the case without a client ID, which is over before there is anything to answer.
  const Browser nothing = [](GoogleSignIn&, testing_support::FakeGoogleServer&) {};
  // `idToken` is what this case's Google issues; `step`, `problem` and `typedName` are what the
  // model must show at the end.
  struct Case {
    const char* name;
    const char* clientID;
    const char* idToken;
    bool tokenEndpointDown;
    const char* account;  // the account server's account, JSON; null: a new account
    Browser browser;
    Step step;
    std::optional<std::string> problem;
    const char* typedName;
  };
  const char* named = R"({"id":"account-1","email":"ann@example.com","name":"Ann","quotaBytes":1,)"
                      R"("createdAt":1700000000000,"needsName":false})";
  // The cases share one account server and depend on their order. The account set by "named
  // account" stays there, so "forged state", which sets none, also ends on the ready step with the
  // name Ann.
  const Case cases[] = {
      {"new account", kClientID, testing_support::FakeAccountServer::googleIdToken, false, nullptr,
       answers, Step::name, std::nullopt, "Ann Lee"},
      {"named account", kClientID, testing_support::FakeAccountServer::googleIdToken, false, named,
       answers, Step::ready, std::nullopt, "Ann"},
      {"forged state", kClientID, testing_support::FakeAccountServer::googleIdToken, false, nullptr,
       forges, Step::ready, std::nullopt, "Ann"},
      {"cancelled", kClientID, testing_support::FakeAccountServer::googleIdToken, false, nullptr,
       cancels, Step::signIn, std::nullopt, ""},
      {"no client id", "", testing_support::FakeAccountServer::googleIdToken, false, nullptr,
       nothing, Step::signIn, "Sign in with Google is not available yet.", ""},
      {"identity refused by the account server", kClientID, "someone-else", false, nullptr, answers,
       Step::signIn, "Google did not confirm this sign-in.", ""},
      {"token endpoint unreachable", kClientID, testing_support::FakeAccountServer::googleIdToken,
       true, nullptr, answers, Step::signIn, "No connection. Check the internet and try again.",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Signs out what the case before left behind, so that isSignedIn() below speaks for this case
    // alone.
    center->forget();
    if (c.account) account.setAccountJSON(c.account);
    testing_support::FakeGoogleServer g(kClientID, kRedirect, c.idToken);
    auto caseHttp = std::make_shared<drive::HttpClient>();  // closed before `g` stops
    GoogleSignIn::Settings settings;
    settings.clientID = c.clientID;
    settings.authorizationEndpoint = g.authorizationEndpoint();
    // Port 1 on loopback: nothing listens there.
    settings.tokenEndpoint = c.tokenEndpointDown ? "http://127.0.0.1:1/token" : g.tokenEndpoint();
    GoogleSignIn signIn(
        *center, settings, [this](const std::string& url) { opened.push_back(url); },
        drive::AccountClient::transportOver(caseHttp), clock);
    SignInModel::Hooks hooks;
    // The name that a new account is offered on the name page; a named account shows its own
    // instead.
    hooks.fullUserName = [] { return std::string("Ann Lee"); };
    int changes = 0;
    hooks.changed = [&changes] { ++changes; };
    SignInModel model(*center, hooks, &signIn);
    EXPECT_EQ(model.googleOffered(), c.clientID[0] != '\0');

    model.signInWithGoogle();
    // Without a client ID the sign-in has already failed inside signInWithGoogle(), so there is no
    // wait and no URL to answer.
    if (signIn.waiting()) {
      EXPECT_TRUE(model.working());
      EXPECT_TRUE(model.waitingForGoogle());
      c.browser(signIn, g);
    }
    EXPECT_FALSE(model.working());
    EXPECT_FALSE(model.waitingForGoogle());
    EXPECT_EQ(model.step(), c.step);
    EXPECT_EQ(model.problem(), c.problem);
    EXPECT_EQ(model.name, c.typedName);
    // accepted() belongs to a typed code that was right, so it stays false even when Google signs
    // the user in.
    EXPECT_FALSE(model.accepted());
    EXPECT_EQ(center->isSignedIn(), c.step != Step::signIn);
    // One call for each case, also when the sign-in fails at once. Neither the start of the wait
    // nor a dropped forgery adds another.
    EXPECT_EQ(changes, 1);  // the view hears of the outcome
  }
}

TEST_F(GoogleSignInTest, TheSignInModelWaitsForOneSignInAtATime) {
  {
    // The model works with empty hooks: none of them has to be set.
    SignInModel model(*center, {}, google.get());
    model.signInWithGoogle();
    model.email = "ann@example.com";
    model.sendCode(false);     // ignored while the browser is open
    model.signInWithGoogle();  // so is a second click
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(account.requests().empty());
    model.cancelGoogle();
    EXPECT_FALSE(model.working());
    // Cancelling is the user's own choice and leaves no problem line.
    EXPECT_EQ(model.problem(), std::nullopt);

    // Another window's sign-in replaces this one's, which stops waiting.
    model.signInWithGoogle();
    std::vector<std::string> other;
    start(*google, other);
    EXPECT_FALSE(model.working());
    EXPECT_FALSE(model.waitingForGoogle());
    // Ends the wait before `other` goes out of scope, as its callback writes there. The sign-in
    // started next is left waiting on purpose, for the model's destructor to end.
    google->cancel();

    model.signInWithGoogle();
  }
  // The model went away while waiting: its sign-in ended with it.
  EXPECT_FALSE(google->waiting());

  SignInModel preview(*center, {}, google.get());
  preview.preview = true;
  preview.signInWithGoogle();
  EXPECT_FALSE(google->waiting());
  // Three starts by the model and one by the other window make four; the ignored click and the
  // preview opened nothing.
  EXPECT_EQ(opened.size(), 4u);
}

}  // namespace
}  // namespace brevanto
