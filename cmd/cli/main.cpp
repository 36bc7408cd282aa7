#include "cmd/cli/frame.h"
#include "internal/app/cli/cmd/common/common.h"
#include "internal/app/cli/version/version.h"
#include "internal/pkg/iam/iam.h"
#include "pkg/api/v1/api.h"
#include "platform/cli/cli.h"

namespace {

// Every registration of the other packages completes here, before the
// command tree is built: the schema (and, through its hook, the workflow
// document's rule lists), the access-control start-up values, then the
// standard logger.
void Startup() {
  tarnwick::api::v1::Init();
  tarnwick::iam::Init();
  tarnwick::cli::cmd::common::InitLogger();
}

}  // namespace

int main(int argc, char** argv) {
  Startup();
  tarnwick::cli::SetVersionPrinter(tarnwick::cli::version::PrintVersion);
  tarnwick::cli::App app = tarnwick::frame::MakeApp(tarnwick::frame::TopLevelCommands());
  return tarnwick::frame::Main(app, argc, argv);
}
