/*
 * Checks how WinHTTP's error numbers and certificate flags turn into the engine's failures, using
 * tables of plain values, so no request handle or network is needed. The first test calls
 * certificateFault directly. The second builds a context for each row with at() and goes through
 * failureOf, which asks certificateFault before its own switch unless the error came in the body.
 * Rows share no state, and the EXPECT checks let the later rows run after one fails.
 */
#include "http/winhttp_faults.h"

#include <gtest/gtest.h>

namespace qvn::http::winhttp {
namespace {

// The reasons are tried in a fixed order, and the first whose flag is set or whose own error
// equals the code wins. With kCertRevoked | kCertCnInvalid the flags are 0x04 | 0x10 = 0x14: the
// revocation entry matches first, so the host name entry is never reached.
TEST(WinHttpFaults, CertificateFaultsInTheWordsOfTheLinuxTransport) {
  struct {
    unsigned long error;
    // Zero leaves only the error code to match. kSecureFailure is no entry's own error, so with
    // zero flags it falls past the table and gives empty words.
    unsigned long flags;
    // Read only once the name mismatch entry has matched, as notYetValid is only for the date
    // entry.
    bool ipLiteral;
    bool notYetValid;
    std::optional<std::string> words;  // unset: not the certificate's fault
  } const cases[] = {
      {error::kSecureFailure, flag::kCertCnInvalid, false, false, "hostname mismatch"},
      {error::kSecureFailure, flag::kCertCnInvalid, true, false, "IP address mismatch"},
      {error::kSecureFailure, flag::kCertDateInvalid, false, false, "certificate has expired"},
      {error::kSecureFailure, flag::kCertDateInvalid, false, true, "certificate is not yet valid"},
      {error::kSecureFailure, flag::kInvalidCa, false, false, "certificate not trusted"},
      {error::kSecureFailure, flag::kCertRevoked, false, false, "certificate revoked"},
      {error::kSecureFailure, flag::kCertWrongUsage, false, false,
       "unsupported certificate purpose"},
      // Revocation outranks the rest: it is the reason a user must hear first.
      {error::kSecureFailure, flag::kCertRevoked | flag::kCertCnInvalid, false, false,
       "certificate revoked"},
      // Without a callback, the error alone.
      {error::kSecureCertCnInvalid, 0, false, false, "hostname mismatch"},
      {error::kSecureInvalidCa, 0, false, false, "certificate not trusted"},
      {error::kSecureCertDateInvalid, 0, false, false, "certificate has expired"},
      // The certificate refused without a reason, and failures that are not the certificate's.
      {error::kSecureFailure, 0, false, false, ""},
      {error::kSecureChannelError, 0, false, false, std::nullopt},
      {error::kCannotConnect, 0, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.value_or("(none)"));
    // Comparing optionals keeps an empty string apart from an unset value, so a refusal without a
    // reason cannot pass for a failure that is not the certificate's.
    EXPECT_EQ(certificateFault(c.error, c.flags, c.ipLiteral, c.notYetValid), c.words);
  }
}

// What a failure's context holds besides its stage, as one table column.
enum Around : unsigned {
  // Each value after zero is a separate bit, so a row can join them: kProxied | kCredentialsSent
  // is 1 | 4 = 5, and at() reads both back.
  kDirect = 0,
  kProxied = 1,
  kAnswerBy = 2,
  kCredentialsSent = 4,
};

// ipLiteral and notYetValid keep their false defaults, so rows built here expect "hostname
// mismatch" and "certificate has expired", never the other wording.
ErrorContext at(Stage stage, unsigned around, unsigned long secureFlags = 0) {
  ErrorContext context;
  context.stage = stage;
  context.viaProxy = (around & kProxied) != 0;
  context.answerBy = (around & kAnswerBy) != 0;
  context.credentialsSent = (around & kCredentialsSent) != 0;
  context.secureFlags = secureFlags;
  // A marker text: it reaches the detail only when wordsOf has no case for the code, as with
  // 12345.
  context.systemText = "The words Windows has.";
  return context;
}

// The same code must change meaning with its stage. kTimeout is ConnectTimeout in the send and
// NoAnswerInTime in the receive; in the body it is NoAnswerInTime with answerBy set, otherwise
// Broken.
TEST(WinHttpFaults, EveryErrorIsNamedForWhereItCame) {
  struct {
    const char* what;
    unsigned long code;
    ErrorContext context;
    Failure failure;
    std::string detail;
  } const cases[] = {
      {"a name that does not resolve, direct", error::kNameNotResolved, at(Stage::Send, kDirect),
       Failure::ServerResolve, ""},
      {"the proxy's name", error::kNameNotResolved, at(Stage::Send, kProxied),
       Failure::ProxyResolve, ""},
      {"no connection, direct", error::kCannotConnect, at(Stage::Send, kDirect), Failure::Connect,
       ""},
      {"no connection to the proxy", error::kCannotConnect, at(Stage::Send, kProxied),
       Failure::ProxyConnect, ""},
      {"the connect limit in the send", error::kTimeout, at(Stage::Send, kDirect),
       Failure::ConnectTimeout, ""},
      {"a head that did not come, outside a pairing", error::kTimeout, at(Stage::Receive, kDirect),
       Failure::NoAnswerInTime, ""},
      {"a poll's head that did not come", error::kTimeout, at(Stage::Receive, kAnswerBy),
       Failure::NoAnswerInTime, ""},
      {"a poll's body that did not come", error::kTimeout, at(Stage::Body, kAnswerBy),
       Failure::NoAnswerInTime, ""},
      {"a body that stalls outside a pairing", error::kTimeout, at(Stage::Body, kDirect),
       Failure::Broken, "the connection timed out"},
      {"the handshake", error::kSecureChannelError, at(Stage::Send, kDirect), Failure::Handshake,
       "the secure connection could not be set up"},
      {"a client certificate asked for", error::kClientAuthCertNeeded, at(Stage::Send, kDirect),
       Failure::Handshake, "the server asks for a client certificate, which qvn does not have"},
      {"a client certificate asked for by the proxy", error::kClientAuthCertNeededProxy,
       at(Stage::Send, kProxied), Failure::Handshake,
       "the proxy asks for a client certificate, which qvn does not have"},
      {"the logon refused by the proxy", error::kLoginFailure, at(Stage::Receive, kProxied),
       Failure::ProxyAuthRequired, ""},
      {"the credentials refused by the proxy", error::kLoginFailure,
       at(Stage::Receive, kProxied | kCredentialsSent), Failure::ProxyAuthRequired, ""},
      {"a logon failure with no proxy", error::kLoginFailure, at(Stage::Receive, kDirect),
       Failure::Broken, "the logon failed"},
      {"sent again too often", error::kResendRequest, at(Stage::Receive, kProxied), Failure::Broken,
       "the logon exchange asked for the request to be sent again too many times"},
      {"not HTTP", error::kInvalidServerResponse, at(Stage::Receive, kDirect), Failure::NotHttp,
       ""},
      {"a malformed chunk", error::kInvalidServerResponse, at(Stage::Body, kDirect),
       Failure::BadFraming, "a chunk of the body is malformed"},
      {"a head too large", error::kHeaderSizeOverflow, at(Stage::Receive, kDirect),
       Failure::HeadTooLarge, ""},
      {"a body cut short", error::kConnectionError, at(Stage::Body, kDirect), Failure::BodyCutShort,
       ""},
      {"a connection that broke before the answer", error::kConnectionError,
       at(Stage::Receive, kDirect), Failure::Broken, "the connection broke"},
      {"a certificate by its flags", error::kSecureFailure,
       at(Stage::Send, kDirect, flag::kCertCnInvalid | flag::kSecurityChannelError),
       Failure::Certificate, "hostname mismatch"},
      {"an expired certificate, in the head's wait", error::kSecureCertDateInvalid,
       at(Stage::Receive, kDirect), Failure::Certificate, "certificate has expired"},
      {"a code of no rule: Windows' own words", 12345, at(Stage::Send, kDirect), Failure::Broken,
       "The words Windows has."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = failureOf(c.code, c.context);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.detail, c.detail);
    // failureOf sets the 407 and passes credentialsSent on only for a logon failure through a
    // proxy. The two such rows differ in that bit alone, so both values are checked.
    if (c.failure == Failure::ProxyAuthRequired) {
      EXPECT_EQ(outcome.status, 407);
      EXPECT_EQ(outcome.credentialsSent, c.context.credentialsSent);
    }
  }
}

}  // namespace
}  // namespace qvn::http::winhttp
