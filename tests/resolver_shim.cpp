// Loaded into qvn with LD_PRELOAD: names listed in QVN_TEST_HOSTS ("name=address,address;...")
// resolve to those addresses in the order given, as a resolver would hand them over, so a test
// can give a name a dead address beside a live one. Every other name goes to the system.
#include <dlfcn.h>
#include <netdb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

GetAddrInfo systemResolver() {
  return reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
}

// The addresses listed for `name`, or nothing when it is not listed.
std::string_view listedAddresses(std::string_view table, std::string_view name) {
  while (!table.empty()) {
    const std::string_view entry = table.substr(0, table.find(';'));
    table.remove_prefix(std::min(table.size(), entry.size() + 1));
    const size_t equals = entry.find('=');
    if (equals != std::string_view::npos && entry.substr(0, equals) == name) {
      return entry.substr(equals + 1);
    }
  }
  return {};
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  const GetAddrInfo resolve = systemResolver();
  const char* table = std::getenv("QVN_TEST_HOSTS");
  const bool numericOnly = hints != nullptr && (hints->ai_flags & AI_NUMERICHOST) != 0;
  std::string_view addresses = node == nullptr || table == nullptr || numericOnly
                                   ? std::string_view()
                                   : listedAddresses(table, node);
  if (addresses.empty()) {
    return resolve(node, service, hints, result);
  }
  addrinfo numeric = hints != nullptr ? *hints : addrinfo{};
  numeric.ai_flags |= AI_NUMERICHOST;
  addrinfo* first = nullptr;
  addrinfo** tail = &first;
  while (!addresses.empty()) {
    const std::string address(addresses.substr(0, addresses.find(',')));
    addresses.remove_prefix(std::min(addresses.size(), address.size() + 1));
    addrinfo* found = nullptr;
    if (resolve(address.c_str(), service, &numeric, &found) == 0) {
      *tail = found;
      while (*tail != nullptr) {
        tail = &(*tail)->ai_next;
      }
    }
  }
  *result = first;
  return first != nullptr ? 0 : EAI_NONAME;
}
