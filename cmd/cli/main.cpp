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

namespace {

// Every registration of the other packages completes here, before the
// command tree is built: the schema with its enum tables (and, through its
// hook, the workflow document's rule lists), then the standard logger, then
// the values of the server-side packages linked in, the access-control
// package among them (nothing reads them).
void Startup() {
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
