// The test resolver (resolver_shim.cpp), loaded into the program under test through LD_PRELOAD:
// names that a test lists resolve to the addresses it gives, dead ones among them. The target
// that includes this defines QVN_RESOLVER_SHIM as the resolver's path.
#pragma once

#include <map>
#include <string>

namespace qvn::testing {

// `env` with the test resolver loaded, which gives the names of `hosts` the addresses listed
// ("name=address,address;..."), in that order.
inline std::map<std::string, std::string> resolving(std::map<std::string, std::string> env,
                                                    const std::string& hosts) {
  env["LD_PRELOAD"] = QVN_RESOLVER_SHIM;
  env["QVN_TEST_HOSTS"] = hosts;
  // The sanitizer runtime would insist on being loaded before the resolver.
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  return env;
}

}  // namespace qvn::testing
