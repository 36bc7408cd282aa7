/*
 * Shells out to the openssl command line to create a test authority and a server certificate
 * signed by it, both valid for two days, then reads the PEM files back into the returned struct.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/fakecluster/fakecluster.h"

namespace tarnwick::fakecluster {

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Run(const std::string& cmd) {
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) == 0) return true;
  std::fprintf(stderr, "fake cluster: failed: %s\n", cmd.c_str());
  return false;
}

}  // namespace

Certificates MakeCertificates(const std::string& dir) {
  const std::string d = "'" + dir + "'";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it. The directory must already exist.
  std::ofstream(dir + "/server.ext") << "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n"
                                        "basicConstraints=CA:FALSE\n"
                                        "keyUsage=digitalSignature,keyEncipherment\n"
                                        "extendedKeyUsage=serverAuth\n";
  // Signing needs both the authority and the request, so the order matters, and && stops at the
  // first failure.
  const bool ok =
      Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
          " -subj '/CN=tarnwick test CA' -keyout " + d + "/ca.key -out " + d + "/ca.pem") &&
      Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
          " -subj '/CN=localhost' -keyout " + d + "/server.key -out " + d + "/server.csr") &&
      Run("openssl x509 -req -days 2 -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
          "/ca.key -CAcreateserial -extfile " + d + "/server.ext -out " + d + "/server.pem");
  Certificates c;
  // A failed step yields a default Certificates, with no file read.
  if (!ok) return c;
  c.ca_path = dir + "/ca.pem";
  c.ca_pem = ReadFile(c.ca_path);
  c.cert_pem = ReadFile(dir + "/server.pem");
  c.key_pem = ReadFile(dir + "/server.key");
  return c;
}

}  // namespace tarnwick::fakecluster
