#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "cmd/cli/frame.h"
#include "internal/app/api/apierrors/apierrors.h"
#include "internal/app/cli/cmd/common/common.h"
#include "internal/app/cli/version/version.h"
#include "internal/pkg/async/async.h"
#include "internal/pkg/grpc/grpc.h"
#include "internal/pkg/iam/iam.h"
#include "internal/pkg/observability/interceptor/interceptor.h"
#include "internal/pkg/observability/observability.h"
#include "internal/pkg/oras/oras.h"
#include "internal/pkg/provision/provision.h"
#include "pkg/api/v1/api.h"
#include "pkg/api/v1/workflow_definition/workflow_definition.h"
#include "pkg/config/config.h"
#include "platform/cli/cli.h"
#include "platform/net/net.h"
#include "platform/thread/thread.h"

namespace {

// A standard descriptor the program was started without goes to the next
// file opened: gRPC's eventfd, say, so that the input pump would read its
// wake-ups or a table be written into it. /dev/null takes its place. This
// runs before the static initializers of our own code; a shared library may
// have run before it, which shows as close-on-exec on the descriptor (an
// inherited one never has it, or it would not have survived exec).
__attribute__((constructor(101))) void FillStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags == -1 ? errno != EBADF : (flags & FD_CLOEXEC) == 0) continue;
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) continue;
    if (null != fd) {
      ::dup2(null, fd);  // without close-on-exec, as a standard descriptor
      ::close(null);
    } else {
      ::fcntl(fd, F_SETFD, 0);
    }
  }
}

}  // namespace

namespace {

// Every registration of the other packages completes here, before the
// command tree is built: the schema with its enum tables (and, through its
// hook, the workflow document's rule lists), then the standard logger, then
// the values of the server-side packages linked in, the access-control
// package among them (nothing reads them).
void Startup() {
  // Before any thread: the stream commands run a few threads per stream.
  tarnwick::thread::CapMallocArenas();
  // Port forwarding holds a descriptor per connection.
  tarnwick::net::RaiseOpenFileLimit();
  tarnwick::api::v1::Init(tarnwick::api::v1::InitWorkflowDefinitionRules);
  tarnwick::cli::cmd::common::InitLogger();
  tarnwick::async::Init();
  tarnwick::config::Init();
  tarnwick::iam::Init();
  tarnwick::api::apierrors::Init();
  tarnwick::observability::Init();
  tarnwick::observability::interceptor::Init();
  tarnwick::grpclog::Init();
  tarnwick::oras::Init();
  tarnwick::provision::Init();
}

}  // namespace

int main(int argc, char** argv) {
  Startup();
  tarnwick::cli::SetVersionPrinter(tarnwick::cli::version::PrintVersion);
  tarnwick::cli::App app = tarnwick::frame::MakeApp(tarnwick::frame::TopLevelCommands());
  return tarnwick::frame::Main(app, argc, argv);
}
