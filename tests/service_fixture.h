// A running stand-in service and a home directory with a token, for black-box tests that reach
// the service the way a user behind a proxy does: HTTPS_PROXY and SSL_CERT_FILE, nothing else.
#pragma once

#include <filesystem>

#include <gtest/gtest.h>

#include "process.h"
#include "program.h"
#include "server.h"

namespace qvn::testing {

inline const std::string kToken = "tok-7f3a9c1e";

class ServiceTest : public ::testing::Test {
 protected:
  sim::Service service;
  TempDir home;

  void SetUp() override {
    writeFile(home.file("ca.pem"), service.caPem());
    setToken(kToken);
  }

  void setToken(const std::string& token) {
    std::filesystem::create_directories(home.file(".QuorvaneData"));
    writeFile(home.file(".QuorvaneData/token.tkn"), token);
  }

  std::map<std::string, std::string> environment() const {
    return {{"HOME", home.path()},
            {"HTTPS_PROXY", service.proxyUrl()},
            {"SSL_CERT_FILE", home.file("ca.pem")}};
  }

  ProcessResult qvn(const std::vector<std::string>& args,
                    std::map<std::string, std::string> env) const {
    Launch launch;
    launch.program = qvnProgram();
    launch.argv = {"qvn"};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.env = std::move(env);
    return runProcess(launch);
  }

  ProcessResult qvn(const std::vector<std::string>& args) const { return qvn(args, environment()); }

  // Answers `path` on `host` with a fixed response.
  void answer(const std::string& host, const std::string& path, sim::Response response) {
    service.route(host, path, [response](const sim::Request&) { return response; });
  }
};

// A failure as a user must see it: exit status 2, nothing on standard output, a message that
// names the request without its query string, and neither token anywhere.
inline void expectRequestFailure(const ProcessResult& r, const std::string& address,
                                 const std::vector<std::string>& secrets = {kToken}) {
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Request to " + address + " failed: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('?'), std::string::npos) << r.err;
  for (const std::string& secret : secrets) {
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
  }
  EXPECT_TRUE(!r.err.empty() && r.err.back() == '\n');
}

}  // namespace qvn::testing
