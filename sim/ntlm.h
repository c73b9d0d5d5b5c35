// The stand-in proxy's side of an NTLM logon (MS-NLMP), as far as a proxy that must see the
// exchange run over one connection needs it: which message a Proxy-Authorization header carries,
// and a challenge to answer the first with. No response is checked: any authenticate message
// is taken, so a Windows machine's own logon passes whatever its account.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvn::sim {

// The NTLM message type (1 negotiate, 2 challenge, 3 authenticate) of a header value
// "NTLM <base64>" or "Negotiate <base64>" (NTLM inside Negotiate, as a machine with no Kerberos
// sends it), with its scheme; nullopt for anything else.
struct NtlmMessage {
  std::string scheme;  // "NTLM" or "Negotiate", as the client wrote it
  int type = 0;
};
std::optional<NtlmMessage> ntlmMessage(std::string_view headerValue);

// A challenge message (type 2), in base64, with a fixed server challenge and an empty target
// information list.
std::string ntlmChallenge();

}  // namespace qvn::sim
