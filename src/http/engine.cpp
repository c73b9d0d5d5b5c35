#include "http/engine.h"

#include <vector>

#include "http/address.h"
#include "http/gunzip.h"
#include "text/ascii.h"

namespace qvn::http {

namespace {

bool isRedirect(int status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// A text from the server, fit to quote in a message: printable ASCII only, and short.
std::string quoted(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 40)) {
    out += (!text::isControl(c) && static_cast<unsigned char>(c) < 0x80 && c != '?') ? c : '.';
  }
  return "\"" + out + (text.size() > 40 ? "...\"" : "\"");
}

enum class Coding { Identity, Gzip, Other };

// Content-Encoding lists the codings applied, in order. Only gzip was offered, so an answer is
// either plain or gzip once; "identity" is no coding at all.
Coding codingOf(std::string_view field) {
  std::vector<std::string> codings;
  size_t start = 0;
  while (start <= field.size()) {
    size_t end = field.find(',', start);
    if (end == std::string_view::npos) {
      end = field.size();
    }
    const std::string coding = text::lowerAscii(text::trimBlanks(field.substr(start, end - start)));
    if (!coding.empty() && coding != "identity") {
      codings.push_back(coding);
    }
    start = end + 1;
  }
  if (codings.empty()) {
    return Coding::Identity;
  }
  if (codings.size() == 1 && (codings[0] == "gzip" || codings[0] == "x-gzip")) {
    return Coding::Gzip;
  }
  return Coding::Other;
}

// qvn asks for no transfer coding, so the only one an answer may carry is chunked, once.
bool isPlainOrChunked(std::string_view field) {
  return field.empty() || text::lowerAscii(text::trimBlanks(field)) == "chunked";
}

// A status that no final answer has: outside 100 to 599, an unasked-for 101, or an interim
// (1xx) answer handed up where the final one belongs.
std::optional<Outcome> statusFault(int status) {
  if (status == 101 || status < 100 || status > 599) {
    return Outcome{Failure::BadStatus, "", status};
  }
  if (status < 200) {
    return Outcome{Failure::InterimStatus, "", status};
  }
  return std::nullopt;
}

// RFC 9110 gives these answers no body, whatever their headers say.
bool hasNoBody(int status) {
  return status == 204 || status == 304;
}

std::string tooLargeCause();

// What the head says of the body, decided from the head alone: no byte of a body whose framing
// cannot be read is taken.
struct Framing {
  bool noBody = false;   // the status has none, whatever the headers say (a length, a coding)
  bool chunked = false;  // no transfer coding, or chunked once: nothing else passes
  Coding coding = Coding::Identity;
  std::optional<std::string> fault;  // the body cannot be read
};

Framing framingOf(const ResponseHead& head, bool keep) {
  Framing framing;
  if (hasNoBody(head.status)) {
    framing.noBody = true;
    return framing;
  }
  if (head.contentLength && *head.contentLength > kMaxBodyBytes) {
    framing.fault = tooLargeCause();
    return framing;
  }
  if (!isPlainOrChunked(head.transferEncoding)) {
    framing.fault = "the answer is transferred as " + quoted(head.transferEncoding) +
                    ", which qvn did not ask for and cannot decode";
    return framing;
  }
  framing.chunked = !head.transferEncoding.empty();
  framing.coding = codingOf(head.contentEncoding);
  if (framing.coding == Coding::Other && keep) {
    framing.fault = "the answer is encoded as " + quoted(head.contentEncoding) +
                    ", which qvn did not offer and cannot decode";
  }
  return framing;
}

std::string tooLargeCause() {
  return "the answer is larger than " + std::to_string(kMaxBodyBytes >> 20) +
         " MiB, more than qvn reads";
}

std::string overHeadCap(const char* what) {
  return std::string("the ") + what + " of the answer are larger than " +
         std::to_string(kMaxHeadBytes >> 10) + " KiB, more than qvn reads";
}

std::string seconds(std::chrono::seconds limit) {
  return std::to_string(limit.count()) + " seconds";
}

std::string withDetail(std::string cause, const std::string& detail) {
  return detail.empty() ? cause : cause + " (" + detail + ")";
}

std::string gunzipCause(GunzipFault fault) {
  switch (fault) {
    case GunzipFault::Corrupt:
      return "the gzip-encoded answer could not be decoded: it is not valid gzip";
    case GunzipFault::TrailingBytes:
      return "the gzip-encoded answer could not be decoded: bytes follow the end of its gzip "
             "stream";
    case GunzipFault::Truncated:
      return "the gzip-encoded answer could not be decoded: it stops before the end of its gzip "
             "stream";
    case GunzipFault::TooLarge:
      return tooLargeCause();
    case GunzipFault::None:
      break;
  }
  return "";
}

// A byte that cannot be sent, in words that name only where it lies: what was put into the
// query is the caller's to name.
std::optional<std::string> unsendableAddressCause(std::string_view address) {
  const std::optional<UnsendableByte> bad = findUnsendableByte(address);
  if (!bad) {
    return std::nullopt;
  }
  const char c = address[bad->at];
  const bool control = text::isControl(c);
  if (!bad->inQuery) {
    return control ? "the address holds a control character, so nothing was sent"
                   : "the address holds " + byteWords(c) +
                         ", which cannot be sent, so nothing was sent";
  }
  return "the query of the address holds " + byteWords(c) +
         ", which cannot be sent, so nothing was sent";
}

std::string addressCause(AddressFault fault, bool redirected) {
  switch (fault) {
    case AddressFault::NotHttps:
      return redirected ? "a redirect led to an address that is not https, which qvn does not "
                          "follow"
                        : "only https addresses are used";
    case AddressFault::NoHost:
      return redirected ? "a redirect led to an address with no usable host"
                        : "the address names no usable host";
    case AddressFault::UserInformation:
      return "a redirect led to an address with user information, which qvn does not follow";
    case AddressFault::NotAName:
      return std::string(redirected ? "a redirect led to" : "the address names") +
             " a host that is not a name (one of its labels is empty), so nothing was sent";
    case AddressFault::NameTooLong:
      return std::string(redirected ? "a redirect led to" : "the address names") +
             " a host name longer than a name can be (253 bytes, 63 to a label), so nothing was "
             "sent";
    case AddressFault::BadPort:
      return std::string(redirected ? "a redirect led to" : "the address names") +
             " a port that is not a number from 1 to 65535, so nothing was sent";
    case AddressFault::NumericHost:
      return std::string(redirected ? "a redirect led to" : "the address names") +
             " a host that reads as a number but is not an IPv4 address of four decimal parts, "
             "so nothing was sent";
  }
  return "the address cannot be requested";
}

}  // namespace

std::string Engine::proxyName() const {
  return proxy_ ? proxy_->hostPort : "";
}

// Every kind is worded here, and the switch names them all, so a new kind cannot go unworded.
std::string Engine::causeOf(const Outcome& outcome) const {
  const std::string& proxyVariable = proxyVariable_;
  const std::string& d = outcome.detail;
  switch (outcome.failure) {
    case Failure::None:
      break;
    case Failure::ClientStart:
      return withDetail("the HTTPS client could not be started", d);
    case Failure::ProxySetting:
      return proxyVariable + " is not a proxy address qvn can use";
    case Failure::TrustSetting:
      return d + " names no certificates qvn can read";
    case Failure::ServerResolve:
      return withDetail("the name of the server could not be resolved", d);
    case Failure::Connect:
      return withDetail("the connection could not be made", d);
    case Failure::ProxyResolve:
      return withDetail("the name of the proxy " + proxyName() + " could not be resolved", d);
    case Failure::ProxyConnect:
      return withDetail("the connection to the proxy " + proxyName() + " could not be made", d);
    case Failure::ProxyConnectRefused:
      return "the proxy " + proxyName() + " refused the connection";
    case Failure::ConnectTimeout:
      return "opening the connection took longer than " + seconds(kConnectLimit);
    case Failure::ProxyRefused:
      return "the proxy refused to open a tunnel to the server (status " +
             std::to_string(outcome.status) + ")";
    case Failure::ProxyAuthRequired:
      return outcome.credentialsSent
                 ? "the proxy refused the credentials given in " + proxyVariable + " (status 407)"
                 : "the proxy asks for credentials (status 407); give them in " + proxyVariable +
                       " as http://user:password@host:port";
    case Failure::ProxyAnswer:
      return "the proxy's answer to the tunnel request could not be read";
    case Failure::Handshake:
      return withDetail("the TLS handshake failed", d);
    case Failure::HandshakeTimeout:
      return "the TLS handshake took longer than " + seconds(kHandshakeLimit);
    case Failure::TunnelAndHandshakeTimeout:
      return "opening the connection through the proxy and the TLS handshake took longer than " +
             seconds(kConnectLimit + kHandshakeLimit);
    case Failure::ConnectAndHandshakeTimeout:
      return "opening the connection and the TLS handshake took longer than " +
             seconds(kConnectLimit + kHandshakeLimit);
    case Failure::Certificate:
      return withDetail("the server's certificate could not be verified", d);
    case Failure::CertificateName:
      return "the host name that the server's certificate must hold could not be set, so nothing "
             "was sent";
    case Failure::Send:
      return withDetail("the request could not be sent", d);
    case Failure::ClosedBeforeAnswer:
      return "the server closed the connection without answering";
    case Failure::NotHttp:
      return "the server's answer is not HTTP/1.1: its status line cannot be read";
    case Failure::BadStatus:
      return outcome.status == 101
                 ? "the server switched protocols (status 101), which qvn did not ask for"
                 : "the server's answer has the status " + std::to_string(outcome.status) +
                       ", which is not an HTTP status";
    case Failure::InterimStatus:
      return "the server's answer has the interim status " + std::to_string(outcome.status) +
             " where its final status belongs";
    case Failure::BadHeader:
      return "a header line of the server's answer cannot be read";
    case Failure::BareLineFeed:
      return "a line of the server's answer ends in a bare line feed, which HTTP/1.1 does not "
             "allow";
    case Failure::BlankBeforeColon:
      return "a header of the server's answer has a blank between its name and its colon, which "
             "HTTP/1.1 does not allow";
    case Failure::HeadTooLarge:
      return overHeadCap("headers");
    case Failure::TooManyInterim:
      return "the server sent more than " + std::to_string(kMaxInterimAnswers) +
             " interim (1xx) answers before its answer";
    case Failure::BadFraming:
      return withDetail("the length of the answer's body cannot be read", d);
    case Failure::TrailersTooLarge:
      return overHeadCap("trailers");
    case Failure::BodyTooLarge:
      return tooLargeCause();
    case Failure::BodyCutShort:
      return "the connection closed before the whole answer arrived";
    case Failure::Broken:
      return withDetail("the connection broke while the answer was read", d);
    case Failure::NoAnswerInTime:
      return "no answer came in time";
  }
  return "the request failed";
}

Engine::Engine(const FetchSettings& settings, std::unique_ptr<Transport> transport)
    : proxyVariable_(settings.proxyVariable),
      noProxy_(settings.noProxy),
      transport_(std::move(transport)) {
  if (!settings.proxy.empty()) {
    proxy_ = parseProxy(settings.proxy);
    proxyUsable_ = proxy_.has_value();
  }
}

text::ByteBlocks Engine::fetchBody(const std::string& address) {
  return *fetch(address, std::nullopt);
}

std::optional<text::ByteBlocks> Engine::fetchBodyAnsweredBy(const std::string& address,
                                                            AnswerClock::time_point answerBy) {
  return fetch(address, answerBy);
}

std::optional<text::ByteBlocks> Engine::fetch(const std::string& address,
                                              std::optional<AnswerClock::time_point> answerBy) {
  lastStatus_ = 0;
  if (std::optional<std::string> cause = unsendableAddressCause(address)) {
    throw requestFailed(address, *cause);
  }
  if (!proxyUsable_) {
    // Never echoed: a setting that does not parse may still hold a password.
    throw requestFailed(address, causeOf(Failure::ProxySetting));
  }
  UriReference current = splitReference(address);
  for (int sent = 0; sent < kMaxRequests; ++sent) {
    std::variant<RequestTarget, AddressFault> target = toRequestTarget(current);
    if (const AddressFault* fault = std::get_if<AddressFault>(&target)) {
      throw requestFailed(address, addressCause(*fault, sent > 0));
    }
    Hop hop{std::get<RequestTarget>(std::move(target)), std::nullopt, false, answerBy};
    if (proxy_) {
      hop.proxyBypassed = bypassesProxy(noProxy_, hop.host);
      if (!hop.proxyBypassed) {
        hop.proxy = proxy_;
      }
    }

    ResponseHead head;
    if (Outcome outcome = transport_->start(hop, head)) {
      transport_->abandon();
      if (outcome.failure == Failure::NoAnswerInTime) {
        return std::nullopt;
      }
      throw requestFailed(
          address, causeOf(outcome) +
                       (outcome.systemProxyUnused ? std::string(kSystemProxyHint) : std::string()));
    }
    if (const std::optional<Outcome> fault = statusFault(head.status)) {
      transport_->abandon();
      throw requestFailed(address, causeOf(*fault));
    }
    const std::string location = head.location ? std::string(text::trimBlanks(*head.location)) : "";
    if (!isRedirect(head.status) || location.empty()) {
      text::ByteBlocks body;
      bool late = false;
      if (std::optional<std::string> cause = readAnswer(head, Body::Keep, body, late)) {
        if (late) {
          return std::nullopt;
        }
        throw requestFailed(address, *cause);
      }
      lastStatus_ = head.status;
      return body;
    }
    // The redirect's own body is read off so the connection can carry the next hop. A fault in
    // it costs only the connection (readAnswer has given it up), since where to go is known.
    text::ByteBlocks ignored;
    bool late = false;
    if (readAnswer(head, Body::Discard, ignored, late) && late) {
      return std::nullopt;  // the caller's wait is over, wherever the answers would lead
    }
    // Bytes that only need escaping are escaped, as browsers do; what is left unsendable
    // (control bytes, a stray "%") is refused.
    const std::string escaped = escapeLocation(location);
    if (firstUnsendableReferenceByte(escaped)) {
      throw requestFailed(address, "a redirect named an address that cannot be sent as it stands");
    }
    current = resolveReference(current, splitReference(escaped));
    current.fragment.reset();  // a fragment is never sent
  }
  throw requestFailed(address, "the service redirected the request more than " +
                                   std::to_string(kMaxRequests - 1) + " times");
}

std::optional<std::string> Engine::readAnswer(const ResponseHead& head, Body use,
                                              text::ByteBlocks& body, bool& late) {
  const bool keep = use == Body::Keep;
  auto fail = [&](std::string cause) {
    transport_->abandon();
    return std::optional<std::string>(std::move(cause));
  };
  const Framing framing = framingOf(head, keep);
  if (framing.fault) {
    return fail(*framing.fault);
  }
  if (framing.noBody) {
    transport_->abandon();  // a Content-Length here says nothing of the bytes that follow
    return std::nullopt;
  }
  const bool chunked = framing.chunked;
  std::optional<Gunzip> gunzip;  // zlib's state, only for a body that needs it
  if (keep && framing.coding == Coding::Gzip) {
    gunzip.emplace(kMaxBodyBytes);
  }
  uint64_t received = 0;
  std::string piece;
  for (bool done = false; !done;) {
    piece.clear();
    if (Outcome outcome = transport_->readBody(piece, done)) {
      late = outcome.failure == Failure::NoAnswerInTime;
      return fail(causeOf(outcome));
    }
    // Bytes past the length the answer gave are not part of it (a transport that frames the
    // body itself never hands them up), and the connection cannot carry another answer.
    if (!chunked && head.contentLength && received + piece.size() > *head.contentLength) {
      piece.resize(static_cast<size_t>(*head.contentLength - received));
      transport_->abandon();
      done = true;
    }
    received += piece.size();
    if (received > kMaxBodyBytes) {
      return fail(tooLargeCause());
    }
    if (!keep) {
      continue;
    }
    if (gunzip) {
      if (GunzipFault fault = gunzip->feed(piece, body); fault != GunzipFault::None) {
        return fail(gunzipCause(fault));
      }
    } else {
      text::appendBytes(body, piece);
    }
  }
  // Transports that frame the body themselves report a cut; this holds the others to it.
  if (!chunked && head.contentLength && received < *head.contentLength) {
    return fail(causeOf(Failure::BodyCutShort));
  }
  if (gunzip) {
    if (GunzipFault fault = gunzip->finish(); fault != GunzipFault::None) {
      return fail(gunzipCause(fault));
    }
  }
  return std::nullopt;
}

// The face's real network (fetch.h): the engine over this platform's transport.
std::unique_ptr<Fetcher> makeNetworkFetcher(FetchSettings settings) {
  std::unique_ptr<Transport> transport = makePlatformTransport(settings);
  return std::make_unique<Engine>(settings, std::move(transport));
}

}  // namespace qvn::http
