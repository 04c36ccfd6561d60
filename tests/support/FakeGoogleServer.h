// Google's OAuth 2.0 endpoints for installed apps, as Google sign-in relies on them: the
// authorization endpoint (/o/oauth2/v2/auth), which plays the consent page and answers with a
// redirect to the app's redirect URI carrying the state and a one-time code, and the token
// endpoint (/token), which exchanges a code for an ID token. Like Google it checks the client
// id, the registered redirect URI, the PKCE S256 challenge against the verifier, and that a
// code is used once, by the redirect URI it was issued for. It can refuse consent and answer
// the token request without an ID token.
#pragma once

#include <map>
#include <string>

#include "support/FakeHttpServer.h"

namespace testing_support {

class FakeGoogleServer : public FakeHttpServer {
 public:
  FakeGoogleServer(std::string clientID, std::string redirectURI, std::string idToken);
  ~FakeGoogleServer() override;

  std::string authorizationEndpoint() const { return address() + "/o/oauth2/v2/auth"; }
  std::string tokenEndpoint() const { return address() + "/token"; }

  // Plays the browser and the person in it: asks the authorization endpoint for `url` over
  // HTTP and returns the redirect it answers with, the URL the system hands to the app.
  // Throws std::runtime_error when the endpoint refuses the request (no redirect).
  std::string consent(const std::string& url) const;

  // The consent page redirects with "error=access_denied" and no code.
  void refuseConsent();
  // The token endpoint answers 200 with an access token but no ID token.
  void omitIdToken();

  // Token requests received, and those that passed every check.
  int tokenRequests() const;
  int tokensIssued() const;

 protected:
  Answer handle(const Request& request) override;

 private:
  struct Grant {
    std::string challenge;
    std::string redirectURI;
  };
  Answer authorize(const Request& request);
  Answer token(const Request& request);

  const std::string clientID_;
  const std::string redirectURI_;
  const std::string idToken_;
  mutable std::mutex state_;
  bool refuseConsent_ = false;
  bool omitIdToken_ = false;
  int codesIssued_ = 0;
  int tokenRequests_ = 0;
  int tokensIssued_ = 0;
  std::map<std::string, Grant> grants_;  // unused code -> what it was issued for
};

}  // namespace testing_support
