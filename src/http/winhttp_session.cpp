// The WinHTTP session of one request and its options, and what Windows' own proxy settings say.
// Each request has a session of its own, opened for it and closed before the next one starts, so
// that nothing one request left (a kept connection, what a logon established on it) reaches the
// next: "Each call to WinHttpOpen opens a new session context", and global pooling across
// sessions is turned off where Windows has the option (below).
#include "http/winhttp_parts.h"
#include "platform/windows_text.h"

#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif
#ifndef WINHTTP_OPTION_IPV6_FAST_FALLBACK
#define WINHTTP_OPTION_IPV6_FAST_FALLBACK 140
#endif
#ifndef WINHTTP_OPTION_DISABLE_GLOBAL_POOLING
#define WINHTTP_OPTION_DISABLE_GLOBAL_POOLING 195
#endif

namespace qvn::http::winhttp {

bool openSession(Handle& session, const std::string& proxy) {
  const std::wstring name = platform::utf8ToWide(proxy);
  session.reset(::WinHttpOpen(
      L"WinHTTP", proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
      proxy.empty() ? WINHTTP_NO_PROXY_NAME : name.c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    return false;
  }
  // Connections are pooled across sessions unless this is set: "global, cross-session pooling
  // is legacy behavior that's supported by default for compatibility reasons"
  // (WINHTTP_OPTION_DISABLE_GLOBAL_POOLING). A WinHTTP without the option refuses it; there the
  // one request that keeps its connection (a proxy's NTLM or Negotiate logon) also asks the
  // server to close it after its answer, so the tunnel it rode ends with it.
  BOOL noGlobalPool = TRUE;
  ::WinHttpSetOption(session.handle, WINHTTP_OPTION_DISABLE_GLOBAL_POOLING, &noGlobalPool,
                     sizeof noGlobalPool);
  // The resolve, send and receive limits stay unset ("A value of 0 or -1 sets a time-out to
  // wait infinitely", WinHttpSetTimeouts): the send is held by qvn's own wait, and the answer
  // may take as long as it takes, but for the caller's end.
  ::WinHttpSetTimeouts(session.handle, 0, static_cast<int>(kConnectLimit.count() * 1000), 0, 0);
  // WinHTTP tries the addresses of a name in turn, each with the whole connect limit ("the
  // timeout limit is for each individual connection", WINHTTP_OPTION_CONNECT_TIMEOUT). Its
  // fast fallback tries the first IPv6 address for 300 ms only, then the first IPv4 address,
  // where the system offers it; a WinHTTP that refuses the option goes on in turn.
  BOOL fastFallback = TRUE;
  ::WinHttpSetOption(session.handle, WINHTTP_OPTION_IPV6_FAST_FALLBACK, &fastFallback,
                     sizeof fastFallback);
  // TLS 1.3 where the system has it; older systems refuse the flag, and keep TLS 1.2.
  DWORD both = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!::WinHttpSetOption(session.handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &both, sizeof both)) {
    DWORD tls12 = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    ::WinHttpSetOption(session.handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &tls12, sizeof tls12);
  }
  return true;
}

bool systemProxySet() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) {
    return false;
  }
  const bool set = config.lpszProxy != nullptr || config.lpszAutoConfigUrl != nullptr;
  for (LPWSTR text : {config.lpszProxy, config.lpszProxyBypass, config.lpszAutoConfigUrl}) {
    if (text != nullptr) {
      ::GlobalFree(text);
    }
  }
  return set;
}

}  // namespace qvn::http::winhttp
