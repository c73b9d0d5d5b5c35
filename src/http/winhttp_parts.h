// The pieces the WinHTTP transport (transport_winhttp.cpp) is made of, each in a file of its own
// by what it does: the session and its options (winhttp_session.cpp), the request, its head and
// what answers a proxy's challenge (winhttp_request.cpp), and the calls that WinHTTP does not
// bound as a whole, made on a helper thread while the caller waits with an end
// (winhttp_call.cpp). What needs no handle (the rules, the naming of WinHTTP's errors) is apart
// from all of them, in winhttp_rules.h and winhttp_faults.h. Windows only.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <winhttp.h>

#include <optional>
#include <string>
#include <vector>

#include "http/engine.h"
#include "http/winhttp_rules.h"

namespace qvn::http::winhttp {

// One WinHTTP handle, closed with its owner.
struct Handle {
  HINTERNET handle = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET h) : handle(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset(HINTERNET h = nullptr) {
    if (handle != nullptr) {
      ::WinHttpCloseHandle(handle);
    }
    handle = h;
  }
  // Gives the handle up without closing it: a helper thread still uses it.
  void release() { handle = nullptr; }
  explicit operator bool() const { return handle != nullptr; }
};

// winhttp_session.cpp

// Opens a session for one request: direct, or through `proxy` ("host:port"); false with
// GetLastError() set when WinHTTP cannot.
bool openSession(Handle& session, const std::string& proxy);
// Whether the user's Windows settings name a proxy: a server, or a configuration script.
bool systemProxySet();

// winhttp_request.cpp

// What a request is opened for.
enum class Purpose {
  Ask,                 // the first send of a hop: automatic authentication and keep-alive off
  Answer,              // answering a proxy's challenge: authentication on
  AnswerKeepingAlive,  // the same, for a scheme that runs over one connection (NTLM, Negotiate)
};
// A GET for `hop` on `connection`, with WinHTTP's own redirects, cookies and escaping off.
HINTERNET openRequest(HINTERNET connection, const Hop& hop, Purpose purpose);
// The request's automatic-logon policy: whether WinHTTP may answer a challenge with the user's
// Windows logon.
void setLogonPolicy(HINTERNET request, bool allowed);
// Whether an answer came from the server through the tunnel, not from the proxy in place of it:
// the server's certificate is in hand.
bool cameThroughTunnel(HINTERNET request);
// Whether the server's certificate, if WinHTTP has one, is not valid yet.
bool notYetValid(HINTERNET request);
DWORD statusOf(HINTERNET request);
// The schemes of a proxy's challenge, in the rules' terms; 0 when the challenge is not the proxy's.
unsigned proxySchemes(HINTERNET request);
// Sets what answers the proxy's challenge, for the proxy alone: the credentials of HTTPS_PROXY,
// or the user's Windows logon. False when WinHTTP refuses them.
bool offer(HINTERNET request, const Proxy& proxy, const Decision& decision);
// The head of the answer WinHttpReceiveResponse handed up, as the engine reads it.
Outcome readHead(HINTERNET request, ResponseHead& head);

// winhttp_call.cpp

struct CallResult {
  enum class Ending { Done, Failed, TimedOut } ending = Ending::Done;
  DWORD error = 0;                   // Failed: WinHTTP's error
  Failure timedOut = Failure::None;  // TimedOut: what ran out
  DWORD secureFlags = 0;             // what WinHTTP found wrong with the certificate, if anything
};
// WinHttpSendRequest, held to the limits of SendClock. On TimedOut the helper thread still uses
// `request`, and so its parents: the caller gives them up without closing them.
CallResult timedSend(HINTERNET request, bool viaProxy,
                     std::optional<AnswerClock::time_point> answerBy);
// WinHttpReceiveResponse, ended at `answerBy` (TimedOut, NoAnswerInTime) however the head
// trickles: WinHTTP's own limits count per packet ("the receive time-out applies to fetching
// each packet of data off the socket"). The same holds on TimedOut as for timedSend.
CallResult timedReceive(HINTERNET request, AnswerClock::time_point answerBy);

}  // namespace qvn::http::winhttp
