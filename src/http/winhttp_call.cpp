// The two WinHTTP calls that WinHTTP does not bound as a whole, each made on a helper thread
// while the caller waits with an end of its own: the send (the connection, the tunnel and the TLS
// handshake, which WinHTTP gives no limit of its own) and, for a pairing's poll, the wait for the
// answer's head. A blocked call cannot be relied on to return when its handle is closed, so on
// time running out the caller gives up on it; the run then ends, and the helper thread with it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "http/winhttp_parts.h"

namespace qvn::http::winhttp {

namespace {

// What the helper thread and the caller share.
struct Pending {
  explicit Pending(SendClock c) : clock(c) {}
  std::mutex mutex;
  std::condition_variable wake;
  SendClock clock;
  bool done = false;
  bool ok = false;
  DWORD error = 0;
  DWORD secureFlags = 0;
};

// Runs `call` on a helper thread, which sets what `pending` holds when it returns.
void start(const std::shared_ptr<Pending>& pending, std::function<BOOL()> call) {
  std::thread([pending, call = std::move(call)] {
    const BOOL ok = call();
    const DWORD error = ok ? 0 : ::GetLastError();
    std::lock_guard lock(pending->mutex);
    pending->done = true;
    pending->ok = ok != FALSE;
    pending->error = error;
    pending->wake.notify_all();
  }).detach();
}

// Waits for the helper thread until the clock says the wait is over.
CallResult waitFor(Pending& pending) {
  std::unique_lock lock(pending.mutex);
  while (!pending.done) {
    const std::optional<AnswerClock::time_point> due = pending.clock.due();
    if (!due) {
      pending.wake.wait(lock);
    } else if (pending.wake.wait_until(lock, *due) == std::cv_status::timeout && !pending.done) {
      // The notifications may have moved the end meanwhile.
      const std::optional<AnswerClock::time_point> now = pending.clock.due();
      if (now && AnswerClock::now() >= *now) {
        CallResult result;
        result.ending = CallResult::Ending::TimedOut;
        result.timedOut = pending.clock.expired();
        return result;
      }
    }
  }
  CallResult result;
  result.ending = pending.ok ? CallResult::Ending::Done : CallResult::Ending::Failed;
  result.error = pending.error;
  result.secureFlags = pending.secureFlags;
  return result;
}

// WinHTTP's status callback, on the sending thread. Nothing that must hold rests on these
// notifications, which may not come (SendClock): they move the wait on, collect the certificate's
// faults where SECURE_FAILURE comes, and close the logon off once the request goes out.
void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                       DWORD length) {
  auto* pending = reinterpret_cast<Pending*>(context);
  if (pending == nullptr) {
    return;
  }
  // The request goes out to the server once its certificate is in hand: from here on nothing
  // may answer a challenge, whatever was offered to the proxy. Only a request that answered a
  // proxy's challenge has anything to close; every other has it closed from its start.
  if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST && cameThroughTunnel(handle)) {
    setLogonPolicy(handle, false);
    DWORD off = WINHTTP_DISABLE_AUTHENTICATION;
    ::WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
  }
  std::lock_guard lock(pending->mutex);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      pending->clock.connected(AnswerClock::now());
      break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      pending->clock.sending();
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr && length >= sizeof(DWORD)) {
        pending->secureFlags |= *static_cast<const DWORD*>(info);
      }
      break;
    default:
      return;
  }
  pending->wake.notify_all();
}

}  // namespace

CallResult timedSend(HINTERNET request, bool viaProxy,
                     std::optional<AnswerClock::time_point> answerBy) {
  auto pending = std::make_shared<Pending>(SendClock(viaProxy, AnswerClock::now(), answerBy));
  // The callback finds its state through the request's context, set both ways the pages
  // describe: as the option, and as the send's own dwContext, which "can be used to associate a
  // context value with a Request handle" (WinHttpSendRequest).
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(pending.get());
  ::WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  ::WinHttpSetStatusCallback(request, onStatus,
                             WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER |
                                 WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                                 WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                             0);
  start(pending, [request, context] {
    return ::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                                0, 0, context);
  });
  const CallResult result = waitFor(*pending);
  if (result.ending != CallResult::Ending::TimedOut) {
    ::WinHttpSetStatusCallback(request, nullptr, 0, 0);
  }
  return result;
}

CallResult timedReceive(HINTERNET request, AnswerClock::time_point answerBy) {
  // The request is on its way: the clock runs to the caller's end alone.
  SendClock clock(false, AnswerClock::now(), answerBy);
  clock.sending();
  auto pending = std::make_shared<Pending>(clock);
  start(pending, [request] { return ::WinHttpReceiveResponse(request, nullptr); });
  return waitFor(*pending);
}

}  // namespace qvn::http::winhttp
